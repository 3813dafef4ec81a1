#include "service/service.h"

#include "capture/packet_table.h"
#include "capture/process_packet.h"
#include "service/send_queue.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

namespace motlin {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kTokenMinLength = 32;

bool missing(int err) {
  return err == ENOENT || err == ENODEV || err == ENXIO || err == EIO || err == ENOTDIR;
}

// Compares without leaving in the time taken where the first difference is.
bool sameToken(const std::string& a, const std::string& b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

std::string errnoText(int err) {
  return std::strerror(err);
}

// The recording's messages name the file on a second line; the log has one line per event.
std::string oneLine(std::string text) {
  for (std::size_t at; (at = text.find('\n')) != std::string::npos;) text.replace(at, 1, ": ");
  return text;
}

std::string everyText(std::chrono::milliseconds t) {
  return t.count() % 1000 == 0 ? std::to_string(t.count() / 1000) + " s"
                               : std::to_string(t.count()) + " ms";
}

} // namespace

void ServiceLog(int priority, const std::string& text) {
  // One write per line, so lines of two threads never mix.
  const std::string line = "<" + std::to_string(priority) + ">" + text + "\n";
  (void)!::write(2, line.data(), line.size());
}

struct Service::Client {
  int fd = -1;
  bool tcp = false;
  bool authorised = false;
  bool watching = false;
  bool frames = false;
  bool dead = false;
  bool closing = false; // only its last words still go out
  Clock::time_point closingSince;
  std::string closeReason;
  std::uint64_t number = 0;
  std::string who;     // for the log
  std::string address; // a TCP client's address, for its refusals
  Clock::time_point connectedAt;
  RequestReader reader;
  int badInRow = 0;
  SendQueue out;
  [[nodiscard]] std::size_t pending() const { return out.size(); }
};

// Its clock summary gives only the state word: a few entries and intervals do.
Service::Service(ServiceOptions options, std::string release)
    : o_(std::move(options)), release_(std::move(release)), clockSummary_(60, 64, 16, 1024, 4) {
  state_.reset(clock_.now());
  SetupCommandTable(bdsCommands_);
  SetupPacketTable(bdsPackets_, bdsCommands_, state_);
  bdsCommands_.Open();
  bdsPackets_.Open();
  FillMDSCommands(bdsCommands_);
  clockFields_ = std::make_unique<ClockRowFields>(bdsPackets_);
  bdsPackets_.afterPost = [this](TVellBufDataset&) { clockSummary_.post(*clockFields_); };
}

Service::~Service() {
  reader_.stop();
  port_.close();
  for (auto& c : clients_)
    if (c->fd >= 0) ::close(c->fd);
  if (unixFd_ >= 0) {
    ::close(unixFd_);
    // Only the socket this service made: a later one of another service stays.
    struct stat st {};
    if (::lstat(o_.socketPath.c_str(), &st) == 0 && st.st_ino == unixIno_)
      ::unlink(o_.socketPath.c_str());
  }
  if (tcpFd_ >= 0) ::close(tcpFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
  if (signalFd_ >= 0) ::close(signalFd_);
}

int Service::readToken() {
  const int fd = ::open(o_.tokenFile.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    const int err = errno;
    if (fd >= 0) ::close(fd);
    ServiceLog(3, "motlind: " + o_.tokenFile + ": " + errnoText(err));
    return 1;
  }
  if ((st.st_mode & (S_IROTH | S_IWOTH)) != 0) {
    ::close(fd);
    ServiceLog(3, "motlind: token file " + o_.tokenFile + " is open to others");
    return 1;
  }
  std::string text;
  char buf[512];
  for (ssize_t n; text.size() < 4096 && (n = ::read(fd, buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  token_ = text.substr(0, text.find('\n'));
  if (token_.size() < kTokenMinLength) {
    token_.clear();
    ServiceLog(3, "motlind: the token in " + o_.tokenFile + " is shorter than 32 characters");
    return 1;
  }
  return 0;
}

int Service::openUnixSocket() {
  const std::string& path = o_.socketPath;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      ServiceLog(3, "motlind: " + path + " exists and is not a socket");
      return 1;
    }
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int rc = ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    const int err = errno;
    ::close(probe);
    if (rc == 0) {
      ServiceLog(3, "motlind: a service already listens on " + path);
      return 1;
    }
    if (err != ECONNREFUSED) {
      ServiceLog(3, "motlind: " + path + ": " + errnoText(err));
      return 1;
    }
    // Left over from a service that crashed.
    ::unlink(path.c_str());
  }
  unixFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // 0660: whoever shares the group may connect, nobody else.
  const mode_t old = ::umask(0117);
  const int rc = ::bind(unixFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  const int err = errno;
  ::umask(old);
  if (rc != 0 || ::listen(unixFd_, 64) != 0) {
    ServiceLog(3, "motlind: " + path + ": " + errnoText(rc != 0 ? err : errno));
    ::close(unixFd_);
    unixFd_ = -1;
    return 1;
  }
  if (::lstat(path.c_str(), &st) == 0) unixIno_ = st.st_ino;
  return 0;
}

int Service::openTcpSocket() {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(o_.listenPort);
  const std::string where = o_.listenHost + ":" + port;
  if (const int rc = ::getaddrinfo(o_.listenHost.c_str(), port.c_str(), &hints, &found); rc != 0) {
    ServiceLog(3, "motlind: cannot listen on " + where + ": " + ::gai_strerror(rc));
    return 1;
  }
  int err = 0;
  for (addrinfo* a = found; a != nullptr && tcpFd_ < 0; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      err = errno;
      continue;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 16) == 0) {
      tcpFd_ = fd;
    } else {
      err = errno;
      ::close(fd);
    }
  }
  ::freeaddrinfo(found);
  if (tcpFd_ < 0) {
    ServiceLog(3, "motlind: cannot listen on " + where + ": " + errnoText(err));
    return 1;
  }
  return 0;
}

Service::OpenResult Service::openDevice(int* errorNumber) {
  SerialSettings s;
  s.devicePath = o_.device;
  s.baudRate = o_.baud;
  try {
    port_.open(s);
  } catch (const SerialOpenError& e) {
    *errorNumber = e.errorNumber();
    return missing(e.errorNumber()) ? OpenResult::Missing : OpenResult::Refused;
  }
  // The group that may use the device may use the service: given to the socket once the
  // device is there to say which group that is.
  struct stat st {};
  if (!socketGroupSet_ && ::stat(o_.device.c_str(), &st) == 0) {
    if (::chown(o_.socketPath.c_str(), static_cast<uid_t>(-1), st.st_gid) != 0 && errno != EPERM)
      ServiceLog(4, "cannot give the socket the device's group: " + errnoText(errno));
    socketGroupSet_ = st.st_gid;
  }
  reader_.start(port_, rxBuffer_, [this] {
    const std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
  });
  connected_ = true;
  lastOpenError_ = 0;
  return OpenResult::Open;
}

int Service::start() {
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  sigset_t set;
  sigemptyset(&set);
  for (const int s : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) sigaddset(&set, s);
  // Blocked before any thread starts (they inherit the mask), so only the signal descriptor
  // sees them.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signalFd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  std::signal(SIGPIPE, SIG_IGN);
  if (!o_.tokenFile.empty() && readToken() != 0) return 1;
  if (openUnixSocket() != 0) return 1;
  int err = 0;
  switch (openDevice(&err)) {
  case OpenResult::Open:
    everConnected_ = true;
    ServiceLog(5, "connected to " + o_.device + " at " + std::to_string(o_.baud) + " baud");
    break;
  case OpenResult::Missing:
    lastOpenError_ = err;
    ServiceLog(5, "waiting for " + o_.device + " to appear");
    break;
  case OpenResult::Refused:
    ServiceLog(3, "motlind: Unable to open serial port \"" + o_.device +
                      "\": " + OpenFailureReason(err));
    return 1;
  }
  if (!o_.listenHost.empty() && openTcpSocket() != 0) return 1;
  if (!o_.recordFolder.empty() && startRecording() != 0) return 1;
  std::uint64_t usec = 0;
  watchdog_ = sd_watchdog_enabled(0, &usec) > 0;
  watchdogInterval_ = std::chrono::microseconds(usec / 2);
  lastHeartbeat_ = reader_.heartbeat();
  ServiceLog(6, "listening on " + o_.socketPath +
                    (tcpFd_ >= 0 ? " and " + o_.listenHost + ":" + std::to_string(o_.listenPort)
                                 : std::string()));
  sd_notify(0, "READY=1");
  notifySystemd();
  return 0;
}

int Service::startRecording() {
  // A folder the service may never write is a mistake in its setup, told at start. A full disk
  // is not: the clock is kept in step meanwhile and the recording catches up once there is room.
  std::error_code ec;
  std::filesystem::create_directories(o_.recordFolder, ec);
  struct stat st {};
  int err = 0;
  if (::stat(o_.recordFolder.c_str(), &st) != 0)
    err = ec ? ec.value() : errno;
  else if (!S_ISDIR(st.st_mode))
    err = ENOTDIR;
  else if (::access(o_.recordFolder.c_str(), W_OK | X_OK) != 0)
    err = errno;
  if (err != 0 && err != ENOSPC && err != EDQUOT && !o_.recordOptional) {
    ServiceLog(3, "motlind: cannot record into " + o_.recordFolder + ": " + errnoText(err));
    return 1;
  }
  RecordingOptions ro;
  ro.folder = o_.recordFolder;
  if (o_.recordLimit) ro.sizeLimit = *o_.recordLimit;
  ro.retryInterval = timeouts_.recordRetry;
  ro.backlogBytes = recordBacklog_;
  ro.onEvent = [every = everyText(ro.retryInterval)](const RecordingEvent& e) {
    if (e.kind == RecordingEvent::Kind::CannotWrite)
      ServiceLog(3, "recording cannot write: " + oneLine(e.text) + "; retrying every " + every);
    else
      ServiceLog(5, "recording resumed in " + e.text + " (" + std::to_string(e.frames) +
                        " frames kept in memory written first)");
  };
  recorder_ = std::make_unique<RecordingWriter>(bdsPackets_, ro);
  return 0;
}

std::size_t Service::openClients() const {
  return static_cast<std::size_t>(
      std::count_if(clients_.begin(), clients_.end(), [](const auto& c) { return !c->dead; }));
}

std::string Service::clockState() const {
  if (!connected_) return "no reference";
  const ClockDisciplineState d = reader_.discipline();
  return ClockStateWord(d.PrevDTSS != 0 ? DisciplineState::HasReference
                                        : DisciplineState::NoReference,
                        clockSummary_);
}

StatusReport Service::status() const {
  StatusReport s;
  s.device = o_.device;
  s.connected = connected_;
  s.baud = o_.baud;
  s.counters = reader_.counters();
  s.clockState = clockState();
  if (connected_) {
    s.offsetNs = offsetNs_;
    s.tickNs = tickNs_;
  }
  if (recorder_) {
    std::string file = recorder_->openFile();
    s.recording = file.empty() ? recorder_->folder() : std::move(file);
    if (std::string e = recorder_->writeError(); !e.empty()) s.recordingError = oneLine(e);
    s.framesNotRecorded = recorder_->notRecorded();
  }
  s.clients = openClients();
  return s;
}

void Service::notifySystemd() {
  std::string text = "STATUS=" + o_.device + ": ";
  text += connected_ ? "connected, clock " + clockState() : std::string("waiting for the device");
  if (text == lastNotifiedStatus_) return;
  lastNotifiedStatus_ = text;
  sd_notify(0, text.c_str());
}

void Service::storeFrame(const std::uint8_t* frame, LocalTimeNs ns) {
  // Ids run from 1 and start again at 1 after 2147483647, a new recording file with them.
  if (state_.intPacketId <= 0) {
    if (recorder_) recorder_->roll();
    state_.intPacketId = 1;
    ServiceLog(5, "Packet Ids restarted at 1 after 2147483647");
  }
  const std::int32_t id = state_.intPacketId;
  try {
    const std::size_t pos = StoreFrame(frame, millisFromNs(ns), bdsPackets_, false);
    if (recorder_) recorder_->add(bdsPackets_, pos, state_.intPacketId);
  } catch (const std::exception& e) {
    ServiceLog(3, std::string("a frame could not be stored: ") + e.what());
  }
  TimeReport r;
  if (ReadTimeReport(frame, r)) {
    const Int128 node = Int128{r.S} * 1000000000 + r.N;
    const Int128 offset = Int128{ns} - node;
    const Int128 lim = std::numeric_limits<std::int64_t>::max();
    offsetNs_ = static_cast<std::int64_t>(std::clamp<Int128>(offset, -lim, lim));
    tickNs_ = r.T;
  }
  std::string line = FrameLine(id, ns, frame);
  for (auto& c : clients_)
    if (c->frames && !c->dead) enqueue(*c, line);
  for (const auto& f : frameObservers_) f(id, ns, frame);
  if (history_.size() >= kHistoryFrames) history_.pop_front();
  history_.push_back(std::move(line));
}

void Service::takeFrames() {
  std::uint64_t count = 0;
  (void)!::read(wakeFd_, &count, sizeof count);
  reader_.noticeTaken();
  for (;;) {
    // A few hundred frames at a time: each batch goes out to the clients before the next is
    // stored, so a watcher's queue stays within about what its socket holds.
    std::deque<ReadFrames> reads = reader_.queue().take(500);
    if (reads.empty()) break;
    for (const ReadFrames& read : reads)
      read.forEach([&](const std::uint8_t* f) { storeFrame(f, read.reading); });
    // A backlog goes out as it is stored, so that a client is judged by how it reads, not by
    // how many frames came at once.
    for (auto& c : clients_)
      if (!c->dead && c->pending() > 0) flush(*c);
  }
  if (connected_ && reader_.hungUp()) deviceLost();
}

void Service::deviceLost() {
  reader_.stop();
  // Frames read before the loss are all queued by now.
  for (std::deque<ReadFrames> reads; !(reads = reader_.queue().take(20000)).empty();)
    for (const ReadFrames& read : reads)
      read.forEach([&](const std::uint8_t* f) { storeFrame(f, read.reading); });
  port_.close();
  connected_ = false;
  lostOnce_ = true;
  offsetNs_.reset();
  tickNs_.reset();
  ServiceLog(4, "device lost: " + o_.device + "; waiting for it to return");
  notifySystemd();
}

void Service::tryReconnect() {
  int err = 0;
  switch (openDevice(&err)) {
  case OpenResult::Open:
    if (lostOnce_) reader_.countReconnect();
    ServiceLog(5, std::string(everConnected_ ? "device back: " : "connected to ") + o_.device);
    everConnected_ = true;
    notifySystemd();
    break;
  case OpenResult::Missing:
  case OpenResult::Refused:
    // A busy or forbidden device is retried every second and said once.
    if (!missing(err) && err != lastOpenError_)
      ServiceLog(4, "cannot open " + o_.device + ": " + OpenFailureReason(err) +
                        "; retrying every second");
    lastOpenError_ = err;
    break;
  }
}

void Service::everySecond() {
  const Clock::time_point now = Clock::now();
  if (!connected_) tryReconnect();
  for (auto& c : clients_) {
    if (c->dead) continue;
    if (c->closing) {
      if (now - c->closingSince >= std::chrono::seconds(5)) closeClient(*c, c->closeReason);
      continue;
    }
    if (!c->authorised && now - c->connectedAt >= timeouts_.auth) {
      logUnauthorised(c->address);
      closeClient(*c, "not authorised in time", "not authorised");
    } else if (!c->watching && now - c->connectedAt >= timeouts_.idle) {
      closeClient(*c, "idle", "idle");
    } else if (c->watching) {
      sendStatus(*c);
    }
  }
  const std::string word = clockState();
  if (word != lastClockState_) {
    if (!lastClockState_.empty() || connected_) ServiceLog(6, "clock: " + word);
    lastClockState_ = word;
  }
  // Frames beyond what the recording keeps in memory are said at once, then once a minute.
  if (const std::uint64_t lost = recorder_ ? recorder_->notRecorded() : 0;
      lost != notRecordedLogged_ &&
      (notRecordedLogged_ == 0 || now - notRecordedLoggedAt_ >= std::chrono::minutes(1))) {
    ServiceLog(4, "recording: " + std::to_string(lost) +
                      " frames not recorded: more waited than the memory kept for them holds");
    notRecordedLogged_ = lost;
    notRecordedLoggedAt_ = now;
  }
  notifySystemd();
  for (const auto& f : everySecond_) f();
#ifdef __GLIBC__
  // glibc keeps what a backlog (a client or the disk stopped for a while) made it take, up to
  // several megabytes once a large buffer was given back; the service runs for weeks, so once a
  // minute the free pages go back to the system. It takes about a millisecond.
  if (++secondsSinceTrim_ >= 60) {
    secondsSinceTrim_ = 0;
    ::malloc_trim(0);
  }
#endif
}

void Service::sendStatus(Client& c) {
  enqueue(c, StatusLine(status()));
}

void Service::logUnauthorised(const std::string& address) {
  // At most once a minute per address, with the count of those not said.
  Refusals& r = refusals_[address];
  const Clock::time_point now = Clock::now();
  if (r.lastLogged != Clock::time_point{} && now - r.lastLogged < std::chrono::minutes(1)) {
    ++r.unsaid;
    return;
  }
  std::string text = "TCP client " + address + " not authorised";
  if (r.unsaid > 0) text += " (" + std::to_string(r.unsaid + 1) + " times since the last line)";
  ServiceLog(4, text);
  r.lastLogged = now;
  r.unsaid = 0;
}

void Service::acceptClients(int listenFd, bool tcp) {
  for (;;) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    const int fd =
        ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    auto c = std::make_unique<Client>();
    c->fd = fd;
    c->tcp = tcp;
    c->authorised = !tcp;
    c->number = nextClientNumber_++;
    c->connectedAt = Clock::now();
    if (tcp) {
      char host[INET6_ADDRSTRLEN] = "?";
      if (peer.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, host, sizeof host);
      else if (peer.ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr, host,
                    sizeof host);
      c->address = host;
      c->who = std::string("TCP ") + host;
    } else {
      ucred cred{};
      socklen_t n = sizeof cred;
      if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &n) == 0)
        c->who = "uid " + std::to_string(cred.uid) + " pid " + std::to_string(cred.pid);
      else
        c->who = "unknown peer";
    }
    const std::size_t unauthorised =
        static_cast<std::size_t>(std::count_if(clients_.begin(), clients_.end(), [](const auto& x) {
          return !x->dead && !x->authorised;
        }));
    if (openClients() >= kMaxClients || (tcp && unauthorised >= kMaxUnauthorised)) {
      const std::string e = ErrorLine("too many clients");
      (void)!::send(fd, e.data(), e.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      ::close(fd);
      ServiceLog(4, "client refused (" + c->who + "): too many clients");
      continue;
    }
    ServiceLog(6, "client " + std::to_string(c->number) + " in: " + c->who);
    if (c->authorised) enqueue(*c, VersionLine(release_));
    clients_.push_back(std::move(c));
  }
}

