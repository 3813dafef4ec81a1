/*
 * Connects to the service over a Unix or TCP socket, sends it commands as lines of JSON and turns
 * the lines that come back into messages. The constructor does the greeting and throws unless the
 * service answers with its version. Received bytes collect in one buffer, from which readAvailable
 * cuts whole lines and ParseServiceMessage reads them. Callers can take what is there without
 * waiting through readAvailable, or one message at a time through next; both share the queue in
 * ready_, so neither loses what the other left.
 */
#include "service/service_client.h"

#include "service/protocol.h"
#include "store/errors.h"
#include "survey/summary_message.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace motlin {

namespace {

using Json = nlohmann::json;

// Empty when the key is absent or holds something else, such as a string or 1.5, so a caller can
// tell "not given" from 0.
std::optional<std::int64_t> optionalInt(const Json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

// A negative number is not unsigned to the parser and counts as 0, just like a missing key.
std::uint64_t count(const Json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

int connectUnix(const std::string& path) {
  sockaddr_un addr{};
  // The path must be shorter than the field, not equal to it: the zeroed address then leaves at
  // least one zero byte to end it.
  if (path.size() >= sizeof addr.sun_path) throw Error("socket path too long: " + path);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // Saved first, since close may change errno before the message is made.
    const int err = errno;
    if (fd >= 0) ::close(fd);
    throw Error(path + ": " + std::strerror(err));
  }
  return fd;
}

int connectTcp(const std::string& hostPort) {
  // The last colon parts host from port, because an IPv6 host has colons of its own: "[a::b]:70"
  // gives "[a::b]" and "70". The brackets are then taken off, as getaddrinfo wants the bare host.
  const std::size_t colon = hostPort.rfind(':');
  if (colon == std::string::npos) throw Error("bad address: tcp:" + hostPort);
  std::string host = hostPort.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  const std::string port = hostPort.substr(colon + 1);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0)
    throw Error(hostPort + ": " + ::gai_strerror(rc));
  int err = ECONNREFUSED;
  int fd = -1;
  // The addresses are tried in the order given and the first that connects is used. When none
  // does, the error thrown is that of the last connect that failed, or "refused" if none got that
  // far.
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      err = errno;
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0) throw Error(hostPort + ": " + std::strerror(err));
  return fd;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// An integer as JSON writes it, at the front of `s`, which loses it; false for anything else
// (a leading zero, a fraction, a number beyond 64 bits).
bool takeJsonInteger(std::string_view& s, std::int64_t& v) {
  std::size_t i = s.starts_with('-') ? 1 : 0;
  const auto digit = [&](std::size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };
  // Refuses an empty text, a lone minus and a leading zero: "0" and "-5" pass, "05" and "-05" do
  // not.
  if (!digit(i) || (s[i] == '0' && digit(i + 1))) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc()) return false;
  s.remove_prefix(static_cast<std::size_t>(end - s.data()));
  // For "12.5" the digits end at the point and ".5" is left, so it is refused here. By then `s` is
  // already shortened, which does no harm as readFrameLine gives up its own copy of the view.
  return !s.starts_with('.') && !s.starts_with('e') && !s.starts_with('E');
}

