/*
 * Takes the serial line or service through listing, connecting, losing and regaining it. The
 * shared state is settings.devicePath, which names the port wanted, and the port list with its
 * selector, which are matched by index. Listing selects the entry for that path, and opening goes
 * ahead only if it is there. User connections and automatic ones both end in showConnected, and
 * user disconnects and lost devices both pass through actConnCloseExecute. Closing also ends a
 * watch, so a new watch has to be started after it.
 */
#include "app/connection_commands.h"

#include "app/app_title.h"
#include "app/error_report.h"
#include "app/main_window.h"
#include "app/path_text.h"
#include "app/port_watcher.h"
#include "store/errors.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLabel>

#include <sys/stat.h>

#include <cerrno>
#include <exception>

namespace motlin {

void ConnectionCommands::actEnumerateSerialExecute() {
  w_.pnlConnSetup->listPorts(w_.deviceFolder_, w_.state.stlSerialList,
                             w_.Serial->settings.devicePath, w_.portFromCommandLine_);
  // listPorts emits no selection signal, so the Connect action is brought up to date by hand.
  cmbSerialSelectChange();
}

void ConnectionCommands::cmbSerialSelectChange() {
  // An index of -1 means that nothing is selected, and Connect stays off.
  w_.actConnOpen->setEnabled(!w_.Serial->isOpen() && w_.cmbSerialSelect->currentIndex() >= 0);
}

void ConnectionCommands::actConnOpenExecute() {
  stopWatching();
  if (w_.Serial->isOpen()) {
    actConnCloseExecute();
    // If the old connection is still open, opening another is given up.
    if (w_.Serial->isOpen()) return;
  }
  // The selection is saved as a path before the list is rebuilt, because indexes may shift: a port
  // at index 2 can be at 1 once another has gone. Without a usable index the previous path stands.
  int chosen = w_.cmbSerialSelect->currentIndex();
  if (chosen >= 0 && static_cast<std::size_t>(chosen) < w_.state.stlSerialList.size())
    w_.Serial->settings.devicePath =
        w_.state.stlSerialList[static_cast<std::size_t>(chosen)].second;
  actEnumerateSerialExecute();
  chosen = w_.cmbSerialSelect->currentIndex();
  // The path is compared as well as the index, so a port that left the list is not replaced by
  // whichever entry took its place.
  if (chosen < 0 || static_cast<std::size_t>(chosen) >= w_.state.stlSerialList.size() ||
      w_.state.stlSerialList[static_cast<std::size_t>(chosen)].second !=
          w_.Serial->settings.devicePath)
    return;

  ApplySelectorTexts(w_.Serial->settings, w_.cmbBaudRate->currentText().toStdString(),
                     w_.cmbDataBits->currentText().toStdString(),
                     w_.cmbParity->currentText().toStdString(),
                     w_.cmbStopBits->currentText().toStdString());
  // The box keeps its one sentence and adds why on a second line, with the fix where there is
  // one (a user outside the dialout group, a port another program holds).
  const QString openFailed = QStringLiteral("The selected serial port could not be open.");
  // A user's Connect starts a new set of counters; an automatic reconnection adds to it.
  w_.Serial->resetCounters();
  // Forgets when the previous line was closed; deviceReturned leaves that time alone, as it does
  // the counters.
  w_.lineClosedAt_.reset();
  try {
    w_.Serial->open();
  } catch (const SerialOpenError& e) {
    w_.MessageBox(
        QStringLiteral("Open serial port"),
        openFailed + QLatin1Char('\n') +
            PathText(w_.Serial->settings.devicePath + ": " + OpenFailureReason(e.errorNumber())));
  } catch (const std::exception& e) {
    // A service says why it cannot be reached or refuses (its own words).
    w_.MessageBox(QStringLiteral("Open serial port"),
                  w_.Serial->kind() == FrameSource::Kind::Service
                      ? openFailed + QLatin1Char('\n') + QString::fromStdString(e.what())
                      : openFailed);
  }
  // Both handlers above continue to here after their box, so a failed open leaves the title,
  // status and actions as they were.
  if (!w_.Serial->isOpen()) return;
  w_.showingOpenedCapture_ = false;
  showConnected();
}

// Call only with the source open: it writes the titles and status from the current path and
// selectors, and switches the actions over.
void ConnectionCommands::showConnected() {
  const QString path = PathText(w_.Serial->settings.devicePath);
  w_.Watcher->connected(QFile::decodeName(w_.Serial->settings.devicePath.c_str()));
  SetApplicationTitle(QStringLiteral("MOTL - ") + path);
  w_.setWindowTitle(QStringLiteral("Motlin - ") + path);
  if (w_.Serial->kind() == FrameSource::Kind::Service)
    w_.StatusPanel->setText(QStringLiteral("Connected: %1 - %2")
                                .arg(ServiceDisplayName(w_.Serial->settings.devicePath), path));
  else
    w_.StatusPanel->setText(
        QStringLiteral("Connected: %1 - %2 %3%4%5")
            .arg(path, w_.cmbBaudRate->currentText(), w_.cmbDataBits->currentText(),
                 w_.cmbParity->currentText().left(1), w_.cmbStopBits->currentText()));
  w_.actConnOpen->setEnabled(false);
  setConnectedActions(true);
  updateClockStatus();
}

void ConnectionCommands::choosePort(const std::string& path) {
  // This path goes to listPorts as its extra path, so a device the scan does not find is still
  // offered while it exists. Setting devicePath as well makes it the selected one.
  w_.portFromCommandLine_ = path;
  w_.Serial->settings.devicePath = path;
  actEnumerateSerialExecute();
}

void ConnectionCommands::ConnectAtStart(const std::string& path, int baudRate) {
  // Zero or a negative rate leaves the selector as it is.
  if (baudRate > 0) w_.cmbBaudRate->setCurrentText(QString::number(baudRate));
  choosePort(path);
  if (w_.cmbSerialSelect->currentIndex() < 0) {
    const QString shown = PathText(path);
    // A gateway not plugged in yet is waited for as one that went away is.
    if (w_.actConnReconnect->isChecked()) {
      w_.Watcher->watch(QFile::decodeName(path.c_str()));
      w_.StatusPanel->setText(QStringLiteral("Waiting for %1 to appear").arg(shown));
      w_.actConnClose->setEnabled(true); // the user's Disconnect ends the watch
      return;
    }
    struct stat st {};
    // When stat succeeds, the path exists but was not listed as a port, so ENODEV is reported;
    // otherwise errno tells why, for example ENOENT for a missing path.
    const int reason = ::stat(path.c_str(), &st) == 0 ? ENODEV : errno;
    w_.MessageBox(QStringLiteral("Open serial port"),
                  QStringLiteral("The selected serial port could not be open.\n%1: %2")
                      .arg(shown, QString::fromStdString(OpenFailureReason(reason))));
    return;
  }
  RunGuarded([this] { actConnOpenExecute(); });
}

// The clock field is emptied while closed, but the dropped count stays visible after a disconnect.
void ConnectionCommands::updateClockStatus() {
  w_.StatusFields1->setText(StatusFields::Field::Clock,
                            w_.Serial->isOpen() ? w_.Serial->clockText() : QString());
  w_.StatusFields1->setText(StatusFields::Field::Dropped,
                            DroppedStatusText(w_.Serial->queue().dropped()));
  w_.tellPages(&WindowPage::sourceChanged);
}

void ConnectionCommands::actConnCloseExecute() {
  stopWatching();
  setConnectedActions(false);
  // Asked before close(), while the line still counts as open. Ending a mere watch therefore keeps
  // the earlier closing time.
  if (w_.Serial->isOpen()) w_.lineClosedAt_ = w_.clock_.now();
  w_.Serial->close();
  w_.AppendWaitingFrames();
  // Has to follow close(), since Connect is enabled only when the source is no longer open.
  cmbSerialSelectChange();
  w_.StatusPanel->setText(QStringLiteral("No connection"));
  updateClockStatus();
  w_.setWindowTitle(QStringLiteral("Motlin"));
  SetApplicationTitle(QStringLiteral("MOTL"));
}

// Connect is not among these: showConnected turns it off, and cmbSerialSelectChange decides when
// it comes back.
void ConnectionCommands::setConnectedActions(bool connected) {
  for (QAction* a :
       {w_.actConnClose, w_.actFileClean, w_.actSetCoord, w_.actSetRouter, w_.actSetEndDevice,
        w_.actResetCC2480, w_.actResetMSP430, w_.actMakeSink, w_.actSetClock, w_.actMemoryDump})
    a->setEnabled(connected);
}

void ConnectionCommands::deviceLost() {
  // Both forms of the path are taken before closing and listing: one for display, one as the file
  // name to watch.
  const QString path = PathText(w_.Serial->settings.devicePath);
  const QString watched = QFile::decodeName(w_.Serial->settings.devicePath.c_str());
  actConnCloseExecute();
  actEnumerateSerialExecute(); // the vanished port leaves the list at once
  if (w_.actConnReconnect->isChecked()) {
    // No box: nobody may be there to answer it, and the device may be back in a moment.
    w_.Watcher->watch(watched);
    w_.StatusPanel->setText(QStringLiteral("Waiting for %1 to return").arg(path));
    w_.actConnClose->setEnabled(true); // the user's Disconnect ends the watch
    return;
  }
  w_.MessageBox(QStringLiteral("Serial port"),
                QStringLiteral("The serial device %1 was disconnected. "
                               "Everything received so far is kept.")
                    .arg(path));
}

void ConnectionCommands::actConnReconnectExecute() {
  // Turning Reconnect off ends a running watch; with no watch running, the connection is left
  // alone.
  if (!w_.actConnReconnect->isChecked() && w_.Watcher->watching()) actConnCloseExecute();
}

void ConnectionCommands::stopWatching() {
  // Without a watch the status text is not touched, so callers can use this at any time.
  if (!w_.Watcher->watching()) return;
  w_.Watcher->stop();
  w_.StatusPanel->setText(QStringLiteral("No connection"));
}

void ConnectionCommands::deviceReturned(const QString& devicePath) {
  if (w_.Serial->isOpen()) {
    w_.Watcher->stop();
    return;
  }
  // Same settings as before: the selectors still show them. A failed attempt is silent; the
  // watcher tries again a second later.
  w_.Serial->settings.devicePath = devicePath.toStdString();
  actEnumerateSerialExecute();
  ApplySelectorTexts(w_.Serial->settings, w_.cmbBaudRate->currentText().toStdString(),
                     w_.cmbDataBits->currentText().toStdString(),
                     w_.cmbParity->currentText().toStdString(),
                     w_.cmbStopBits->currentText().toStdString());
  try {
    w_.Serial->open();
  } catch (const std::exception&) {
    return;
  }
  // Returning here, or from the handler above, leaves the watch running for another attempt.
  if (!w_.Serial->isOpen()) return;
  w_.Serial->countReconnect();
  // The watcher is stopped directly, as stopWatching would also write "No connection"; it has to
  // come before showConnected, which tells the watcher of the new connection.
  w_.Watcher->stop();
  showConnected();
}

} // namespace motlin
