#pragma once
// The Packets page: the option bar (Roll output, the memory dump address, size and button,
// Export), the packet filter, the packet grid with its Copy Line menu, and the text log the
// decoders write to.

#include "app/coverage_line.h"
#include "app/packet_log.h"
#include "app/table_model.h"
#include "app/time_format.h"
#include "app/window_page.h"
#include "store/vell_buf_dataset.h"

#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QSplitter;
class QTableView;

namespace motlin {

class PacketsPage final : public QWidget, public WindowPage {
  Q_OBJECT
public:
  // The dump and export buttons follow `dump` and `exportCsv`; the grid's menu holds `copyLine`.
  PacketsPage(TVellBufDataset& packets, QAction* dump, QAction* exportCsv, QAction* copyLine,
              QWidget* parent);
  ~PacketsPage() override;

  QWidget* pnlPacketListOptions = nullptr;
  QCheckBox* cbRollPacketList = nullptr;
  QLineEdit* mkeDumpAddress = nullptr;
  QSpinBox* speDumpSize = nullptr;
  QPushButton *btnPacketDump = nullptr, *btnPacketExport = nullptr;
  QSplitter* splPackets = nullptr;
  // The filter: the grid shows only the packets whose text log has a line containing its text.
  QWidget* pnlPacketFilter = nullptr;
  QLineEdit* edtPacketFilter = nullptr;
  QLabel* lblPacketFilterCount = nullptr; // "N of M packets" while a filter is set
  // Above the grid, while the other pages cover more packets than it holds.
  CoverageLine* lblGridCoverage = nullptr;
  QTableView* dbgPackets = nullptr;
  QMenu* ppmPacketsGrid = nullptr;
  // Above the text log: which packet it shows ("Packet 3930 · 16-12-26 13:52:18.098 · 50 bytes").
  QLabel* lblPacketCaption = nullptr;
  QPlainTextEdit* mmoTextRcv = nullptr;
  TableModel* dsPackets = nullptr;
  GridBinding* bindPackets = nullptr;

  [[nodiscard]] Memo& memo() { return *memo_; }
  // Writes the current packet's decoding to the text log, read from its header down.
  void showCurrentPacket();
  // The address as typed, completed: "0x" and four upper-case hexadecimal digits.
  void completeDumpAddress();
  // The address typed, or an error for one that is not four hexadecimal digits.
  [[nodiscard]] std::uint16_t dumpAddress() const;
  // Lets go of the table before it goes (the page may outlive it).
  void detach() override;
  // As a page of the window (packets_page_wiring.cpp): its splitter and columns, and Show packets.
  QWidget* widget() override { return this; }
  void saveSettings(QVariantHash& to) const override;
  void restoreSettings(QVariantHash& from) override;
  bool take(const PageRequest& request) override;
  // The grid's handlers (packets_page_wiring.cpp): Up, Down, Home and End decode the row moved
  // to; a right click first makes the row under the pointer current; Copy Line puts the
  // selected rows on the clipboard; rows loaded at once are laid out before the current is shown.
  void gridKeyUp(int key);
  void gridContextPopup(const QPoint& pos);
  void copyLine();
  void revealLoaded();
  // Puts the keyboard in the filter field, its text selected.
  void focusFilter();
  // Puts the keyboard in the text log, where its lines can be selected and copied.
  void focusTextLog();

  // The selected packets (the current one when none is) in the Copy Line form: Id, Length, Cmd,
  // Command Name and Data Hex separated by tabs, one line each.
  [[nodiscard]] QString copyLines() const;
  // Makes the packet with this Id current (clearing a filter that hides it), shows it and
  // decodes it; false when no row has that Id.
  bool goToPacket(std::int64_t id);

  // Widens Command Name to the longest name of `commands` ("CC2480 Receive data indication" is
  // not cut), unless it is wider already.
  void fitCommandNames(const TVellBufDataset& commands);

  void setTimeFormat(TimeFormat f);
  [[nodiscard]] TimeFormat timeFormat() const { return timeText_.format(); }
  [[nodiscard]] const PacketTimeText& timeText() const { return timeText_; }
  // New, Open and Clean: the capture's first packet is the next to come; the log is empty.
  void captureRestarted();
  // The filter's clear button: its icon is looked up in the icon theme, which costs more than the
  // rest of the page, so the window adds it after its first paint (or at the first text typed).
  void addFilterClearButton();

protected:
  // Only hexadecimal digits and Backspace are typed into the address.
  bool eventFilter(QObject* watched, QEvent* e) override;

private:
  void filterChanged(const QString& text);
  void showFilterCounts();
  [[nodiscard]] std::optional<std::size_t> findId(std::int64_t id) const;
  // Shows the grid's current row in the middle of the grid.
  void revealCurrent();
  void showCaption();
  // The grid's highlighted row is now `row` (-1: none): decodes it unless the log shows it.
  void followCurrent(int row);

  TVellBufDataset& packets_;
  PacketTimeText timeText_;
  std::int64_t captionId_ = -1; // the packet the text log shows; -1: none
  QTimer countsTick_;           // the count label changes a few times a second at most
  std::unique_ptr<PlainTextMemo> memo_;
};

// Built with the window (with its actions), never late: the list's entry has no `make`.
[[nodiscard]] PageRecipe PacketsPageRecipe();

} // namespace motlin
