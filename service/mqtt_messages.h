/*
 * Keeps the whole topic scheme in one class, so that whoever publishes and whoever announces a
 * topic can get the same string from it. A prefix "p" and gateway "g" give "p/g/line" for the line
 * counters.
 */
#pragma once
// The topics motlind publishes under PREFIX/G.

#include <cstdint>
#include <string>

namespace motlin {

class MqttTopics {
public:
  MqttTopics(std::string prefix, std::string gateway);

  [[nodiscard]] const std::string& gateway() const { return gateway_; }
  [[nodiscard]] std::string clientId() const { return "motlind-" + gateway_; }
  [[nodiscard]] std::string availability() const { return base_ + "availability"; }
  [[nodiscard]] std::string node(std::uint64_t device) const;
  [[nodiscard]] std::string nodeAvailability(std::uint64_t device) const;
  [[nodiscard]] std::string nodeLastSeen(std::uint64_t device) const;
  [[nodiscard]] std::string clockState() const { return base_ + "clock/state"; }
  [[nodiscard]] std::string clockInterval() const { return base_ + "clock/interval"; }
  [[nodiscard]] std::string line() const { return base_ + "line"; }
  [[nodiscard]] std::string device() const { return base_ + "device"; }

  struct Message {
    std::string topic;
    std::string payload;
  };

private:
  // Members are initialized in this order: base_ is built from the other two, so it has to stay
  // last.
  std::string prefix_, gateway_, base_;
};

} // namespace motlin
