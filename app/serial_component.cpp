#include "app/serial_component.h"

namespace motlin {

void SerialComponent::open() {
  close();
  port_.open(settings);
  notifier_ = std::make_unique<QSocketNotifier>(port_.fd(), QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &SerialComponent::dataReceived);
}

void SerialComponent::close() {
  notifier_.reset(); // stop the notification before the descriptor goes
  port_.close();
}

} // namespace motlin
