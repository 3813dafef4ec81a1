/*
 * Turns a packet row's time into text in one of four formats, keeping the first packet's time as
 * the reference for the elapsed form. Inserts and resets in the table take that reference from row
 * 0, until a removal at the front freezes it; captureRestarted() starts over. text() reads the
 * table's active row, so row pos must be active when it is called.
 */
#include "app/time_format.h"

#include "capture/packet_table.h"

#include <QDateTime>

#include <cstdlib>

namespace motlin {

namespace {

struct Named {
  TimeFormat format;
  const char* name;
};
constexpr Named kNames[] = {{TimeFormat::Captured, "captured"},
                            {TimeFormat::Iso, "iso"},
                            {TimeFormat::SinceFirst, "since-first"},
                            {TimeFormat::SincePrevious, "since-previous"}};

std::int64_t stampMs(const TVellBufDataset& packets) {
  return packets.fieldByName("TimeStamp").asInt64();
}

} // namespace

QString TimeFormatName(TimeFormat f) {
  for (const Named& n : kNames)
    if (n.format == f) return QString::fromLatin1(n.name);
  return QString::fromLatin1(kNames[0].name);
}

std::optional<TimeFormat> TimeFormatFromName(const QString& name) {
  for (const Named& n : kNames)
    if (name == QLatin1String(n.name)) return n.format;
  return std::nullopt;
}

// The sign is written apart because integer division would lose it: -250 gives a = 250, then "-",
// 0 and "250", so "-0.250".
QString SecondsText(std::int64_t ms) {
  const std::int64_t a = ms < 0 ? -ms : ms;
  return QStringLiteral("%1%2.%3")
      .arg(ms < 0 ? QStringLiteral("-") : QString())
      .arg(a / 1000)
      .arg(static_cast<int>(a % 1000), 3, 10, QLatin1Char('0'));
}

PacketTimeText::PacketTimeText(TVellBufDataset& packets) : packets_(packets) {
  packets_.addObserver(this);
  takeFirst();
}

PacketTimeText::~PacketTimeText() {
  detach();
}

// The flag lets the destructor run after an explicit detach() without touching a table that may be
// gone.
void PacketTimeText::detach() {
  if (attached_) packets_.removeObserver(this);
  attached_ = false;
}

void PacketTimeText::captureRestarted() {
  // whole_ must be true again before takeFirst(), which otherwise returns at once.
  firstMs_.reset();
  whole_ = true;
  takeFirst();
}

void PacketTimeText::takeFirst() {
  if (!attached_ || !whole_ || !packets_.active() || packets_.isEmpty()) return;
  ActiveRowScope first(packets_, 0);
  if (!packets_.fieldByName("TimeStampUnix").isNull()) firstMs_ = stampMs(packets_);
}

void PacketTimeText::rowsInserted(std::size_t, std::size_t) {
  takeFirst();
}

void PacketTimeText::rowsRemoved(std::size_t pos, std::size_t) {
  // The cap drops the oldest packet: the reference stays the one it had.
  if (pos == 0 && firstMs_) whole_ = false;
}

void PacketTimeText::tableReset() {
  takeFirst();
}

QString PacketTimeText::text(const TVellBufDataset& packets, std::size_t pos) const {
  if (packets.fieldByName("TimeStampUnix").isNull()) return {};
  const std::int64_t ms = stampMs(packets);
  switch (format_) {
  case TimeFormat::Captured:
    break;
  case TimeFormat::Iso:
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
  case TimeFormat::SinceFirst:
    return firstMs_ ? SecondsText(ms - *firstMs_) : QString();
  case TimeFormat::SincePrevious: {
    // Row 0 reads "0.000" only while it is still the capture's first packet.
    if (pos == 0) return whole_ ? SecondsText(0) : QString();
    // ms was read before this moves the active row; stampMs() below now reads the predecessor, so
    // 1500 after 1250 gives "0.250".
    ActiveRowScope previous(packets, pos - 1);
    return SecondsText(ms - stampMs(packets));
  }
  }
  return QString::fromStdString(packets.fieldByName("TimeStamp").displayText());
}

} // namespace motlin
