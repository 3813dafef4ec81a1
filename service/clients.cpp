#include "service/clients.h"

#include "service/device_session.h"
#include "service/frame_store.h"
#include "service/service_log.h"
#include "service/summaries.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace motlin {

using Clock = Client::Clock;

Clients::Clients(const ServiceOptions& options, std::string release, Listeners& listeners,
                 DeviceSession& device, const FrameStore& store, const ServiceSummaries& summaries,
                 StatusSource status)
    : o_(options), release_(std::move(release)), listeners_(listeners), device_(device),
      store_(store), summaries_(summaries), status_(std::move(status)) {}

std::size_t Client::countedPending() const {
  std::uint64_t left = 0;
  for (const auto& [begin, end] : uncounted) left += end - std::max(begin, sentBytes);
  return out.size() - static_cast<std::size_t>(left);
}

void Client::put(std::string_view bytes) {
  out.append(bytes);
  queued += bytes.size();
}

void Client::putUncounted(std::string_view bytes) {
  uncounted.emplace_back(queued, queued + bytes.size());
  put(bytes);
}

void Client::noteSent(std::size_t n) {
  sentBytes += n;
  while (!uncounted.empty() && uncounted.front().second <= sentBytes) uncounted.pop_front();
}

Clients::~Clients() {
  closeAll();
}

void Clients::closeAll() {
  for (auto& c : clients_)
    if (c->fd >= 0) {
      ::close(c->fd);
      c->fd = -1;
    }
}

std::size_t Clients::open() const {
  return static_cast<std::size_t>(
      std::count_if(clients_.begin(), clients_.end(), [](const auto& c) { return !c->dead; }));
}

