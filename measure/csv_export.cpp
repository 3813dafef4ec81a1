/*
 * Turns three tables into CSV text on a stream or in a file. The Write functions look up their
 * fields once and give writeTable a lambda that formats the current row; writeTable moves the
 * cursor, so the same field references yield new values after each step. The Export functions run
 * them inside exportFile, which commits the file only after the whole table is written. Floats end
 * in FloatToStr, which builds its notation from a rounded scientific form.
 */
#include "measure/csv_export.h"

#include "capture/local_clock.h"
#include "capture/packet_table.h"
#include "store/safe_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace motlin {

namespace {

void appendInt(std::string& buf, const TVellField& f) {
  // A null adds nothing, so an unquoted cell stays empty between its commas and a quoted one
  // becomes a bare pair of quotes.
  if (f.isNull()) return;
  char tmp[24];
  const auto r = std::to_chars(tmp, tmp + sizeof tmp, f.asInt64());
  buf.append(tmp, r.ptr);
}

void appendFloat(std::string& buf, const TVellField& f) {
  if (f.isNull()) return;
  buf += FloatToStr(f.asDouble());
}

void appendText(std::string& buf, const TVellField& f) {
  buf += f.asStringView();
}

template <class Append> void quoted(std::string& buf, const TVellField& f, Append&& append) {
  buf.push_back('"');
  append(buf, f);
  buf.push_back('"');
}

// Walks the table from its first row to its last, gathering lines into pieces.
template <class Line>
void writeTable(Stream& out, TVellBufDataset& table, const char* header, std::size_t pieceSize,
                Line&& line) {
  ControlsDisabler suspended(table);
  std::string buf;
  buf.reserve(std::min(pieceSize, kCsvPieceSize) + 512);
  buf = header;
  table.First();
  while (!table.eof()) {
    buf.push_back('\n');
    line(buf);
    // Checked only after a complete row, so a piece never splits one; a pieceSize of 1 sends the
    // header with the first row, then one row at a time.
    if (buf.size() >= pieceSize) {
      out.writeBuffer(buf);
      buf.clear();
    }
    table.Next();
  }
  // Sends the remainder, which for an empty table is the header alone. Nothing is left when the
  // last row filled a piece.
  if (!buf.empty()) out.writeBuffer(buf);
}

template <class Write>
void exportFile(const std::string& path, TVellBufDataset& table, Write&& write) {
  SafeFileWriter file(path);
  write(file.stream(), table, kCsvPieceSize);
  file.commit();
}

} // namespace

std::string FloatToStr(double value) {
  // NaN and infinity must leave here, because their printf text has no exponent for the parsing
  // below to find.
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  // Also catches negative zero, which would otherwise come out as -0.
  if (value == 0) return "0";
  // 15 significant digits, rounded once: "-d.ddddddddddddddde-XX".
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.14e", value);
  const char* p = buf;
  std::string out;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  std::string digits;
  for (; *p && *p != 'e'; ++p)
    if (*p != '.') digits.push_back(*p);
  const int exp = std::atoi(p + 1);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int n = static_cast<int>(digits.size());
  // The exponent is taken after rounding, so 999999999999999.9 has become 1.00000000000000e+15 and
  // comes out as 1E15.
  if (exp >= -5 && exp < 15) {
    if (exp >= 0) {
      // 1234.5 gives digits 12345 and exponent 3: four digits, the point, then 5. For 1200 the
      // digits are just 12 and the loop restores the two stripped zeros.
      for (int i = 0; i <= exp; ++i)
        out.push_back(i < n ? digits[static_cast<std::size_t>(i)] : '0');
      if (n > exp + 1) {
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(exp + 1));
      }
    } else {
      // 0.00012 gives digits 12 and exponent -4, so three zeros go between the point and the
      // digits.
      out += "0.";
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out += digits;
    }
  } else {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('E');
    out += std::to_string(exp);
  }
  return out;
}

void WritePacketsCsv(Stream& out, TVellBufDataset& t, std::size_t pieceSize) {
  const TVellField& id = t.fieldByName("Id");
  const TVellField& stamp = t.fieldByName("TimeStamp");
  const TVellField& length = t.fieldByName("Length");
  const TVellField& cmdHex = t.fieldByName("cmdHex");
  const TVellField& cmdName = t.fieldByName("cmdName");
  const TVellField& dataHex = t.fieldByName("DataHex");
  // The cells must follow the column order of kPacketsCsvHeader, since only position ties a value
  // to its heading.
  writeTable(out, t, kPacketsCsvHeader, pieceSize, [&](std::string& buf) {
    appendInt(buf, id);
    buf.push_back(',');
    quoted(buf, stamp, [](std::string& b, const TVellField& f) {
      if (!f.isNull()) b += FormatPacketTimeStampCsv(wholeSeconds(f.asInt64()));
    });
    buf.push_back(',');
    appendInt(buf, length);
    buf.push_back(',');
    quoted(buf, cmdHex, appendText);
    buf.push_back(',');
    quoted(buf, cmdName, appendText);
    buf.push_back(',');
    quoted(buf, dataHex, appendText);
  });
}

void WriteSensorsCsv(Stream& out, TVellBufDataset& t, std::size_t pieceSize) {
  const TVellField& id = t.fieldByName("Id");
  const TVellField& device = t.fieldByName("DeviceHex");
  const TVellField* values[] = {&t.fieldByName("TempTime"), &t.fieldByName("TempValue"),
                                &t.fieldByName("VoltTime"), &t.fieldByName("VoltValue"),
                                &t.fieldByName("LumTime"),  &t.fieldByName("LumValue")};
  writeTable(out, t, kSensorsCsvHeader, pieceSize, [&](std::string& buf) {
    appendInt(buf, id);
    buf.push_back(',');
    quoted(buf, device, appendText);
    for (const TVellField* f : values) {
      buf.push_back(',');
      quoted(buf, *f, appendFloat);
    }
  });
}

void WritePTPTimingCsv(Stream& out, TVellBufDataset& t, std::size_t pieceSize) {
  const TVellField& id = t.fieldByName("Id");
  const TVellField& device = t.fieldByName("DeviceHex");
  const TVellField& time = t.fieldByName("PTPTime");
  const TVellField& delay = t.fieldByName("DelayToMaster");
  const TVellField& adjust = t.fieldByName("LastAdjust");
  writeTable(out, t, kPTPTimingCsvHeader, pieceSize, [&](std::string& buf) {
    appendInt(buf, id);
    buf.push_back(',');
    quoted(buf, device, appendText);
    buf.push_back(',');
    quoted(buf, time, appendFloat);
    buf.push_back(',');
    // Delay and adjustment are unquoted, so a null leaves nothing after the comma, while a null
    // time gives an empty pair of quotes.
    appendFloat(buf, delay);
    buf.push_back(',');
    appendInt(buf, adjust);
  });
}

void ExportPacketsCsv(const std::string& path, TVellBufDataset& t) {
  exportFile(path, t,
             [](Stream& s, TVellBufDataset& d, std::size_t n) { WritePacketsCsv(s, d, n); });
}

void ExportSensorsCsv(const std::string& path, TVellBufDataset& t) {
  exportFile(path, t,
             [](Stream& s, TVellBufDataset& d, std::size_t n) { WriteSensorsCsv(s, d, n); });
}

void ExportPTPTimingCsv(const std::string& path, TVellBufDataset& t) {
  exportFile(path, t,
             [](Stream& s, TVellBufDataset& d, std::size_t n) { WritePTPTimingCsv(s, d, n); });
}

} // namespace motlin
