#pragma once
// A main window over a device folder of the test's own, with its message boxes, error reports and
// file dialogs recorded and answered by the test; plus sensor-report frames.

#include "app/capture_loader.h"
#include "app/error_report.h"
#include "app/main_window.h"
#include "app_fixture.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QPlainTextEdit>

#include <cstdint>
#include <memory>

namespace motlin::test {

struct Box {
  QString caption, text;
};

struct Rig {
  QTemporaryDir dir;
  FakeClock clock;
  std::unique_ptr<TfrmMain> w;
  QList<Box> messages;
  QList<Box> errors;
  bool answerOk = true;
  int kills = 0;
  QList<FileDialogSpec> dialogs; // every dialog shown, in order
  QStringList answers;           // what the dialogs answer, in order; none left: cancel

  Rig() {
    w = std::make_unique<TfrmMain>(clock, dir.path());
    w->MessageBox = [this](const QString& c, const QString& t) { messages.append({c, t}); };
    w->AskSaveCaptured = [] { return SaveAnswer::Discard; };
    w->FileDialog = [this](const FileDialogSpec& def) {
      dialogs.append(def);
      return answers.isEmpty() ? QString() : answers.takeFirst();
    };
    // Several files are answered as one answer, their paths one a line.
    w->OpenFilesDialog = [this](const FileDialogSpec& def) {
      dialogs.append(def);
      return answers.isEmpty() ? QStringList() : answers.takeFirst().split(QLatin1Char('\n'));
    };
    ErrorBox() = [this](const QString& c, const QString& t) {
      errors.append({c, t});
      return answerOk;
    };
    KillProgram() = [this] { ++kills; };
  }
  void link(const QString& name, const std::string& target) const {
    QFile::link(QString::fromStdString(target), dir.filePath(name));
  }
  void choose(const QString& name) const {
    w->cmbSerialSelect->setCurrentIndex(w->cmbSerialSelect->findText(name));
  }
  // Lists the folder, picks `name` and connects.
  void connectTo(const QString& name) const {
    w->actEnumerateSerial->trigger();
    choose(name);
    w->actConnOpen->trigger();
  }
  std::size_t rows() const { return w->bdsPackets.recordCount(); }
  // Several files and recordings are read a file per pass of the event loop.
  void waitLoaded() const {
    while (w->Loader->loading()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  QString memo() const { return w->mmoTextRcv->toPlainText(); }
};

// Picks an item of a device chooser as the user does.
inline void userChooses(QComboBox* combo, int index) {
  combo->setCurrentIndex(index);
  emit combo->activated(index);
}

inline QByteArray le(std::uint64_t v, int bytes) {
  QByteArray out;
  for (int i = 0; i < bytes; ++i) out.append(char((v >> (8 * i)) & 0xFF));
  return out;
}

struct Report {
  std::uint64_t device = 0x00124B0001020304;
  std::uint16_t temp = 700, volt = 1023, lum = 512;
  std::uint64_t seconds = 100; // time stamp of all three readings
  std::uint32_t nanos = 0;
  std::uint64_t delay = 1500;
  std::int64_t adjust = -1500;
  std::uint64_t adjustSeconds = 200;
  std::uint32_t adjustNanos = 5;
};

// The report's first `length` bytes (76: with the PTP timing block).
inline QByteArray reportBytes(const Report& r, int length = 76) {
  QByteArray s = le(r.device, 8);
  for (std::uint16_t raw : {r.temp, r.volt, r.lum})
    s += le(raw, 2) + le(r.seconds, 6) + le(r.nanos, 4);
  s += le(0x796F, 2) + le(r.delay, 8) + le(static_cast<std::uint64_t>(r.adjust), 8) +
       le(r.adjustSeconds, 6) + le(r.adjustNanos, 4) + le(1000, 4);
  s.resize(length, '\0');
  return s;
}

// A remote node's report as the gateway hands it on: a CC2480 receive data indication.
inline QByteArray reportFrame(const Report& r, int length = 76) {
  return frame(0x4687,
               le(0x796F, 2) + le(2, 2) + le(std::uint64_t(length), 2) + reportBytes(r, length));
}

} // namespace motlin::test