// A FRAME line in the one shape the service writes it (FrameLine), read without the JSON parser:
// one comes for every frame. False, having set nothing, for any other line, which the parser
// reads as before.
bool readFrameLine(std::string_view s, ServiceFrame& f) {
  static constexpr std::string_view kHead = "{\"class\":\"FRAME\",\"id\":";
  static constexpr std::string_view kNs = ",\"ns\":";
  static constexpr std::string_view kHex = ",\"hex\":\"";
  static constexpr std::string_view kTail = "\"}";
  // The head ends in a colon and the tail begins with a quote, so the two cannot overlap in a
  // short line, and taking both off stays within it.
  if (!s.starts_with(kHead) || !s.ends_with(kTail)) return false;
  s.remove_prefix(kHead.size());
  s.remove_suffix(kTail.size());
  std::int64_t id = 0, ns = 0;
  if (!takeJsonInteger(s, id) || !s.starts_with(kNs)) return false;
  s.remove_prefix(kNs.size());
  if (!takeJsonInteger(s, ns) || !s.starts_with(kHex)) return false;
  s.remove_prefix(kHex.size());
  if (s.size() % 2 != 0) return false;
  // Filled on the side and moved into `f` only when every digit was good; a bad one found late
  // must leave the frame untouched for the parser's turn.
  std::vector<std::uint8_t> bytes(s.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int hi = hexDigit(s[2 * i]), lo = hexDigit(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    // "1F" gives 1 * 16 + 15 = 31.
    bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  f.bytes = std::move(bytes);
  f.id = static_cast<std::int32_t>(id);
  f.ns = ns;
  return true;
}

} // namespace

std::string ReadTokenFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error(path + ": " + std::strerror(errno));
  // The length is checked before each read of up to 512 bytes, so the text ends at no more than
  // 4095 + 512 = 4607 bytes.
  std::string text;
  char buf[512];
  ssize_t n = 0;
  // The token is one short line; a huge file is not read to its end.
  while (text.find('\n') == std::string::npos && text.size() < 4096 &&
         (n = ::read(fd, buf, sizeof buf)) > 0)
    text.append(buf, static_cast<std::size_t>(n));
  const int err = errno;
  ::close(fd);
  if (n < 0) throw Error(path + ": " + std::strerror(err));
  return TokenOfFile(text);
}

// Does not throw for a line that is no JSON, no object or of an unknown class: the message then
// keeps its default kind, with the line in it for the caller to see.
ServiceMessage ParseServiceMessage(const std::string& line) {
  ServiceMessage m;
  // The service writes the class first; a SUMMARY is left whole for its own reader.
  if (line.rfind(R"({"class":"SUMMARY")", 0) == 0) {
    m.kind = ServiceMessage::Kind::Summary;
    m.line = line;
    return m;
  }
  // A FRAME comes thousands of times a second: its line is not kept, once its fields are read.
  if (readFrameLine(line, m.frame)) {
    m.kind = ServiceMessage::Kind::Frame;
    return m;
  }
  m.line = line;
  // With exceptions turned off, bad text gives a discarded value, which is no object and leaves at
  // the next check.
  const Json j = Json::parse(line, nullptr, false);
  if (!j.is_object()) return m;
  const auto cls = j.find("class");
  if (cls == j.end() || !cls->is_string()) return m;
  const std::string& c = cls->get_ref<const std::string&>();
  if (c == "FRAME") {
    const auto hex = j.find("hex");
    if (hex == j.end() || !hex->is_string()) return m;
    const std::string& h = hex->get_ref<const std::string&>();
    // Reached for a FRAME written in another shape, with other spacing or order of keys. The kind
    // is set only after the last digit, so a bad one returns a message that does not pass for a
    // frame.
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
      const int hi = hexDigit(h[i]), lo = hexDigit(h[i + 1]);
      if (hi < 0 || lo < 0) return m;
      m.frame.bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    m.frame.id = static_cast<std::int32_t>(optionalInt(j, "id").value_or(0));
    m.frame.ns = optionalInt(j, "ns").value_or(0);
    m.kind = ServiceMessage::Kind::Frame;
    m.line.clear();
  } else if (c == "STATUS") {
    // Each field is read on its own: one that is missing or of another type keeps its default and
    // does not spoil the rest. The offset and the tick stay empty when not given.
    ServiceStatus& s = m.status;
    if (const auto d = j.find("device"); d != j.end() && d->is_string()) s.device = *d;
    if (const auto v = j.find("connected"); v != j.end() && v->is_boolean()) s.connected = *v;
    s.baud = static_cast<int>(optionalInt(j, "baud").value_or(0));
    if (const auto k = j.find("counters"); k != j.end() && k->is_object()) {
      s.counters.bytesReceived = count(*k, "bytes_received");
      s.counters.framesReceived = count(*k, "frames_received");
      s.counters.badCheckFrames = count(*k, "bad_check_frames");
      s.counters.bytesSkipped = count(*k, "bytes_skipped");
      s.counters.reportsAnswered = count(*k, "reports_answered");
      s.counters.reportsStale = count(*k, "reports_stale");
      s.counters.framesSent = count(*k, "frames_sent");
      s.counters.reconnects = count(*k, "reconnects");
      // Sent among the counters, but kept beside them in the status.
      s.framesNotRecorded = count(*k, "frames_not_recorded");
    }
    if (const auto k = j.find("clock"); k != j.end() && k->is_object()) {
      if (const auto st = k->find("state"); st != k->end() && st->is_string()) s.clockState = *st;
      s.offsetNs = optionalInt(*k, "offset_ns");
      s.tickNs = optionalInt(*k, "tick_ns");
    }
    if (const auto r = j.find("recording"); r != j.end() && r->is_string())
      s.recording = r->get<std::string>();
    if (const auto r = j.find("recording_error"); r != j.end() && r->is_string())
      s.recordingError = r->get<std::string>();
    s.clients = count(j, "clients");
    if (const auto k = j.find("summary"); k != j.end() && k->is_object()) {
      if (const auto st = k->find("state"); st != k->end() && st->is_string())
        s.summaryReading = st->get_ref<const std::string&>() == "reading";
      s.summaryFiles = count(*k, "files");
      s.summaryOf = count(*k, "of");
      s.summaryFrames = count(*k, "frames");
    }
    m.kind = ServiceMessage::Kind::Status;
  } else if (c == "ERROR") {
    if (const auto t = j.find("message"); t != j.end() && t->is_string()) m.message = *t;
    m.kind = ServiceMessage::Kind::Error;
  } else if (c == "VERSION") {
    m.kind = ServiceMessage::Kind::Version;
  }
  return m;
}

