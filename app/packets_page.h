#pragma once
// The Packets page: the option bar (Roll output, the memory dump address, size and button,
// Export), the packet grid with its Copy Line menu, and the text log the decoders write to.

#include "app/packet_log.h"
#include "app/table_model.h"
#include "store/vell_buf_dataset.h"

#include <QWidget>

#include <memory>

class QAction;
class QCheckBox;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QSplitter;
class QTableView;

namespace motlin {

class PacketsPage final : public QWidget {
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
  QTableView* dbgPackets = nullptr;
  QMenu* ppmPacketsGrid = nullptr;
  QPlainTextEdit* mmoTextRcv = nullptr;
  TableModel* dsPackets = nullptr;

  [[nodiscard]] Memo& memo() { return *memo_; }
  // Writes the current packet's decoding to the text log, read from its header down.
  void showCurrentPacket();
  // The address as typed, completed: "0x" and four upper-case hexadecimal digits.
  void completeDumpAddress();
  // The address typed, or an error for one that is not four hexadecimal digits.
  [[nodiscard]] std::uint16_t dumpAddress() const;
  // Lets go of the table before it goes (the page may outlive it).
  void detach();

protected:
  // Only hexadecimal digits and Backspace are typed into the address.
  bool eventFilter(QObject* watched, QEvent* e) override;

private:
  TVellBufDataset& packets_;
  std::unique_ptr<PlainTextMemo> memo_;
};

} // namespace motlin
