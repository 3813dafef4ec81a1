#include "app/frame_source.h"

#include "app/status_fields.h"
#include "service/protocol.h"
#include "store/errors.h"
#include "survey/summary_message.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

namespace motlin {

namespace {
// How long Connect waits for a service's VERSION; a hung service must not freeze the window long.
constexpr int kServiceAnswerMs = 3000;
// Frames reach the window's thread at most this often while they stream: the grid shows them
// no more often anyway.
constexpr std::chrono::milliseconds kTellGap{25};
} // namespace

// A connection to a service: a thread that waits on the socket, turns FRAME lines into reads of
// the queue (frames of one read share the service's reading), keeps the last STATUS and passes
// the service's refusals on. The window's thread only writes requests to the socket.
class ServiceConnection {
public:
  ServiceConnection(const std::string& address, const std::string& token, FrameQueue& queue,
                    std::int64_t& lastNs, std::int32_t& lastId, const LocalClock& clock,
                    std::function<void()> onWaiting, std::function<void(std::string)> onError)
      : client_(address, token, kServiceAnswerMs), queue_(queue), lastNs_(lastNs), lastId_(lastId),
        clock_(clock), onWaiting_(std::move(onWaiting)), onError_(std::move(onError)) {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) throw Error(std::string("eventfd: ") + std::strerror(errno));
    // STATUS first, so that the first frames already know whether the service records them.
    client_.status();
    // The grid is full at once: the service's newest frames first, then every live one; and
    // where the service can, its summaries of its whole recording before them.
    client_.watch(kMaxHistory, true, client_.proto() >= 2);
    thread_ = std::thread([this] { run(); });
  }
  ~ServiceConnection() {
    stop_.store(true);
    const std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    ::close(wakeFd_);
  }
  ServiceConnection(const ServiceConnection&) = delete;
  ServiceConnection& operator=(const ServiceConnection&) = delete;

