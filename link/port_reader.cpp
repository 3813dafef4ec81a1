#include "link/port_reader.h"

#include "capture/process_packet.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace motlin {

namespace {

constexpr int kWaitMs = 100; // the longest wait in poll: a stop is noticed at least this often

void add(LineCounters& to, const LineCounters& d) {
  to.bytesReceived += d.bytesReceived;
  to.framesReceived += d.framesReceived;
  to.badCheckFrames += d.badCheckFrames;
  to.bytesSkipped += d.bytesSkipped;
  to.timeReports += d.timeReports;
  to.reportsAnswered += d.reportsAnswered;
  to.reportsStale += d.reportsStale;
  to.framesSent += d.framesSent;
  to.reconnects += d.reconnects;
}

} // namespace

PortReader::PortReader(const LocalClock& clock)
    : clock_(clock), wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  discipline_.reset(clock.nowNs());
}

PortReader::~PortReader() {
  stop();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void PortReader::start(PosixSerialPort& port, std::string& buffer, std::function<void()> onWaiting,
                       std::chrono::milliseconds tellGap) {
  stop();
  port_ = &port;
  buffer_ = &buffer;
  onWaiting_ = std::move(onWaiting);
  pacer_ = TellPacer(tellGap);
  stop_.store(false);
  stall_.store(false);
  stalled_.store(false);
  hungUp_.store(false);
  told_.store(false);
  // What waits in the port now, at open, waited for nobody; counted here, not when the thread
  // gets going, by when the node's next fresh report may have come too.
  waitingAtOpen_ = port.bytesWaiting();
  {
    const std::lock_guard lock(inboxMutex_);
    inbox_.assign(1, Message::PortOpened);
  }
  thread_ = std::thread([this] { run(); });
}

void PortReader::stop() {
  if (!thread_.joinable()) return;
  stop_.store(true);
  const std::uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
  thread_.join();
  {
    const std::lock_guard lock(writeMutex_);
    port_ = nullptr;
  }
  buffer_ = nullptr;
  const std::lock_guard lock(inboxMutex_);
  inbox_.clear();
  outbox_.clear();
}

void PortReader::stallForTest() {
  if (!thread_.joinable()) return;
  stall_.store(true);
  const std::uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
  for (int i = 0; i < 200 && !stalled_.load() && !hungUp_.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

bool PortReader::queueFrame(std::span<const std::uint8_t> frame) {
  if (!thread_.joinable() || hungUp_.load()) return false;
  {
    const std::lock_guard lock(inboxMutex_);
    if (outbox_.size() >= kMaxQueuedFrames) return false;
    outbox_.emplace_back(reinterpret_cast<const char*>(frame.data()), frame.size());
  }
  const std::uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
  return true;
}

void PortReader::writeQueued() {
  std::vector<std::string> frames;
  {
    const std::lock_guard lock(inboxMutex_);
    if (outbox_.empty()) return;
    frames.swap(outbox_);
  }
  for (const std::string& f : frames)
    write({reinterpret_cast<const std::uint8_t*>(f.data()), f.size()});
}

void PortReader::setClock() {
  if (!thread_.joinable() || hungUp_.load()) {
    const std::lock_guard lock(disciplineMutex_);
    SetNodeClock(clock_, discipline_, *this);
    return;
  }
  {
    const std::lock_guard lock(inboxMutex_);
    inbox_.push_back(Message::SetClock);
  }
  const std::uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
}

ClockCommandsSent PortReader::clockSent() const {
  const std::lock_guard lock(disciplineMutex_);
  return discipline_.clockSent;
}

ClockDisciplineState PortReader::discipline() const {
  const std::lock_guard lock(disciplineMutex_);
  return discipline_;
}

LineCounters PortReader::counters() const {
  const std::lock_guard lock(countersMutex_);
  return counters_;
}

void PortReader::resetCounters() {
  const std::lock_guard lock(countersMutex_);
  counters_ = {};
}

void PortReader::countReconnect() {
  const std::lock_guard lock(countersMutex_);
  ++counters_.reconnects;
}

void PortReader::write(std::span<const std::uint8_t> bytes) {
  const std::lock_guard lock(writeMutex_);
  if (port_ == nullptr || !port_->isOpen()) return;
  port_->write(bytes);
  const std::lock_guard counted(countersMutex_);
  ++counters_.framesSent;
}

void PortReader::tellWindow() {
  if (!told_.exchange(true, std::memory_order_acq_rel) && onWaiting_) onWaiting_();
}

void PortReader::handleMessages() {
  std::vector<Message> messages;
  {
    const std::lock_guard lock(inboxMutex_);
    messages.swap(inbox_);
  }
  for (const Message m : messages) {
    const std::lock_guard lock(disciplineMutex_);
    switch (m) {
    case Message::PortOpened:
      // Whatever waited in the port before it was opened is stale to the clock discipline.
      ClockDisciplinePortOpened(discipline_, buffer_->size(), waitingAtOpen_);
      break;
    case Message::SetClock:
      SetNodeClock(clock_, discipline_, *this);
      break;
    }
  }
}

void PortReader::run() {
  // Where the system allows it (a capability or a real-time limit granted to the user), the
  // thread runs at the lowest real-time priority: it sleeps in poll nearly all the time, and when
  // the node's bytes come it must not wait behind a busy machine's other threads for a core, or
  // the reading is late by that much. Refused, it runs as any thread.
  sched_param lowest{};
  lowest.sched_priority = sched_get_priority_min(SCHED_FIFO);
  (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &lowest);
  handleMessages();
  // When the port was last found empty: the bytes of the next read cannot have waited longer.
  LocalTimeNs emptyAt = clock_.nowNs();
  pollfd fds[2] = {{port_->fd(), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  while (!stop_.load()) {
    if (stall_.load()) {
      stalled_.store(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(kWaitMs));
      continue;
    }
    heartbeat_.fetch_add(1, std::memory_order_relaxed);
    // Ready at once: the bytes came while this thread worked on the read before. Otherwise wait,
    // and the bytes became readable when the wait ended.
    int n = ::poll(fds, 2, 0);
    if (n == 0) {
      n = ::poll(fds, 2, pacer_.waitMs(TellPacer::Clock::now(), kWaitMs));
      emptyAt = clock_.nowNs();
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      hungUp_.store(true, std::memory_order_release);
      tellWindow();
      return;
    }
    if (fds[1].revents != 0) {
      std::uint64_t count = 0;
      (void)!::read(wakeFd_, &count, sizeof count);
      if (stop_.load()) return;
      handleMessages();
    }
    if (fds[0].revents != 0) {
      readOnce(emptyAt);
      if (hungUp_.load()) return;
      emptyAt = clock_.nowNs();
    }
    // After the read and its answer: a client's frame never goes before the node's answer.
    writeQueued();
    if (pacer_.heldDue(TellPacer::Clock::now())) tellWindow();
  }
}

void PortReader::readOnce(LocalTimeNs readableSince) {
  std::string& buffer = *buffer_;
  const std::size_t before = buffer.size();
  const PosixSerialPort::ReadResult got = port_->readAvailable(buffer);
  // The one reading of this read: it stamps every frame the read completes and drives the
  // discipline.
  const LocalTimeNs now = clock_.nowNs();
  LineCounters counted;
  counted.bytesReceived = got.bytes;
  ReadFrames frames;
  frames.reading = now;
  TimeReport newest;
  int reports = 0;
  CutFrames(buffer, &counted, [&](const std::uint8_t* f) {
    frames.bytes.append(reinterpret_cast<const char*>(f), std::size_t{f[1]} + 5);
    ++frames.count;
    TimeReport r;
    if (ReadTimeReport(f, r)) {
      r.C = now;
      newest = r;
      ++reports;
    }
  });
  counted.timeReports = static_cast<std::uint64_t>(reports);
  const std::size_t consumed = before + got.bytes - buffer.size();
  {
    // The node's answer first; the window can have the frames a moment later.
    const std::lock_guard lock(disciplineMutex_);
    std::size_t& foundAtOpen = discipline_.reportArrivals.bytesFoundAtOpen;
    const bool holdsFoundBytes = foundAtOpen > 0;
    foundAtOpen -= std::min(foundAtOpen, consumed);
    if (reports > 0)
      DriveClockDiscipline(newest, reports, holdsFoundBytes, now - readableSince, discipline_, this,
                           &counted);
  }
  queue_.push(std::move(frames));
  {
    const std::lock_guard lock(countersMutex_);
    add(counters_, counted);
  }
  if (got.hungUp) {
    hungUp_.store(true, std::memory_order_release);
    tellWindow();
  } else if (consumed > 0 && pacer_.tellNow(TellPacer::Clock::now())) {
    tellWindow();
  }
}

} // namespace motlin
