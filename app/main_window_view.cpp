// The View menu's handlers: switching pages from any control, the text log, Go to packet and the
// time format; and the captures named on the command line.

#include "app/error_report.h"
#include "app/main_window.h"
#include "app/open_recording.h"
#include "app/path_text.h"

#include <QAction>
#include <QActionGroup>
#include <QInputDialog>
#include <QMenu>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>

#include <limits>

namespace motlin {

// Builds the actions of the View menu and runs what they trigger. Each action goes through Guarded
// to a handler that works on PageControl1 or pgPackets, so buildViewActions has to run before a
// shortcut, the packet prompt or a time format check mark can work. Page entries added by
// addPageViewAction go above the page keys once those are in the menu, and at its end before that.
// The start-up methods at the bottom use the same guarding for files and recordings.
void TfrmMain::addPageViewAction(QAction* action) {
  const QList<QAction*> entries = miView->actions();
  const qsizetype next = entries.indexOf(actViewNextPage);
  // With entries A, separator, Next page the index is 2, so the new action goes before entry 1,
  // the separator, and later ones follow in call order. Not found (-1) and first place (0) have no
  // entry before them to insert at, so both append.
  if (next > 0)
    miView->insertAction(entries[next - 1], action); // before the separator above the page keys
  else
    miView->addAction(action);
}

void TfrmMain::buildViewActions() {
  auto make = [this](QAction*& slot, const char* name, const QString& caption, const QString& hint,
                     const QList<QKeySequence>& keys) {
    slot = new QAction(caption, ActionList1);
    slot->setObjectName(QString::fromLatin1(name));
    slot->setProperty("category", QStringLiteral("View"));
    slot->setToolTip(hint);
    slot->setStatusTip(hint);
    slot->setShortcuts(keys);
    // Whatever control has the keyboard, the grid included.
    slot->setShortcutContext(Qt::WindowShortcut);
    // A window shortcut needs a widget in that window that holds the action; being a child of
    // ActionList1 does not give it one.
    addAction(slot);
  };
  make(actViewNextPage, "actViewNextPage", QStringLiteral("&Next page"),
       QStringLiteral("Show the next page"),
       {QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageDown)});
  make(actViewPrevPage, "actViewPrevPage", QStringLiteral("&Previous page"),
       QStringLiteral("Show the previous page"),
       // Ctrl+Shift+Tab once: the key also reaches the shortcuts as Ctrl+Backtab, and an action
       // holding both would be an ambiguous overload that does nothing.
       {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageUp)});
  make(actViewTextLog, "actViewTextLog", QStringLiteral("Text &log"),
       QStringLiteral("Put the keyboard in the packet text log"),
       {QKeySequence(Qt::CTRL | Qt::Key_L)});
  make(actGoToPacket, "actGoToPacket", QStringLiteral("&Go to packet..."),
       QStringLiteral("Show the packet with a given Id"), {QKeySequence(Qt::CTRL | Qt::Key_G)});

  connect(actViewNextPage, &QAction::triggered, this,
          Guarded([this] { actViewNextPageExecute(); }));
  connect(actViewPrevPage, &QAction::triggered, this,
          Guarded([this] { actViewPrevPageExecute(); }));
  connect(actViewTextLog, &QAction::triggered, this, Guarded([this] { actViewTextLogExecute(); }));
  connect(actGoToPacket, &QAction::triggered, this, Guarded([this] { actGoToPacketExecute(); }));

  // Replaceable prompt used by actGoToPacketExecute. Cancel gives no value, which leaves page and
  // focus alone. The dialog works in int, so it offers 0 to 2147483647 although GoToPacket takes
  // 64 bits.
  AskPacketId = [this]() -> std::optional<std::int64_t> {
    bool ok = false;
    const int id =
        QInputDialog::getInt(this, QStringLiteral("Go to packet"), QStringLiteral("Packet Id:"), 1,
                             0, std::numeric_limits<int>::max(), 1, &ok);
    if (!ok) return std::nullopt;
    return id;
  };

  miView->addSeparator();
  miView->addAction(actViewNextPage);
  miView->addAction(actViewPrevPage);
  miView->addAction(actViewTextLog);
  miView->addAction(actGoToPacket);
  miView->addSeparator();
  miTimeFormat = miView->addMenu(QStringLiteral("&Time format"));
  miTimeFormat->setObjectName(QStringLiteral("miTimeFormat"));
  auto* group = new QActionGroup(this);
  // SetTimeFormat checks just the new entry and relies on the group to uncheck the old one.
  group->setExclusive(true);
  const struct {
    const char* name;
    const char* caption;
    TimeFormat format;
  } formats[] = {
      {"actTimeCaptured", "&Date and time (16-12-26 13:52:18.098)", TimeFormat::Captured},
      {"actTimeIso", "&ISO date and time (2026-12-16T13:52:18.098)", TimeFormat::Iso},
      {"actTimeSinceFirst", "Seconds since the &first packet", TimeFormat::SinceFirst},
      {"actTimeSincePrevious", "Seconds since the &previous packet", TimeFormat::SincePrevious},
  };
  for (const auto& f : formats) {
    QAction* a = new QAction(QString::fromUtf8(f.caption), ActionList1);
    a->setObjectName(QString::fromLatin1(f.name));
    a->setProperty("category", QStringLiteral("View"));
    a->setCheckable(true);
    // setChecked does not emit triggered, so this marks the entry without calling SetTimeFormat.
    a->setChecked(f.format == TimeFormat::Captured);
    group->addAction(a);
    miTimeFormat->addAction(a);
    // Indexed by the enum's value, which is how SetTimeFormat finds the entry to check.
    actTimeFormat[static_cast<std::size_t>(f.format)] = a;
    connect(a, &QAction::triggered, this,
            Guarded([this, format = f.format] { SetTimeFormat(format); }));
  }
}

