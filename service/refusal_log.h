#pragma once
// The log of connections turned away. A flood of them (from one address or from thousands) must
// neither fill the journal nor the service's memory: each kind of refusal gets at most one line a
// second, which says how many went unsaid before it, and an address that was named in the last
// minute is not named again; the addresses are kept in a table of bounded size.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <unordered_map>

namespace motlin {

enum class Refusal { NotAuthorised, TooManyClients, Idle, TooSlow, BadLines };

class RefusalLog {
public:
  using Clock = std::chrono::steady_clock;
  using Sink = std::function<void(int priority, const std::string& line)>;
  static constexpr std::size_t kMaxAddresses = 4096;

  // Lines go to the service's log unless a sink is given.
  explicit RefusalLog(Sink sink = {});

  // One refusal: `text` is its line; `address` (a TCP client's, or empty) is the one it names.
  void refuse(Refusal kind, const std::string& text, const std::string& address = {},
              Clock::time_point now = Clock::now());

  [[nodiscard]] std::size_t addresses() const { return byAddress_.size(); }
  [[nodiscard]] bool remembers(const std::string& address) const {
    return byAddress_.count(address) != 0;
  }

private:
  struct Kind {
    Clock::time_point lastLine{};
    bool said = false;
    std::uint64_t unsaid = 0;
  };
  struct Address {
    Clock::time_point lastNamed{};
    bool named = false;
    std::list<std::string>::iterator lru;
  };
  // True when the address may be named now; remembers it as the most recently refused.
  bool mayName(const std::string& address, Clock::time_point now);

  Sink sink_;
  std::array<Kind, 5> kinds_{};
  std::unordered_map<std::string, Address> byAddress_;
  std::list<std::string> lru_; // least recently refused first
};

} // namespace motlin
