/*
 * Normalises the typed text once, then gives each node a (rank, digits) key in a single pass and
 * keeps the smallest.
 */
#include "app/map_search.h"

#include <utility>

namespace motlin {

std::uint64_t FindNode(const QString& text, const std::vector<SearchedNode>& nodes) {
  QString t = text.trimmed().remove(QLatin1Char(' ')).toUpper();
  if (t.startsWith(QLatin1String("0X"))) t = t.mid(2);
  if (t.isEmpty() || t.size() > 16) return 0;
  for (const QChar c : t)
    if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
          (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
      return 0;
  // Short enough for an address: the same four digits its label shows.
  const QString asAddress = t.size() <= 4 ? t.rightJustified(4, QLatin1Char('0')) : QString();
  std::uint64_t best = 0;
  // Rank 3 means no match: the comparison below is strict, so a node left at {3, empty} never wins
  // and the result stays 0.
  std::pair<int, QString> bestKey{3, {}};
  for (const SearchedNode& n : nodes) {
    if (!n.uid) continue;
    const QString address = n.address.mid(2).toUpper();
    const QString device = n.device.toUpper();
    std::pair<int, QString> key{3, {}};
    if (!asAddress.isEmpty() && address == asAddress)
      key = {0, address};
    else if (device == t)
      key = {0, device};
    else if (!asAddress.isEmpty() && !address.isEmpty() && address.startsWith(t))
      key = {1, address};
    else if (!device.isEmpty() && device.startsWith(t))
      key = {2, device};
    // Equal ranks are settled by the digits, so for "9E" the address 9E01 beats 9E10; on a full
    // tie the earlier node stays.
    if (key < bestKey) {
      bestKey = key;
      best = n.uid;
    }
  }
  return best;
}

} // namespace motlin