  ServiceClient& client() { return client_; }
  [[nodiscard]] bool hungUp() const { return hungUp_.load(std::memory_order_acquire); }
  void noticeTaken() { told_.store(false, std::memory_order_release); }
  [[nodiscard]] std::optional<ServiceStatus> status() const {
    const std::lock_guard lock(statusMutex_);
    return status_;
  }
  [[nodiscard]] std::optional<LocalTime> deviceLostAt() const {
    const std::lock_guard lock(statusMutex_);
    return lostAt_;
  }

private:
  void run() {
    std::vector<ServiceMessage> messages;
    while (!stop_.load()) {
      pollfd p[2] = {{client_.fd(), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
      if (::poll(p, 2, pacer_.waitMs(TellPacer::Clock::now(), 100)) < 0 && errno != EINTR) break;
      if (stop_.load()) break;
      if (pacer_.heldDue(TellPacer::Clock::now())) tell();
      messages.clear();
      const bool open = client_.readAvailable(messages);
      take(messages);
      if (open && !messages.empty()) {
        // The service stamped the frames: they may gather in the socket for a while, and one
        // read then takes many of them instead of one wake-up per line the service sends.
        pollfd wake{wakeFd_, POLLIN, 0};
        (void)::poll(&wake, 1, static_cast<int>(kTellGap.count()));
      }
      if (!open) {
        hungUp_.store(true, std::memory_order_release);
        told_.store(true);
        onWaiting_();
        return;
      }
    }
  }

  void take(std::vector<ServiceMessage>& messages) {
    ReadFrames read;
    bool pushed = false;
    auto flush = [&] {
      if (read.count == 0) return;
      queue_.push(std::move(read));
      read = ReadFrames{};
      pushed = true;
    };
    for (ServiceMessage& m : messages) {
      switch (m.kind) {
      case ServiceMessage::Kind::Summary: {
        flush();
        try {
          ReadFrames with;
          with.summary = std::make_shared<const SummaryMessage>(ReadSummaryMessage(m.line));
          // No more than the history asked for can follow as already covered.
          covered_ = std::min<std::uint64_t>(with.summary->history, kMaxHistory);
          queue_.push(std::move(with));
          pushed = true;
        } catch (const std::exception&) {
          // Not one the window can take: its own summaries go on from the rows it stores.
        }
        break;
      }
      case ServiceMessage::Kind::Frame: {
        const ServiceFrame& f = m.frame;
        // Only whole frames as the port's thread would cut them: the rows rely on the length.
        if (f.bytes.size() < 5 || f.bytes.size() != std::size_t{f.bytes[1]} + 5) break;
        const bool covered = covered_ > 0;
        if (covered) --covered_;
        // Frames already taken (a reconnection to the same service asks for its history again).
        if (f.ns < lastNs_ || (f.ns == lastNs_ && f.id <= lastId_ && f.id > 0)) break;
        lastNs_ = f.ns;
        lastId_ = f.id;
        if (read.count > 0 && read.reading != f.ns) flush();
        read.reading = f.ns;
        if (covered) ++read.covered;
        read.recorded = recorded_;
        read.bytes.append(reinterpret_cast<const char*>(f.bytes.data()), f.bytes.size());
        read.ids.push_back(f.id);
        ++read.count;
        break;
      }
      case ServiceMessage::Kind::Status: {
        // Frames before it were taken under the state the previous STATUS gave.
        flush();
        recorded_ = m.status.recording && !m.status.recordingError;
        const std::lock_guard lock(statusMutex_);
        // The device went away when the service first said so, by the window's clock.
        if (m.status.connected)
          lostAt_.reset();
        else if (!lostAt_)
          lostAt_ = clock_.now();
        status_ = std::move(m.status);
        pushed = true; // the window's clock field follows it even while no frame comes
        break;
      }
      case ServiceMessage::Kind::Error:
        onError_(m.message);
        break;
      default:
        break;
      }
    }
    flush();
    if (pushed && pacer_.tellNow(TellPacer::Clock::now())) tell();
  }

  void tell() {
    if (!told_.exchange(true, std::memory_order_acq_rel)) onWaiting_();
  }

  ServiceClient client_;
  FrameQueue& queue_;
  std::int64_t& lastNs_; // the reading thread's alone while it runs
  std::int32_t& lastId_;
  const LocalClock& clock_;
  bool recorded_ = false;     // the last STATUS named a recording that writes
  std::uint64_t covered_ = 0; // FRAME lines still to come that the last SUMMARY covers
  std::function<void()> onWaiting_;
  std::function<void(std::string)> onError_;
  int wakeFd_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> hungUp_{false};
  std::atomic<bool> told_{false};
  TellPacer pacer_{kTellGap};
  mutable std::mutex statusMutex_;
  std::optional<ServiceStatus> status_;
  std::optional<LocalTime> lostAt_;
};

std::string ServiceRecordingFolder(const std::string& recording) {
  const std::size_t slash = recording.rfind('/');
  const bool file = recording.size() > 4 && recording.compare(recording.size() - 4, 4, ".mtq") == 0;
  if (!file || slash == std::string::npos) return recording;
  return recording.substr(0, slash == 0 ? 1 : slash);
}

FrameSource::FrameSource(const LocalClock& clock, std::string& buffer, QObject* parent)
    : QObject(parent), clock_(clock), buffer_(buffer), reader_(clock) {}

FrameSource::~FrameSource() {
  close();
}

FrameSource::Kind FrameSource::kindOf(const std::string& path) {
  return path.rfind("unix:", 0) == 0 || path.rfind("tcp:", 0) == 0 ? Kind::Service
                                                                   : Kind::SerialPort;
}

void FrameSource::tellWindow() {
  // On a reading thread: the signal is delivered on the window's.
  QMetaObject::invokeMethod(
      this, [this] { emit dataReceived(); }, Qt::QueuedConnection);
}

void FrameSource::open() {
  close();
  kind_ = kindOf(settings.devicePath);
  if (kind_ == Kind::Service) {
    const std::string& address = settings.devicePath;
    std::string token;
    if (address.rfind("tcp:", 0) == 0) {
      if (tokenFile.empty()) throw Error("a service over TCP needs a token file (--token-file)");
      token = ReadTokenFile(tokenFile);
    }
    service_ = std::make_unique<ServiceConnection>(
        address, token, serviceQueue_, lastNs_, lastId_, clock_, [this] { tellWindow(); },
        [this](std::string message) {
          QMetaObject::invokeMethod(
              this, [this, m = QString::fromStdString(message)] { emit refused(m); },
              Qt::QueuedConnection);
        });
    return;
  }
  port_.open(settings);
  reader_.start(
      port_, buffer_, [this] { tellWindow(); }, kTellGap);
}

void FrameSource::close() {
  // Disconnect keeps showing what the service counted last.
  if (service_)
    if (const std::optional<ServiceStatus> s = service_->status()) closedCounters_ = s->counters;
  service_.reset(); // the connection's thread ends before its socket goes
  reader_.stop();   // the thread ends before the descriptor goes
  port_.close();
}

bool FrameSource::isOpen() const {
  return kind_ == Kind::Service ? service_ != nullptr : port_.isOpen();
}

FrameQueue& FrameSource::queue() {
  return kind_ == Kind::Service ? serviceQueue_ : reader_.queue();
}

void FrameSource::noticeTaken() {
  if (kind_ == Kind::Service) {
    if (service_) service_->noticeTaken();
  } else {
    reader_.noticeTaken();
  }
}

bool FrameSource::hungUp() const {
  return kind_ == Kind::Service ? service_ && service_->hungUp() : reader_.hungUp();
}

std::optional<ServiceStatus> FrameSource::serviceStatus() const {
  if (kind_ != Kind::Service || !service_) return std::nullopt;
  return service_->status();
}

LineCounters FrameSource::counters() const {
  if (kind_ != Kind::Service) return reader_.counters();
  if (!service_) return closedCounters_;
  // The service's own count, since it started.
  const std::optional<ServiceStatus> s = serviceStatus();
  return s ? s->counters : LineCounters{};
}

std::optional<LocalTime> FrameSource::serviceDeviceLostAt() const {
  if (kind_ != Kind::Service || !service_) return std::nullopt;
  return service_->deviceLostAt();
}

bool FrameSource::serviceRecords() const {
  const std::optional<ServiceStatus> s = serviceStatus();
  return s && s->recording && !s->recordingError;
}

void FrameSource::resetCounters() {
  closedCounters_ = {};
  reader_.resetCounters();
  reader_.queue().resetDropped();
  serviceQueue_.resetDropped();
}

void FrameSource::countReconnect() {
  reader_.countReconnect();
}

QString FrameSource::clockText() const {
  if (kind_ != Kind::Service) return ClockStatusText(reader_.clockSent());
  // The service runs the discipline: its state word, the node's offset and its tick.
  const std::optional<ServiceStatus> s = serviceStatus();
  // Without its device the service holds no reference, whatever it last said of the clock.
  if (!s || !s->connected || s->clockState.empty() || s->clockState == "no reference")
    return QStringLiteral("Clock: no reference");
  QString text = QStringLiteral("Clock: %1").arg(QString::fromStdString(s->clockState));
  if (s->offsetNs) {
    const double ms = static_cast<double>(*s->offsetNs) / 1e6;
    QString amount = QString::number(std::abs(ms), 'f', 1);
    if (amount != QLatin1String("0.0")) amount.prepend(ms < 0 ? QChar(0x2212) : QChar(u'+'));
    text += QStringLiteral(", %1 ms").arg(amount);
  }
  if (s->tickNs) text += QStringLiteral(", tick %1").arg(*s->tickNs);
  return text;
}

DisciplineState FrameSource::disciplineState() const {
  if (!isOpen()) return DisciplineState::NotRunning;
  if (kind_ == Kind::Service) {
    const std::optional<ServiceStatus> s = serviceStatus();
    if (!s || !s->connected || s->clockState.empty() || s->clockState == "no reference")
      return DisciplineState::NoReference;
    // Its word stands: offsets from before a reconnection may look in step, the node is not yet.
    if (s->clockState == "settling") return DisciplineState::Settling;
    return s->clockState == "in step" ? DisciplineState::InStep : DisciplineState::HasReference;
  }
  return reader_.discipline().PrevDTSS != 0 ? DisciplineState::HasReference
                                            : DisciplineState::NoReference;
}

void FrameSource::send(std::span<const std::uint8_t> frame) {
  if (kind_ != Kind::Service) {
    reader_.write(frame);
    return;
  }
  // The service writes it after its own answers; a refusal comes back as refused().
  if (service_) service_->client().send(frame);
}

void FrameSource::setClock() {
  if (kind_ == Kind::Service) {
    if (service_) service_->client().setClock();
    return;
  }
  // On the port's thread, so that no adjustment worked out from an earlier report follows it.
  reader_.setClock();
}

} // namespace motlin