void TfrmMain::actViewNextPageExecute() {
  const int n = PageControl1->count();
  // Wraps round: with 3 pages, page 2 leads to (2 + 1) % 3 = 0. The count is tested first because
  // % 0 is undefined.
  if (n > 0) PageControl1->setCurrentIndex((PageControl1->currentIndex() + 1) % n);
}

void TfrmMain::actViewPrevPageExecute() {
  const int n = PageControl1->count();
  // Adding n keeps the left side from going negative: from page 0 of 3, (0 + 3 - 1) % 3 = 2, where
  // -1 % 3 would give -1.
  if (n > 0) PageControl1->setCurrentIndex((PageControl1->currentIndex() + n - 1) % n);
}

void TfrmMain::actViewTextLogExecute() {
  // The page comes to the front first, since a control on a hidden page cannot take the keyboard
  // yet.
  PageControl1->setCurrentWidget(tsPackets);
  pgPackets->focusTextLog();
}

void TfrmMain::actGoToPacketExecute() {
  const std::optional<std::int64_t> id = AskPacketId();
  if (id) GoToPacket(*id);
}

// The Packets page is shown even when the id is not found; the focus moves to the table only on a
// hit, otherwise the status bar says so for 5 seconds.
void TfrmMain::GoToPacket(std::int64_t id) {
  PageControl1->setCurrentWidget(tsPackets);
  if (pgPackets->goToPacket(id)) {
    dbgPackets->setFocus(Qt::OtherFocusReason);
    return;
  }
  StatusBar1->showMessage(QStringLiteral("No packet with Id %1 in the table").arg(id), 5000);
}

void TfrmMain::SetTimeFormat(TimeFormat f) {
  pgPackets->setTimeFormat(f);
  if (QAction* a = actTimeFormat[static_cast<std::size_t>(f)]) a->setChecked(true);
}

void TfrmMain::OpenAtStart(const QStringList& paths) {
  std::vector<std::string> bytes;
  for (const QString& p : paths) bytes.push_back(LocalPath(p));
  OpenAtStart(bytes);
}

void TfrmMain::OpenAtStart(const std::vector<std::string>& paths) {
  // With no paths neither the opening nor revealLoaded runs.
  if (paths.empty()) return;
  RunGuarded([&] { files_.openSeveral(paths); });
  pgPackets->revealLoaded();
}

void TfrmMain::OpenRecordingAtStart(const std::string& folder, const std::string& since,
                                    const std::string& until) {
  RunGuarded([&] { OpenRecording(*this, folder, since, until); });
}

} // namespace motlin
