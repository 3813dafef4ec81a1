#pragma once
// The topics motlind publishes under PREFIX/G, and the Home Assistant discovery messages that
// describe them.

#include <cstdint>
#include <string>
#include <vector>

namespace motlin {

class MqttTopics {
public:
  MqttTopics(std::string prefix, std::string gateway, std::string discoveryPrefix);

  [[nodiscard]] const std::string& gateway() const { return gateway_; }
  [[nodiscard]] std::string clientId() const { return "motlind-" + gateway_; }
  [[nodiscard]] std::string availability() const { return base_ + "availability"; }
  [[nodiscard]] std::string node(std::uint64_t device) const;
  [[nodiscard]] std::string nodeAvailability(std::uint64_t device) const;
  [[nodiscard]] std::string clockState() const { return base_ + "clock/state"; }
  [[nodiscard]] std::string clockInterval() const { return base_ + "clock/interval"; }
  [[nodiscard]] std::string line() const { return base_ + "line"; }

  [[nodiscard]] bool discovery() const { return !discovery_.empty(); }
  struct Message {
    std::string topic;
    std::string payload;
  };
  // A node's three sensors: temperature, voltage, luminance.
  [[nodiscard]] std::vector<Message> nodeDiscovery(std::uint64_t device) const;
  // The gateway's clock state.
  [[nodiscard]] Message gatewayDiscovery() const;

private:
  std::string prefix_, gateway_, discovery_, base_;
};

} // namespace motlin
