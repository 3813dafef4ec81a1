/*
 * Runs the service on one thread: start opens what is needed in a fixed order, and run polls
 * signals, the device, the listeners, the folder reading and the clients until a signal ends it. A
 * frame from the device passes through storeFrame, which gives it an Id and hands it to the
 * summaries, the clients and the observers. Work that is due by time, such as reconnecting, is
 * done once a second between polls. At the end the device is emptied first, so that its last
 * frames still reach the recording and the clients.
 */
#include "service/service.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <malloc.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace motlin {

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

// The clients get references to the listeners, the device, the store and the summaries, so those
// members have to stay declared before clients_. The device is built from o_, which therefore
// comes first of all.
Service::Service(ServiceOptions options, std::string release)
    : o_(std::move(options)), clients_(o_, std::move(release), listeners_, device_, store_,
                                       summaries_, [this] { return status(); }),
      sink_([this](const std::uint8_t* f, LocalTimeNs ns) { storeFrame(f, ns); }) {
  summaries_.attach(store_.packetTable());
}

Service::~Service() {
  device_.shutdown();
  clients_.closeAll();
  listeners_.close();
  if (signalFd_ >= 0) ::close(signalFd_);
}

int Service::start() {
  device_.openWake();
  sigset_t set;
  sigemptyset(&set);
  for (const int s : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2}) sigaddset(&set, s);
  // Blocked before any thread starts (they inherit the mask), so only the signal descriptor
  // sees them.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signalFd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  std::signal(SIGPIPE, SIG_IGN);
  // Read before any socket is opened, so an unreadable token ends the start with nothing
  // listening.
  if (!o_.tokenFile.empty() && listeners_.readToken(o_.tokenFile) != 0) return 1;
  if (const int rc =
          listeners_.openUnix(o_.socketPath, [this](int ms) { return endRequested(ms); });
      rc != 0) {
    // A positive result is an exit status. A negative one means that endRequested saw a signal:
    // start then returns 0 as it does on success, and endedAtStart() is what tells the two apart.
    if (rc > 0) return rc;
    endedAtStart_ = true;
    return 0;
  }
  giveSocketGroup();
  // One folder is one Id sequence: the first frame's Id is read before the device can bring one.
  if (!o_.recordFolder.empty()) store_.continueIds(o_.recordFolder);
  if (device_.openAtStart() != 0) return 1;
  if (!o_.listenHost.empty() && listeners_.openTcp(o_.listenHost, o_.listenPort) != 0) return 1;
  // The folder's files as they are before this run writes one: those the reading at start
  // takes, and the size limit keeps until it has.
  std::vector<RecordingFileName> earlier;
  if (!o_.recordFolder.empty()) try {
      earlier = ListRecordingFolder(o_.recordFolder);
    } catch (const std::exception&) {
      // No folder yet, or one openRecording tells about.
    }
  if (store_.openRecording(o_, timeouts_.recordRetry, recordBacklog_,
                           [this](const RecordingFileName& n) { return reading_.mayRemove(n); }) !=
      0)
    return 1;
  if (!o_.recordFolder.empty()) {
    // Started after the recording is open, but with the list made before it, so the file this run
    // writes is not among those to read.
    reading_.start(o_.recordFolder, std::move(earlier), summaries_.intervalS(), testHooks_);
    clients_.setReading(true);
  }
  systemd_.init(device_.reader().heartbeat());
  ServiceLog(6, "listening on " + o_.socketPath +
                    (listeners_.tcpFd() >= 0
                         ? " and " + o_.listenHost + ":" + std::to_string(o_.listenPort)
                         : std::string()));
  // Told once the sockets, the device and the recording have been dealt with; each failure above
  // returns before this.
  systemd_.ready();
  notifySystemd();
  return 0;
}