ServiceClient::ServiceClient(const std::string& address, const std::string& token, int timeoutMs) {
  bool tcp = false;
  if (address.rfind("unix:", 0) == 0) {
    fd_ = connectUnix(address.substr(5));
  } else if (address.rfind("tcp:", 0) == 0) {
    fd_ = connectTcp(address.substr(4));
    tcp = true;
  } else {
    throw Error("bad address: " + address + " (unix:PATH or tcp:HOST:PORT)");
  }
  try {
    // Over TCP the token has to go out before anything is awaited. On a Unix socket nothing is
    // sent, and the token is not used.
    if (tcp) {
      Json auth;
      auth["cmd"] = "auth";
      auth["token"] = token;
      writeAll(auth.dump() + "\n");
    }
    // More lines may arrive together with the first; they stay in ready_ for the next call.
    const std::optional<ServiceMessage> first = next(timeoutMs);
    if (!first) throw Error(address + ": no answer from the service");
    // A refusal comes as an ERROR in place of the version, and its own text is what the caller
    // gets.
    if (first->kind == ServiceMessage::Kind::Error) throw Error(first->message);
    if (first->kind != ServiceMessage::Kind::Version)
      throw Error(address + ": not a Motlin service");
    const Json j = Json::parse(first->line, nullptr, false);
    if (const auto r = j.find("release"); r != j.end() && r->is_string()) release_ = *r;
    proto_ = static_cast<int>(optionalInt(j, "proto").value_or(0));
  } catch (...) {
    ::close(fd_);
    throw;
  }
}

ServiceClient::~ServiceClient() {
  if (fd_ >= 0) ::close(fd_);
}

