#include "app/path_text.h"

#include <QFile>

namespace motlin {

namespace {

// The length of the well-formed UTF-8 sequence at the start of `s` (no overlong forms, no
// surrogates, nothing above U+10FFFF); 0 when there is none.
std::size_t sequenceLength(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0; // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;  // overlong
    if (c == 0xF4 && b(1) >= 0x90) return 0; // above U+10FFFF
    return 4;
  }
  return 0;
}

} // namespace

QString PathText(std::string_view bytes) {
  QString out;
  out.reserve(static_cast<qsizetype>(bytes.size()));
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t run = 0;
    for (std::size_t n; i + run < bytes.size() && (n = sequenceLength(bytes.substr(i + run))) > 0;)
      run += n;
    if (run > 0) {
      out += QString::fromUtf8(bytes.data() + i, static_cast<qsizetype>(run));
      i += run;
      continue;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    const auto c = static_cast<unsigned char>(bytes[i++]);
    out += QLatin1String("\\x");
    out += QLatin1Char(kHex[c >> 4]);
    out += QLatin1Char(kHex[c & 15]);
  }
  return out;
}

std::string LocalPath(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

} // namespace motlin