void Clients::admit(Peer peer) {
  auto c = std::make_unique<Client>();
  c->fd = peer.fd;
  c->tcp = peer.tcp;
  c->authorised = !peer.tcp;
  c->number = nextClientNumber_++;
  c->connectedAt = Clock::now();
  c->who = std::move(peer.who);
  c->address = std::move(peer.address);
  c->source = std::move(peer.source);
  if (c->tcp) limitUnauthorised(c->source);
  if (open() >= kMaxClients) {
    const std::string e = ErrorLine("too many clients");
    (void)!::send(c->fd, e.data(), e.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(c->fd);
    listeners_.refusals().refuse(Refusal::TooManyClients,
                                 "client refused (" + c->who + "): too many clients", c->address);
    return;
  }
  // A TCP client is announced once it has shown its token: until then anybody can open
  // connections by the thousand.
  if (c->authorised) {
    c->announced = true;
    ServiceLog(6, "client " + std::to_string(c->number) + " in: " + c->who);
    enqueue(*c, VersionLine(release_));
  }
  clients_.push_back(std::move(c));
}

void Clients::limitUnauthorised(const std::string& source) {
  Client* oldestOfSource = nullptr;
  Client* oldest = nullptr;
  std::size_t ofSource = 0, all = 0;
  for (auto& x : clients_) {
    if (x->dead || x->authorised) continue;
    ++all;
    if (!oldest) oldest = x.get();
    if (x->source == source) {
      ++ofSource;
      if (!oldestOfSource) oldestOfSource = x.get();
    }
  }
  if (ofSource >= kMaxUnauthorisedPerSource)
    refuse(*oldestOfSource, Refusal::NotAuthorised, "not authorised", "not authorised");
  else if (all >= kMaxUnauthorised)
    refuse(*oldest, Refusal::NotAuthorised, "not authorised", "not authorised");
}

void Clients::everySecond(const ServiceTimeouts& timeouts) {
  const Clock::time_point now = Clock::now();
  for (auto& c : clients_) {
    if (c->dead) continue;
    if (c->closing) {
      if (now - c->closingSince >= std::chrono::seconds(5)) close(*c, c->closeReason);
      continue;
    }
    if (!c->authorised && now - c->connectedAt >= timeouts.auth) {
      refuse(*c, Refusal::NotAuthorised, "not authorised in time", "not authorised");
    } else if (!c->watching && now - c->connectedAt >= timeouts.idle) {
      refuse(*c, Refusal::Idle, "idle", "idle");
    } else if (c->watching) {
      sendStatus(*c);
    }
  }
}

void Clients::sendFrame(const std::string& line) {
  for (auto& c : clients_)
    if (c->frames && !c->dead) enqueue(*c, line);
}

void Clients::flushPending() {
  for (auto& c : clients_)
    if (!c->dead && c->pending() > 0) flush(*c);
}

void Clients::flushAll() {
  for (auto& c : clients_)
    if (!c->dead) flush(*c);
}

void Clients::eraseDead() {
  clients_.erase(
      std::remove_if(clients_.begin(), clients_.end(), [](const auto& c) { return c->dead; }),
      clients_.end());
}

void Clients::sendStatus(Client& c) {
  enqueue(c, StatusLine(status_()));
}

bool Clients::makeRoom(Client& c, std::size_t bytes) {
  if (c.dead || c.closing) return false;
  if (c.countedPending() + bytes > kClientQueueBytes) {
    // Behind by more than it may be: it gets nothing more but the reason, after the line it is
    // partly sent, and is closed once that is out (or after a few seconds).
    c.out.keepOpenLineOnly();
    c.uncounted.clear();
    c.put(ErrorLine("too slow"));
    c.closing = true;
    c.closingSince = Clock::now();
    c.closeReason = "too slow: more than 8 MiB waiting";
    listeners_.refusals().refuse(
        Refusal::TooSlow,
        "client " + std::to_string(c.number) + " (" + c.who + ") too slow: closing", c.address);
    return false;
  }
  return true;
}

void Clients::enqueue(Client& c, std::string_view bytes) {
  if (makeRoom(c, bytes.size())) c.put(bytes);
}

bool Clients::sendSome(Client& c) {
  while (!c.out.empty()) {
    const std::string_view head = c.out.head();
    const ssize_t n = ::send(c.fd, head.data(), head.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      c.out.sent(static_cast<std::size_t>(n));
      c.noteSent(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  return true;
}

void Clients::flush(Client& c) {
  if (!sendSome(c)) {
    close(c, "connection lost");
    return;
  }
  if (c.closing && c.pending() == 0) close(c, c.closeReason);
}

void Clients::close(Client& c, const std::string& reason, const std::string& error) {
  if (c.dead) return;
  c.dead = true;
  if (!error.empty()) c.put(ErrorLine(error));
  // One last try to get out what is queued (the answer to a request sent just before the client
  // shut its side, the reason it is closed); a client that reads nothing will not get it.
  (void)sendSome(c);
  ::shutdown(c.fd, SHUT_RDWR);
  ::close(c.fd);
  c.fd = -1;
  if (c.announced)
    ServiceLog(6, "client " + std::to_string(c.number) + " out (" + c.who + "): " + reason);
}

void Clients::refuse(Client& c, Refusal kind, const std::string& reason, const std::string& error) {
  if (c.dead) return;
  std::string text;
  if (kind == Refusal::NotAuthorised && !c.announced)
    text = "TCP client " + c.address + " not authorised";
  else
    text = "client " + std::to_string(c.number) + " out (" + c.who + "): " + reason;
  // Said before the client can see its connection end, as often as the refusal log lets it.
  listeners_.refusals().refuse(kind, text, c.address);
  c.announced = false;
  close(c, reason, error);
}

void Clients::authorise(Client& c, const std::string& token) {
  if (!listeners_.tokenMatches(token)) {
    refuse(c, Refusal::NotAuthorised, "wrong token", "not authorised");
    return;
  }
  c.authorised = true;
  c.announced = true;
  ServiceLog(6, "client " + std::to_string(c.number) + " in: " + c.who + ", authorised");
  enqueue(c, VersionLine(release_));
}

std::size_t Clients::sendHistory(Client& c, std::size_t frames) {
  const std::deque<std::string>& history = store_.history();
  const std::size_t n = std::min(frames, history.size());
  const auto first = history.end() - static_cast<std::ptrdiff_t>(n);
  std::size_t bytes = 0;
  for (auto it = first; it != history.end(); ++it) bytes += it->size();
  // Straight into the client's queue: a copy of it all first would be one more large block.
  if (!makeRoom(c, bytes)) return 0;
  for (auto it = first; it != history.end(); ++it) c.put(*it);
  return n;
}

void Clients::sendSummary(Client& c, std::uint64_t history) {
  if (c.dead || c.closing) return;
  c.putUncounted(summaries_.message(history));
}

void Clients::summaryComplete() {
  reading_ = false;
  // Covers every frame stored so far, those the client had with the first one among them: it
  // replaces the client's summaries, and the next FRAME is the first it does not cover.
  for (auto& c : clients_)
    if (!c->dead && c->awaitsSummary) {
      c->awaitsSummary = false;
      sendSummary(*c, 0);
    }
}

void Clients::handleWatch(Client& c, const Request& r) {
  if (c.watching) {
    enqueue(c, ErrorLine("already watching"));
    return;
  }
  c.watching = true;
  c.frames = r.frames;
  // The summaries cover every frame stored so far, and the history is the newest of those: the
  // SUMMARY goes first, naming how many of the FRAME lines after it it already holds. Everything
  // up to the newest frame stored; the next one goes out live.
  const std::size_t history =
      r.frames && r.history > 0
          ? std::min<std::size_t>(static_cast<std::size_t>(r.history), store_.history().size())
          : 0;
  if (r.summary) {
    sendSummary(c, history);
    c.awaitsSummary = reading_;
  }
  if (history > 0) sendHistory(c, history);
  if (!c.dead) sendStatus(c);
}

void Clients::handleRequest(Client& c, const Request& r) {
  switch (r.kind) {
  case Request::Kind::Auth:
    enqueue(c, ErrorLine("already authorised"));
    break;
  case Request::Kind::Watch:
    handleWatch(c, r);
    break;
  case Request::Kind::Status:
    sendStatus(c);
    break;
  case Request::Kind::Summary:
    sendSummary(c, 0);
    break;
  case Request::Kind::Send:
  case Request::Kind::SetClock:
    if (c.tcp && !o_.listenControl) {
      enqueue(c, ErrorLine("not allowed"));
      break;
    }
    if (!device_.connected()) {
      enqueue(c, ErrorLine("not connected"));
      break;
    }
    if (r.kind == Request::Kind::SetClock) {
      device_.reader().setClock();
      ServiceLog(6, "client " + std::to_string(c.number) + " set the clock");
    } else if (!device_.reader().queueFrame(r.frame)) {
      enqueue(c, ErrorLine("busy"));
    }
    break;
  }
}

void Clients::handleLine(Client& c, const RequestReader::Line& line) {
  if (!c.authorised) {
    // A TCP client's first line is its token, nothing else.
    const ParsedRequest p = line.tooLong ? ParsedRequest{} : ParseRequest(line.text);
    if (p.request && p.request->kind == Request::Kind::Auth) {
      authorise(c, p.request->token);
    } else {
      refuse(c, Refusal::NotAuthorised, "no token", "not authorised");
    }
    return;
  }
  std::string error;
  if (line.tooLong) {
    error = "request too long";
  } else {
    ParsedRequest p = ParseRequest(line.text);
    if (p.request)
      handleRequest(c, *p.request);
    else
      error = std::move(p.error);
  }
  if (error.empty()) {
    c.badInRow = 0;
    return;
  }
  if (++c.badInRow >= kMaxBadRequestsInRow) {
    refuse(c, Refusal::BadLines, "100 bad requests in a row", error);
    return;
  }
  enqueue(c, ErrorLine(error));
}

void Clients::read(Client& c) {
  char buf[16384];
  std::vector<RequestReader::Line> lines;
  for (int rounds = 0; rounds < 16 && !c.dead; ++rounds) {
    const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) {
      close(c, "closed by the client");
      return;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) close(c, "connection lost");
      return;
    }
    if (c.closing) continue;
    lines.clear();
    const bool ok = c.reader.feed({buf, static_cast<std::size_t>(n)}, lines);
    for (const auto& l : lines) {
      if (c.dead) return;
      handleLine(c, l);
    }
    if (!ok && !c.dead) {
      refuse(c, Refusal::BadLines, "a line over 64 KiB", "request too long");
      return;
    }
  }
}

} // namespace motlin