// The wait ends early for any signal on the descriptor. One that does not end the service, such as
// SIGHUP, is taken off here and has no effect, and the answer is then false before `ms` has
// passed.
bool Service::endRequested(int ms) {
  pollfd p{signalFd_, POLLIN, 0};
  if (::poll(&p, 1, ms) <= 0) return false;
  signalfd_siginfo si{};
  while (::read(signalFd_, &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
    const int sig = static_cast<int>(si.ssi_signo);
    if (sig == SIGTERM || sig == SIGINT) {
      ServiceLog(6, std::string("ended by ") + ::strsignal(sig));
      return true;
    }
  }
  return false;
}

void Service::giveSocketGroup() {
  if (const std::optional<SocketGroup> g = device_.takeSocketGroup())
    listeners_.setSocketGroup(g->gid, g->fromDevice);
}

// Without a device there is no discipline to ask, so the summaries are given an empty value
// instead of the reader's last one.
std::string Service::clockState() const {
  return summaries_.clockState(
      device_.connected() ? std::optional<ClockDisciplineState>(device_.reader().discipline())
                          : std::nullopt);
}

StatusReport Service::status() const {
  StatusReport s;
  s.device = o_.device;
  s.connected = device_.connected();
  s.baud = o_.baud;
  s.counters = device_.reader().counters();
  s.clockState = clockState();
  // A clock offset and a tick mean something only while the device is there; otherwise both keep
  // their defaults.
  if (device_.connected()) {
    s.offsetNs = device_.offsetNs();
    s.tickNs = device_.tickNs();
  }
  s.framesNotRecorded = store_.framesNotRecorded();
  s.recording = store_.recordingStatus();
  s.recordingError = store_.recordingError();
  s.clients = clients_.open();
  s.summaryReading = reading_.active();
  s.summaryFiles = reading_.filesRead();
  s.summaryOf = reading_.filesToRead();
  s.summaryFrames = reading_.frames();
  return s;
}

void Service::notifySystemd() {
  const bool connected = device_.connected();
  systemd_.status(o_.device, connected, connected ? clockState() : std::string());
}

// The order matters: store gives the Id that the replay, the line and the observers use. While the
// folder is still being read the frame is also kept for replay, so that finishReading does not
// lose it. The line is moved away by remember, which therefore comes last.
void Service::storeFrame(const std::uint8_t* frame, LocalTimeNs ns) {
  const std::int32_t id = store_.store(frame, ns);
  if (reading_.active()) summaries_.keepForReplay(id, ns, frame);
  if (store_.takeFileChange()) saveState();
  device_.noteTimeReport(frame, ns);
  std::string line = FrameLine(id, ns, frame);
  clients_.sendFrame(line);
  for (const auto& f : frameObservers_) f(id, ns, frame);
  store_.remember(std::move(line));
}

void Service::saveState() {
  // A state from before the folder was read would leave its files out at the next start.
  if (o_.recordFolder.empty() || reading_.active()) return;
  // Empty when no file has been completed, and then there is nothing a state could stand for.
  const std::string file = store_.completedFile();
  if (!file.empty()) (void)summaries_.writeState(o_.recordFolder, file);
}

void Service::finishReading() {
  FolderReading::Result r = reading_.take();
  // The summaries are replaced before the clients are told that they are complete, so that what is
  // sent from then on covers the folder.
  summaries_.replace(std::move(r.nodes), std::move(r.clock));
  clients_.summaryComplete();
  ServiceLog(6, "summary: recording read: " + std::to_string(reading_.filesRead()) + " files, " +
                    std::to_string(reading_.frames()) + " frames");
}

void Service::takeFrames() {
  // A backlog goes out as it is stored, so that a client is judged by how it reads, not by
  // how many frames came at once.
  device_.takeFrames(sink_, [this] { clients_.flushPending(); });
  // Looked at after the frames are taken, so that those read before the device went away are
  // stored first.
  if (device_.hungUp()) {
    device_.lose(sink_);
    notifySystemd();
  }
}

// One wake of poll can stand for several waiting connections, so they are accepted until none is
// left.
void Service::acceptClients(int listenFd, bool tcp) {
  while (std::optional<Peer> peer = listeners_.accept(listenFd, tcp))
    clients_.admit(std::move(*peer));
}

void Service::everySecond() {
  if (!device_.connected() && device_.tryReconnect()) {
    giveSocketGroup();
    // A device that was missing from the start and now appears is not a return, so the summaries
    // hear only of one that was lost before.
    if (device_.lostBefore()) summaries_.deviceBack();
    notifySystemd();
  }
  clients_.everySecond(timeouts_);
  summaries_.noteClockState(clockState(), device_.connected());
  store_.checkRecording();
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

// Reads until the descriptor is empty. SIGUSR1 and SIGUSR2 do nothing unless the test hooks are
// on. SIGTERM and SIGINT only set endedBy, so the loop in run still finishes its round.
void Service::readSignals(int& endedBy) {
  signalfd_siginfo si{};
  while (::read(signalFd_, &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
    const int sig = static_cast<int>(si.ssi_signo);
    if (sig == SIGHUP) {
      store_.rollRecording();
      if (store_.takeFileChange()) saveState();
    } else if (sig == SIGUSR2) {
      if (testHooks_) reading_.step();
    } else if (sig == SIGUSR1) {
      if (testHooks_) {
        device_.reader().stallForTest();
        ServiceLog(7, "test hook: the port's thread stalled");
      }
    } else {
      endedBy = sig;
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
    // The first five places are fixed: signals, device, Unix listener, TCP listener, folder
    // reading. Clients follow from index 5, in the order of `polled`. A descriptor of -1 still
    // takes its place, since poll skips it and the later indexes must not shift.
    fds.clear();
    polled.clear();
    const int unixFd = listeners_.unixFd();
    const int tcpFd = listeners_.tcpFd();
    fds.push_back({signalFd_, POLLIN, 0});
    fds.push_back({device_.wakeFd(), POLLIN, 0});
    fds.push_back({unixFd, POLLIN, 0});
    fds.push_back({tcpFd, static_cast<short>(tcpFd >= 0 ? POLLIN : 0), 0});
    const int readingFd = reading_.active() ? reading_.wakeFd() : -1;
    fds.push_back({readingFd, POLLIN, 0});
    for (const auto& c : clients_.all()) {
      // POLLOUT is asked for only while bytes wait; a socket with room is writable nearly always,
      // and poll would return at once each time.
      fds.push_back({c->fd, static_cast<short>(POLLIN | (c->pending() > 0 ? POLLOUT : 0)), 0});
      polled.push_back(c.get());
    }
    const Clock::time_point now = Clock::now();
    Clock::time_point wake = nextSecond;
    if (systemd_.watchdog()) wake = std::min(wake, nextWatchdog);
    // The cast cuts fractions off, so one is added: with 0.4 ms left it gives 0, and poll would
    // spin without waiting until the time came. A moment already passed gives 0.
    const auto waitMs =
        std::max<std::int64_t>(0, duration_cast<milliseconds>(wake - now).count() + 1);
    const int n =
        ::poll(fds.data(), fds.size(), static_cast<int>(std::min<std::int64_t>(waitMs, 1000)));
    // An interrupted poll is no failure: the events are skipped and the timed work below still
    // runs.
    if (n < 0 && errno != EINTR) {
      ServiceLog(2, std::string("poll: ") + std::strerror(errno));
      return 1;
    }
    if (n > 0) {
      if (fds[0].revents != 0) readSignals(endedBy);
      if (fds[1].revents != 0) takeFrames();
      if (fds[2].revents != 0) acceptClients(unixFd, false);
      if (tcpFd >= 0 && fds[3].revents != 0) acceptClients(tcpFd, true);
      if (readingFd >= 0 && fds[4].revents != 0 && reading_.done()) finishReading();
      // Clients admitted above are not in `polled` and get their turn in the next round. The
      // pointers stay good because dead clients are erased only at the end of the round.
      for (std::size_t i = 0; i < polled.size(); ++i) {
        Client& c = *polled[i];
        const short ev = fds[5 + i].revents;
        if (c.dead || ev == 0) continue;
        if (ev & (POLLIN | POLLHUP | POLLERR)) clients_.read(c);
      }
    }
    const Clock::time_point after = Clock::now();
    if (after >= nextSecond) {
      everySecond();
      // Counted from now, not from the last due time, so a loop held up for five seconds does this
      // work once and not five times.
      nextSecond = after + seconds(1);
    }
    if (systemd_.watchdog() && after >= nextWatchdog) {
      systemd_.beat(device_.reader().running(), device_.reader().heartbeat());
      nextWatchdog = systemd_.nextBeat(after);
    }
    clients_.flushPending();
    clients_.eraseDead();
  }
  // Everything read so far goes to the recording and the clients before the end.
  device_.reader().stop();
  takeFrames();
  device_.drain(sink_);
  clients_.flushAll();
  reading_.stop();
  // A reading that has just finished is still taken over, so that the state saved below includes
  // it.
  if (reading_.active() && reading_.done()) finishReading();
  const int status = store_.closeRecording();
  saveState();
  systemd_.stopping();
  ServiceLog(6, std::string("ended by ") + ::strsignal(endedBy));
  return status;
}

} // namespace motlin
