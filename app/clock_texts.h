#pragma once
// How the Synchronisation page writes its numbers: exact integers, µs with three decimals,
// devices and network addresses in upper-case hex.

#include "survey/json_text.h"

#include <QString>

#include <cmath>
#include <cstdint>
#include <string>

namespace motlin {

inline const QString kMicro = QString::fromUtf8("\xC2\xB5s");

inline QString intText(Int128 v) {
  std::string s;
  AppendJsonInt(s, v);
  return QString::fromStdString(s);
}

inline QString numberText(double v, int decimals = 0) {
  if (std::isnan(v)) return QString();
  return QString::number(v, 'f', decimals);
}

// Nanoseconds as µs with three decimals, exactly.
inline QString usText(Int128 ns) {
  const bool negative = ns < 0;
  const Int128 a = negative ? -ns : ns;
  return (negative ? QStringLiteral("-") : QString()) + intText(a / 1000) + QLatin1Char('.') +
         QStringLiteral("%1").arg(static_cast<int>(a % 1000), 3, 10, QLatin1Char('0'));
}

inline QString deviceText(std::uint64_t device) {
  return QStringLiteral("%1").arg(device, 16, 16, QLatin1Char('0')).toUpper();
}

inline QString addressText(std::int32_t a) {
  return QStringLiteral("0x") +
         QStringLiteral("%1").arg(static_cast<unsigned>(a), 4, 16, QLatin1Char('0')).toUpper();
}

} // namespace motlin
