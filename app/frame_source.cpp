#include "app/frame_source.h"

#include "app/status_fields.h"
#include "store/errors.h"

namespace motlin {

// The service kind's connection; defined with the service client.
class ServiceConnection {};

FrameSource::FrameSource(const LocalClock& clock, std::string& buffer, QObject* parent)
    : QObject(parent), buffer_(buffer), reader_(clock) {}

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
  port_.open(settings);
  reader_.start(port_, buffer_, [this] { tellWindow(); });
}

void FrameSource::close() {
  reader_.stop(); // the thread ends before the descriptor goes
  port_.close();
}

bool FrameSource::isOpen() const {
  return port_.isOpen();
}

FrameQueue& FrameSource::queue() {
  return reader_.queue();
}

void FrameSource::noticeTaken() {
  reader_.noticeTaken();
}

bool FrameSource::hungUp() const {
  return reader_.hungUp();
}

LineCounters FrameSource::counters() const {
  return reader_.counters();
}

void FrameSource::resetCounters() {
  reader_.resetCounters();
  reader_.queue().resetDropped();
}

void FrameSource::countReconnect() {
  reader_.countReconnect();
}

QString FrameSource::clockText() const {
  return ClockStatusText(reader_.clockSent());
}

DisciplineState FrameSource::disciplineState() const {
  if (!isOpen()) return DisciplineState::NotRunning;
  return reader_.discipline().PrevDTSS != 0 ? DisciplineState::HasReference
                                            : DisciplineState::NoReference;
}

void FrameSource::send(std::span<const std::uint8_t> frame) {
  reader_.write(frame);
}

void FrameSource::setClock() {
  // On the port's thread, so that no adjustment worked out from an earlier report follows it.
  reader_.setClock();
}

} // namespace motlin
