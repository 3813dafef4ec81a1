#pragma once
// How the packet grid and the text log's caption show a packet's time: as captured (the
// default, "16-12-26 13:52:18.098"), ISO ("2026-12-16T13:52:18.098"), seconds since the first
// packet of the capture, or seconds since the packet before it. CSV export and capture files keep
// their own forms.

#include "store/vell_buf_dataset.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace motlin {

enum class TimeFormat { Captured, Iso, SinceFirst, SincePrevious };

// The settings' names of the formats ("captured", "iso", "since-first", "since-previous").
[[nodiscard]] QString TimeFormatName(TimeFormat f);
[[nodiscard]] std::optional<TimeFormat> TimeFormatFromName(const QString& name);

// Seconds with three decimals, "12.345", "-0.250".
[[nodiscard]] QString SecondsText(std::int64_t ms);

// The capture's time reference and the text of a packet row's time. The first packet's time is
// taken when it arrives and kept when the row cap later drops that packet; captureRestarted()
// (New, Open, Clean) forgets it.
class PacketTimeText final : public TableObserver {
public:
  explicit PacketTimeText(TVellBufDataset& packets);
  ~PacketTimeText() override;
  PacketTimeText(const PacketTimeText&) = delete;
  PacketTimeText& operator=(const PacketTimeText&) = delete;

  void setFormat(TimeFormat f) { format_ = f; }
  [[nodiscard]] TimeFormat format() const { return format_; }
  void captureRestarted();
  // Lets go of the table before it goes (the window's pages outlive its tables).
  void detach();
  [[nodiscard]] std::optional<std::int64_t> firstPacketMs() const { return firstMs_; }

  // The time of the table's active row; with SincePrevious a row whose predecessor has left the
  // table shows nothing.
  [[nodiscard]] QString text(const TVellBufDataset& packets, std::size_t pos) const;

private:
  void rowsInserted(std::size_t pos, std::size_t count) override;
  void rowsRemoved(std::size_t pos, std::size_t count) override;
  void tableReset() override;
  void takeFirst();

  TVellBufDataset& packets_;
  TimeFormat format_ = TimeFormat::Captured;
  std::optional<std::int64_t> firstMs_;
  // Until a row leaves the front, the table's first row is the capture's first packet (a load
  // puts its rows in Id order after appending them).
  bool whole_ = true;
  bool attached_ = true;
};

} // namespace motlin
