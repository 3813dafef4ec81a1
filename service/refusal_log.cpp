/*
 * Decides whether a refused connection gets its own line or is only counted, by one limit per kind
 * and one per address. Addresses sit in a map whose entries point into a list, so moving or
 * dropping one needs no search.
 */
#include "service/refusal_log.h"

#include "service/service_log.h"

namespace motlin {

RefusalLog::RefusalLog(Sink sink) : sink_(std::move(sink)) {
  if (!sink_) sink_ = [](int priority, const std::string& line) { ServiceLog(priority, line); };
}

bool RefusalLog::mayName(const std::string& address, Clock::time_point now) {
  auto found = byAddress_.find(address);
  if (found == byAddress_.end()) {
    if (byAddress_.size() >= kMaxAddresses) {
      byAddress_.erase(lru_.front());
      lru_.pop_front();
    }
    found = byAddress_.emplace(address, Address{}).first;
    found->second.lru = lru_.insert(lru_.end(), address);
  } else {
    lru_.splice(lru_.end(), lru_, found->second.lru);
  }
  const Address& a = found->second;
  return !a.named || now - a.lastNamed >= std::chrono::minutes(1);
}

void RefusalLog::refuse(Refusal kind, const std::string& text, const std::string& address,
                        Clock::time_point now) {
  Kind& k = kinds_[static_cast<std::size_t>(kind)];
  const bool kindDue = !k.said || now - k.lastLine >= std::chrono::seconds(1);
  // Asked even when the kind is not due, so an unsaid refusal still counts as its address's
  // latest.
  const bool addressDue = address.empty() || mayName(address, now);
  if (!kindDue || !addressDue) {
    ++k.unsaid;
    return;
  }
  std::string line = text;
  // Of 500 refusals within a second the first is written; the next line due adds "499 more".
  if (k.unsaid > 0) line += " (" + std::to_string(k.unsaid) + " more since the last line)";
  sink_(4, line);
  k.said = true;
  k.lastLine = now;
  k.unsaid = 0;
  if (!address.empty()) {
    Address& a = byAddress_.at(address);
    a.named = true;
    a.lastNamed = now;
  }
}

} // namespace motlin
