// The window's actions, with their captions, hints, shortcuts and icons (the menus and tool bars
// that show them: window_menus.cpp).

#include "app/deferred_icon.h"
#include "app/error_report.h"
#include "app/main_window.h"

#include <QAction>

// The icons live in the window's static library, whose resources are not registered by
// themselves.
static void initIconResources() {
  // The macro declares the resource's init function where it is used, so it has to stand outside
  // any namespace; moved into motlin it would refer to a function that does not exist there, and
  // linking would fail.
  Q_INIT_RESOURCE(icons);
}

namespace motlin {

namespace {

// The position in this table is the image number passed to make: 9 gives "connect" and so
// :/icons/connect.svg. A new name goes at the end, since inserting one shifts the icons of the
// actions after it.
const char* const kIconFiles[11] = {
    "coordinator", "router",       "end_device", "reset_cc2480", "reset_msp430", "make_sink",
    "set_clock",   "reload_ports", "conn_panel", "connect",      "disconnect",
};

} // namespace

// Works in three passes: create the actions, adjust the few that need more than make offers, then
// connect them to their handlers. ActionList1 belongs to the window and owns every action made
// here, so none is deleted by hand. The method is meant to run once; a second run would leave the
// first set alive under the old ActionList1 while the members point to the new one.
void TfrmMain::buildActions() {
  initIconResources();
  ActionList1 = new QObject(this);
  ActionList1->setObjectName(QStringLiteral("ActionList1"));
  // Takes the member pointer by reference and fills it last, so a member can be used only after
  // its own make call.
  const auto make = [this](QAction*& slot, const char* name, const char* category,
                           const char* caption, const char* hint, const QKeySequence& shortcut,
                           int image, bool enabled) {
    auto* a = new QAction(QString::fromUtf8(caption), ActionList1);
    // runAction finds an action by this name, so renaming it here also changes what callers of
    // runAction must pass.
    a->setObjectName(QString::fromLatin1(name));
    a->setProperty("category", QString::fromLatin1(category));
    a->setProperty("imageIndex", image);
    a->setToolTip(QString::fromUtf8(hint));
    a->setStatusTip(QString::fromUtf8(hint));
    // An action given {} has an empty key sequence and is left without a shortcut.
    if (!shortcut.isEmpty()) a->setShortcut(shortcut);
    // An image of -1 means no icon; any other value must be an index into kIconFiles, 0 to 10. The
    // number is kept in imageIndex either way.
    if (image >= 0)
      a->setIcon(DeferredFileIcon(
          QStringLiteral(":/icons/%1.svg").arg(QLatin1String(kIconFiles[image]))));
    a->setEnabled(enabled);
    slot = a;
  };
  make(actSetCoord, "actSetCoord", "Device", "&Coordinator", "Set device as Coordinator", {}, 0,
       false);
  make(actSetRouter, "actSetRouter", "Device", "&Router", "Set device as Router", {}, 1, false);
  make(actSetEndDevice, "actSetEndDevice", "Device", "&End Device", "Set device as End Device", {},
       2, false);
  make(actResetCC2480, "actResetCC2480", "Device", "&CC2480", "Reset CC2480", {}, 3, false);
  make(actResetMSP430, "actResetMSP430", "Device", "&MSP430", "Reset MSP430", {}, 4, false);
  make(actMakeSink, "actMakeSink", "Device", "&Make sink", "Make device a data sink.", {}, 5,
       false);
  make(actSetClock, "actSetClock", "Device", "Set &Clock",
       "Set time on current device to current time from PC.", {}, 6, false);
  make(actConnOpen, "actConnOpen", "Connection", "&Connect",
       "Open connection with the configured values", {}, 9, false);
  make(actConnClose, "actConnClose", "Connection", "&Disconnect",
       "Close the connection if it is open", {}, 10, false);
  make(actEnumerateSerial, "actEnumerateSerial", "Connection", "&Reload serial port list",
       "Read serial ports from the system and refresh the list on the proram", {}, 7, true);
  make(actFileNew, "actFileNew", "File", "&New", "Discard current data to restart collecting",
       QKeySequence(Qt::CTRL | Qt::Key_N), -1, true);
  make(actSeparator, "actSeparator", "Menu - Generic", "-", "", {}, -1, false);
  make(actViewConnPanel, "actViewConnPanel", "View", "&Show Connection setup panel",
       "Show Connection setup panel", {}, 8, true);
  make(actPacketsCopyLine, "actPacketsCopyLine", "Packets", "&Copy Line", "", {}, -1, true);
  make(actMemoryDump, "actMemoryDump", "Device", "Dump", "Dump MSP430 memory.", {}, -1, false);
  make(actFileClean, "actFileClean", "File", "C&lean", "Clean curent capture and resume",
       QKeySequence(Qt::CTRL | Qt::Key_R), -1, false);
  make(actFileOpen, "actFileOpen", "File", "&Open...", "Open a previously saved file",
       QKeySequence(Qt::CTRL | Qt::Key_O), -1, true);
  make(actFileSave, "actFileSave", "File", "&Save", "Save the file with the same name",
       QKeySequence(Qt::CTRL | Qt::Key_S), -1, true);
  make(actFileSaveAs, "actFileSaveAs", "File", "Save &as...",
       "Chose a new local and name of a file to save", {}, -1, true);
  make(actFileExport, "actFileExport", "File", "&Export...", "Export current data to a csv file.",
       {}, -1, true);
  make(actFileExit, "actFileExit", "File", "E&xit", "Exit the application",
       QKeySequence(Qt::CTRL | Qt::Key_X), -1, true);
  // The flag is what turns the action into a dividing line; the "-" caption alone would show as an
  // ordinary entry.
  actSeparator->setSeparator(true);
  // Checkable has to be set before checked, as the check state counts only for a checkable action.
  // Setting it from code does not emit triggered, so the panel's handler does not run for this
  // initial state.
  actViewConnPanel->setCheckable(true);
  actViewConnPanel->setChecked(true);
  // A menu draws a checked item that has an icon as a slightly sunken icon, which is hard to
  // tell from an unchecked one; without the icon it draws a check mark.
  actViewConnPanel->setIconVisibleInMenu(false);
  // Ctrl+C in the packet grid copies the selected rows in this form; elsewhere (the text log) it
  // keeps its usual meaning.
  actPacketsCopyLine->setShortcut(QKeySequence::Copy);
  // With this context the shortcut fires only while a widget that the action was added to has the
  // focus.
  actPacketsCopyLine->setShortcutContext(Qt::WidgetShortcut);

  // This action and the next two are built without make, so they have no imageIndex property and
  // stay enabled, as a new QAction is.
  actFileOpenRecording = new QAction(QStringLiteral("Open Re&cording..."), ActionList1);
  actFileOpenRecording->setObjectName(QStringLiteral("actFileOpenRecording"));
  actFileOpenRecording->setProperty("category", QStringLiteral("File"));
  actFileOpenRecording->setToolTip(QStringLiteral("Open a recording folder over a time range"));
  // Copied from the tool tip, so it must follow setToolTip; before that, toolTip() would return a
  // text derived from the caption.
  actFileOpenRecording->setStatusTip(actFileOpenRecording->toolTip());

  // Long sessions: recording to disk, and reconnecting when the device comes back.
  actFileRecord = new QAction(QStringLiteral("&Record..."), ActionList1);
  actFileRecord->setObjectName(QStringLiteral("actFileRecord"));
  actFileRecord->setProperty("category", QStringLiteral("File"));
  actFileRecord->setToolTip(QStringLiteral("Record every packet to capture files in a folder"));
  actFileRecord->setStatusTip(actFileRecord->toolTip());
  actFileRecord->setIcon(DeferredFileIcon(QStringLiteral(":/icons/record.svg")));
  // A click flips the check mark before triggered is emitted, so actFileRecordExecute reads the
  // new state as the wish: checked starts a recording, unchecked stops it. If the folder question
  // is cancelled it unchecks the action again, which does not trigger it a second time.
  actFileRecord->setCheckable(true);
  actConnReconnect = new QAction(QStringLiteral("Reconnect &automatically"), ActionList1);
  actConnReconnect->setObjectName(QStringLiteral("actConnReconnect"));
  actConnReconnect->setProperty("category", QStringLiteral("Connection"));
  actConnReconnect->setToolTip(
      QStringLiteral("Connect again when the device that went away comes back"));
  actConnReconnect->setStatusTip(actConnReconnect->toolTip());
  actConnReconnect->setCheckable(true);
  // Reconnecting is on from the start. Unchecking it while the watcher is waiting for a device
  // runs actConnCloseExecute.
  actConnReconnect->setChecked(true);

  // The handler is captured by value because the parameter is gone by the time the signal fires.
  // The checked flag that triggered carries is dropped, so handlers of checkable actions ask the
  // action itself.
  auto bind = [this](QAction* a, void (TfrmMain::*handler)()) {
    connect(a, &QAction::triggered, this, Guarded([this, handler] { (this->*handler)(); }));
  };
  bind(actSetCoord, &TfrmMain::actSetCoordExecute);
  bind(actSetRouter, &TfrmMain::actSetRouterExecute);
  bind(actSetEndDevice, &TfrmMain::actSetEndDeviceExecute);
  bind(actResetCC2480, &TfrmMain::actResetCC2480Execute);
  bind(actResetMSP430, &TfrmMain::actResetMSP430Execute);
  bind(actMakeSink, &TfrmMain::actMakeSinkExecute);
  bind(actSetClock, &TfrmMain::actSetClockExecute);
  bind(actConnOpen, &TfrmMain::actConnOpenExecute);
  bind(actConnClose, &TfrmMain::actConnCloseExecute);
  bind(actEnumerateSerial, &TfrmMain::actEnumerateSerialExecute);
  // New, Open, Clean and Exit ask about unkept packets in the actions themselves, so that the New
  // that Open and Clean run inside asks nothing.
  connect(actFileNew, &QAction::triggered, this, Guarded([this] {
            // ConfirmDiscard returns true at once when nothing is unsaved. It returns false on
            // Cancel, and also on Save if packets are still unsaved afterwards, and then the table
            // stays untouched.
            if (ConfirmDiscard()) actFileNewExecute();
          }));
  bind(actViewConnPanel, &TfrmMain::actViewConnPanelExecute);
  bind(actPacketsCopyLine, &TfrmMain::actPacketsCopyLineExecute);
  bind(actMemoryDump, &TfrmMain::actMemoryDumpExecute);
  connect(actFileClean, &QAction::triggered, this, Guarded([this] {
            if (ConfirmDiscard()) actFileCleanExecute();
          }));
  connect(actFileOpen, &QAction::triggered, this, Guarded([this] {
            if (ConfirmDiscard()) actFileOpenExecute();
          }));
  // actFileOpenRecordingExecute does not ask by itself, so a direct call to it skips the question.
  connect(actFileOpenRecording, &QAction::triggered, this, Guarded([this] {
            if (ConfirmDiscard()) actFileOpenRecordingExecute();
          }));
  bind(actFileRecord, &TfrmMain::actFileRecordExecute);
  bind(actConnReconnect, &TfrmMain::actConnReconnectExecute);
  bind(actFileSave, &TfrmMain::actFileSaveExecute);
  bind(actFileSaveAs, &TfrmMain::actFileSaveAsExecute);
  bind(actFileExport, &TfrmMain::actFileExportExecute);
  // Asking here as well would put the question twice, because answering Discard leaves the packets
  // marked as unsaved.
  connect(actFileExit, &QAction::triggered, this, [this] { close(); }); // closeEvent asks
}

} // namespace motlin