bool Service::makeRoom(Client& c, std::size_t bytes) {
  if (c.dead || c.closing) return false;
  if (c.pending() + bytes > kClientQueueBytes) {
    // Behind by more than it may be: it gets nothing more but the reason, after the line it is
    // partly sent, and is closed once that is out (or after a few seconds).
    c.out.keepOpenLineOnly();
    c.out.append(ErrorLine("too slow"));
    c.closing = true;
    c.closingSince = Clock::now();
    c.closeReason = "too slow: more than 8 MiB waiting";
    ServiceLog(4, "client " + std::to_string(c.number) + " (" + c.who + ") too slow: closing");
    return false;
  }
  return true;
}

void Service::enqueue(Client& c, std::string_view bytes) {
  if (makeRoom(c, bytes.size())) c.out.append(bytes);
}

bool Service::sendSome(Client& c) {
  while (!c.out.empty()) {
    const std::string_view head = c.out.head();
    const ssize_t n = ::send(c.fd, head.data(), head.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      c.out.sent(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  return true;
}

void Service::flush(Client& c) {
  if (!sendSome(c)) {
    closeClient(c, "connection lost");
    return;
  }
  if (c.closing && c.pending() == 0) closeClient(c, c.closeReason);
}

void Service::closeClient(Client& c, const std::string& reason, const std::string& error) {
  if (c.dead) return;
  c.dead = true;
  if (!error.empty()) c.out.append(ErrorLine(error));
  // One last try to get out what is queued (the answer to a request sent just before the client
  // shut its side, the reason it is closed); a client that reads nothing will not get it.
  (void)sendSome(c);
  ::shutdown(c.fd, SHUT_RDWR);
  ::close(c.fd);
  c.fd = -1;
  ServiceLog(6, "client " + std::to_string(c.number) + " out (" + c.who + "): " + reason);
}

void Service::authorise(Client& c, const std::string& token) {
  if (!sameToken(token, token_)) {
    logUnauthorised(c.address);
    closeClient(c, "wrong token", "not authorised");
    return;
  }
  c.authorised = true;
  ServiceLog(6, "client " + std::to_string(c.number) + " authorised");
  enqueue(c, VersionLine(release_));
}

void Service::handleRequest(Client& c, const Request& r) {
  switch (r.kind) {
  case Request::Kind::Auth:
    enqueue(c, ErrorLine("already authorised"));
    break;
  case Request::Kind::Watch:
    if (c.watching) {
      enqueue(c, ErrorLine("already watching"));
      break;
    }
    c.watching = true;
    c.frames = r.frames;
    if (r.frames && r.history > 0) {
      // Everything up to the newest frame stored; the next one goes out live.
      const std::size_t n =
          std::min<std::size_t>(static_cast<std::size_t>(r.history), history_.size());
      const auto first = history_.end() - static_cast<std::ptrdiff_t>(n);
      std::size_t bytes = 0;
      for (auto it = first; it != history_.end(); ++it) bytes += it->size();
      // Straight into the client's queue: a copy of it all first would be one more large block.
      if (makeRoom(c, bytes))
        for (auto it = first; it != history_.end(); ++it) c.out.append(*it);
    }
    if (!c.dead) sendStatus(c);
    break;
  case Request::Kind::Status:
    sendStatus(c);
    break;
  case Request::Kind::Send:
  case Request::Kind::SetClock:
    if (c.tcp && !o_.listenControl) {
      enqueue(c, ErrorLine("not allowed"));
      break;
    }
    if (!connected_) {
      enqueue(c, ErrorLine("not connected"));
      break;
    }
    if (r.kind == Request::Kind::SetClock) {
      reader_.setClock();
      ServiceLog(6, "client " + std::to_string(c.number) + " set the clock");
    } else if (!reader_.queueFrame(r.frame)) {
      enqueue(c, ErrorLine("busy"));
    }
    break;
  }
}

void Service::handleLine(Client& c, const RequestReader::Line& line) {
  if (!c.authorised) {
    // A TCP client's first line is its token, nothing else.
    const ParsedRequest p = line.tooLong ? ParsedRequest{} : ParseRequest(line.text);
    if (p.request && p.request->kind == Request::Kind::Auth) {
      authorise(c, p.request->token);
    } else {
      logUnauthorised(c.address);
      closeClient(c, "no token", "not authorised");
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
    closeClient(c, "100 bad requests in a row", error);
    return;
  }
  enqueue(c, ErrorLine(error));
}

void Service::readClient(Client& c) {
  char buf[16384];
  std::vector<RequestReader::Line> lines;
  for (int rounds = 0; rounds < 16 && !c.dead; ++rounds) {
    const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) {
      closeClient(c, "closed by the client");
      return;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) closeClient(c, "connection lost");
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
      closeClient(c, "a line over 64 KiB", "request too long");
      return;
    }
  }
}

int Service::run() {
  using namespace std::chrono;
  Clock::time_point nextSecond = Clock::now() + seconds(1);
  Clock::time_point nextWatchdog = Clock::now();
  std::vector<pollfd> fds;
  std::vector<Client*> polled;
  int endedBy = 0;
  while (endedBy == 0) {
    fds.clear();
    polled.clear();
    fds.push_back({signalFd_, POLLIN, 0});
    fds.push_back({wakeFd_, POLLIN, 0});
    fds.push_back({unixFd_, POLLIN, 0});
    fds.push_back({tcpFd_, static_cast<short>(tcpFd_ >= 0 ? POLLIN : 0), 0});
    for (auto& c : clients_) {
      fds.push_back({c->fd, static_cast<short>(POLLIN | (c->pending() > 0 ? POLLOUT : 0)), 0});
      polled.push_back(c.get());
    }
    const Clock::time_point now = Clock::now();
    Clock::time_point wake = nextSecond;
    if (watchdog_) wake = std::min(wake, nextWatchdog);
    const auto waitMs =
        std::max<std::int64_t>(0, duration_cast<milliseconds>(wake - now).count() + 1);
    const int n =
        ::poll(fds.data(), fds.size(), static_cast<int>(std::min<std::int64_t>(waitMs, 1000)));
    if (n < 0 && errno != EINTR) {
      ServiceLog(2, std::string("poll: ") + std::strerror(errno));
      return 1;
    }
    if (n > 0) {
      if (fds[0].revents != 0) {
        signalfd_siginfo si{};
        while (::read(signalFd_, &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
          const int sig = static_cast<int>(si.ssi_signo);
          if (sig == SIGHUP) {
            if (recorder_) {
              recorder_->roll();
              ServiceLog(6, "new recording file on SIGHUP");
            }
          } else if (sig == SIGUSR1) {
            if (testHooks_) {
              reader_.stallForTest();
              ServiceLog(7, "test hook: the port's thread stalled");
            }
          } else {
            endedBy = sig;
          }
        }
      }
      if (fds[1].revents != 0) takeFrames();
      if (fds[2].revents != 0) acceptClients(unixFd_, false);
      if (tcpFd_ >= 0 && fds[3].revents != 0) acceptClients(tcpFd_, true);
      for (std::size_t i = 0; i < polled.size(); ++i) {
        Client& c = *polled[i];
        const short ev = fds[4 + i].revents;
        if (c.dead || ev == 0) continue;
        if (ev & (POLLIN | POLLHUP | POLLERR)) readClient(c);
      }
    }
    const Clock::time_point after = Clock::now();
    if (after >= nextSecond) {
      everySecond();
      nextSecond = after + seconds(1);
    }
    if (watchdog_ && after >= nextWatchdog) {
      // The port's thread goes round at least every 100 ms while it runs: standing still, it is
      // stuck, and systemd is left to restart the service.
      const std::uint64_t beat = reader_.heartbeat();
      if (!reader_.running() || beat != lastHeartbeat_) sd_notify(0, "WATCHDOG=1");
      lastHeartbeat_ = beat;
      nextWatchdog = after + std::max<microseconds>(watchdogInterval_, milliseconds(200));
    }
    for (auto& c : clients_)
      if (!c->dead && c->pending() > 0) flush(*c);
    clients_.erase(
        std::remove_if(clients_.begin(), clients_.end(), [](const auto& c) { return c->dead; }),
        clients_.end());
  }
  // Everything read so far goes to the recording and the clients before the end.
  reader_.stop();
  takeFrames();
  for (std::deque<ReadFrames> reads; !(reads = reader_.queue().take(20000)).empty();)
    for (const ReadFrames& read : reads)
      read.forEach([&](const std::uint8_t* f) { storeFrame(f, read.reading); });
  for (auto& c : clients_)
    if (!c->dead) flush(*c);
  int status = 0;
  if (recorder_) {
    const std::uint64_t lostBefore = recorder_->notRecorded();
    recorder_->close();
    if (std::string e = recorder_->takeError(); !e.empty()) {
      ServiceLog(3, "recording: " + oneLine(e));
      status = 1;
    }
    // The last try failed: the frames still kept in memory reach no file.
    if (const std::uint64_t lost = recorder_->notRecorded() - lostBefore; lost > 0) {
      ServiceLog(3, "recording cannot write: " + oneLine(recorder_->writeError()) + "; " +
                        std::to_string(lost) + " frames not recorded");
      status = 1;
    }
  }
  sd_notify(0, "STOPPING=1");
  ServiceLog(6, std::string("ended by ") + ::strsignal(endedBy));
  return status;
}

} // namespace motlin