void ServiceClient::writeAll(const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    // send may take only part of the bytes, so the loop goes on from where it stopped.
    // MSG_NOSIGNAL makes a closed connection an error to throw instead of a SIGPIPE that would end
    // the program.
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Error(std::string("service connection: ") + std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
}

void ServiceClient::sendLine(const std::string& line) {
  writeAll(line + "\n");
}

void ServiceClient::watch(int history, bool frames, bool summary) {
  Json j;
  j["cmd"] = "watch";
  j["frames"] = frames;
  j["history"] = history;
  // The key is left out, not sent as false, when no summary is wanted.
  if (summary) j["summary"] = true;
  sendLine(j.dump());
}

void ServiceClient::summary() {
  sendLine(R"({"cmd":"summary"})");
}

void ServiceClient::status() {
  sendLine(R"({"cmd":"status"})");
}

void ServiceClient::setClock() {
  sendLine(R"({"cmd":"set-clock"})");
}

void ServiceClient::send(std::span<const std::uint8_t> frame) {
  sendLine(R"({"cmd":"send","hex":")" + HexOf(frame.data(), frame.size()) + "\"}");
}

// Moves inOff_ past the line instead of erasing it, so that many short lines do not shift the
// buffer each time. Once everything is taken, the buffer and both offsets start again from 0
// together.
bool ServiceClient::takeLine(std::string& line) {
  const std::size_t nl = in_.find('\n', inOff_);
  if (nl == std::string::npos) return false;
  line.assign(in_, inOff_, nl - inOff_);
  inOff_ = nl + 1;
  if (inOff_ == in_.size()) {
    in_.clear();
    inOff_ = 0;
    lineStart_ = 0;
  }
  return true;
}

// Gives first what next had left over, then reads until the socket has no more, without waiting.
// False means the connection is over, yet `out` may still hold messages that came before the end.
bool ServiceClient::readAvailable(std::vector<ServiceMessage>& out) {
  while (readyOff_ < ready_.size()) out.push_back(std::move(ready_[readyOff_++]));
  ready_.clear();
  readyOff_ = 0;
  char buf[65536];
  while (!closed_) {
    const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      // The bytes of lines already taken are dropped here, once per read. lineStart_, where the
      // unfinished line begins, is a place in the same buffer and has to move back with them.
      if (inOff_ > 0) {
        in_.erase(0, inOff_);
        lineStart_ -= inOff_;
        inOff_ = 0;
      }
      const std::size_t at = in_.size();
      in_.append(buf, static_cast<std::size_t>(n));
      // The longest line a service sends is a SUMMARY at its caps; a longer one is no service's,
      // whether it ends in this read or not.
      bool tooLong = false;
      // Searches only the new bytes. If 10 bytes of a line were waiting and the newline is at
      // offset 2 of this read, the line ends at 12, and the next one starts at 13.
      for (const char* p = buf; !tooLong;) {
        const auto left = static_cast<std::size_t>(buf + n - p);
        const auto* nl = static_cast<const char*>(std::memchr(p, '\n', left));
        const std::size_t end = at + static_cast<std::size_t>((nl ? nl : buf + n) - buf);
        tooLong = end - lineStart_ > kMaxSummaryMessageBytes;
        if (!nl || tooLong) break;
        lineStart_ = end + 1;
        p = nl + 1;
      }
      if (tooLong) {
        refused_ = "a line longer than a service sends";
        closed_ = true;
        // Cuts off the overlong line but keeps the whole lines before it, which are still parsed
        // below.
        in_.resize(lineStart_);
        break;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // Comes here when the other side has closed, or on an error other than the two above.
    closed_ = true;
  }
  for (std::string line; takeLine(line);) out.push_back(ParseServiceMessage(line));
  return !closed_;
}

// Empty when the time is up or the connection is over. With a timeout of 0 it still reads once
// what has already arrived.
std::optional<ServiceMessage> ServiceClient::next(int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (readyOff_ < ready_.size()) return std::move(ready_[readyOff_++]);
    ready_.clear();
    readyOff_ = 0;
    std::vector<ServiceMessage> got;
    // The result is not needed: closed_ is looked at only after ready_, so messages that came just
    // before the close are handed out first.
    readAvailable(got);
    ready_ = std::move(got);
    if (!ready_.empty()) continue;
    if (closed_) return std::nullopt;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    // Whatever ends the wait, be it data, a signal or the timeout, the loop reads again and works
    // out the time left anew.
    pollfd p{fd_, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left));
  }
}

} // namespace motlin
