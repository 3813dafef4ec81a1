#include "app/serial_component.h"

namespace motlin {

void SerialComponent::open() {
  close();
  port_.open(settings);
  reader_.start(port_, buffer_, [this] {
    // On the reading thread: the signal is delivered on the window's.
    QMetaObject::invokeMethod(
        this, [this] { emit dataReceived(); }, Qt::QueuedConnection);
  });
}

void SerialComponent::close() {
  reader_.stop(); // the thread ends before the descriptor goes
  port_.close();
}

} // namespace motlin
