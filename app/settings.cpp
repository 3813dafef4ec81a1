#include "app/settings.h"

#include "app/settings_values.h"

#include "app/main_window.h"
#include "app/path_text.h"
#include "store/recording_writer.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>

namespace motlin {

namespace {

// Written into every file, so a file of the same name written by something else is recognised.
constexpr int kSettingsFormat = 1;

std::optional<QByteArray> bytesAt(const QSettings& s, const QString& key) {
  return SettingBytes(s.value(key));
}

std::optional<QString> textAt(const QSettings& s, const QString& key) {
  const QVariant v = s.value(key);
  if (v.typeId() != QMetaType::QString) return std::nullopt;
  return v.toString();
}

// A path is bytes: text when it is UTF-8 (readable in the file), the bytes themselves otherwise.
std::optional<std::string> pathAt(const QSettings& s, const QString& key) {
  // pathValue() stores either kind, so both are taken; the byte form skips the conversion from
  // text.
  const QVariant v = s.value(key);
  if (v.typeId() == QMetaType::QByteArray) return v.toByteArray().toStdString();
  if (v.typeId() != QMetaType::QString) return std::nullopt;
  return LocalPath(v.toString());
}

// Text is used only if it survives the round trip: a lone byte 0xFF decodes to the replacement
// character, which encodes to three other bytes, so the path is kept as raw bytes.
QVariant pathValue(const std::string& path) {
  const QByteArray bytes = QByteArray::fromStdString(path);
  const QString text = QString::fromUtf8(bytes);
  if (text.toUtf8() == bytes) return text;
  return bytes;
}

// A file read from disk gives texts; one this process wrote gives the values as they were set.
std::optional<bool> boolAt(const QSettings& s, const QString& key) {
  const QVariant v = s.value(key);
  if (v.typeId() == QMetaType::Bool) return v.toBool();
  // The words must match exactly: "True" or "1" gives nothing. A missing text compares unequal to
  // both.
  const std::optional<QString> t = textAt(s, key);
  if (t == QLatin1String("true")) return true;
  if (t == QLatin1String("false")) return false;
  return std::nullopt;
}

std::optional<qulonglong> numberAt(const QSettings& s, const QString& key) {
  const QVariant v = s.value(key);
  switch (v.typeId()) {
  case QMetaType::Int:
  case QMetaType::LongLong:
    // A negative number would wrap to a huge unsigned one: -1 would become 18446744073709551615.
    if (v.toLongLong() < 0) return std::nullopt;
    return v.toULongLong();
  case QMetaType::UInt:
  case QMetaType::ULongLong:
    return v.toULongLong();
  default:
    break;
  }
  const std::optional<QString> t = textAt(s, key);
  if (!t) return std::nullopt;
  bool ok = false;
  // A minus sign, a fraction or a value beyond 64 bits makes the conversion fail, so "-5" and
  // "2.5" give nothing.
  const qulonglong n = t->toULongLong(&ok);
  if (!ok) return std::nullopt;
  return n;
}

// A selector keeps its choice unless the text is one of its items.
void chooseText(QComboBox* combo, const std::optional<QString>& text) {
  if (!text) return;
  // findText() looks for the exact item, so a text that the list lacks leaves the current choice.
  const int i = combo->findText(*text);
  if (i >= 0) combo->setCurrentIndex(i);
}

} // namespace

QString WindowSettings::DefaultPath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/motlin/motlin.conf");
}

bool WindowSettings::restore(TfrmMain& w) const {
  if (path_.isEmpty() || !QFileInfo::exists(path_)) return false;
  const QSettings s(path_, QSettings::IniFormat);
  if (s.status() != QSettings::NoError) return false;
  if (numberAt(s, QStringLiteral("format")) != static_cast<qulonglong>(kSettingsFormat))
    return false;

  bool placed = false;
  if (const auto g = bytesAt(s, QStringLiteral("window/geometry"))) placed = w.restoreGeometry(*g);
  if (const auto st = bytesAt(s, QStringLiteral("window/state"))) w.restoreState(*st);
  if (const auto panel = boolAt(s, QStringLiteral("window/connectionPanel"));
      panel && *panel != w.actViewConnPanel->isChecked())
    w.actViewConnPanel->trigger();

  // The clock summary's interval counts from the start, shown or not; a value outside the box's
  // range is held to it.
  if (const auto v = numberAt(s, QStringLiteral("sync/interval")))
    w.setClockIntervalS(std::max(static_cast<int>(std::min<qulonglong>(*v, 1u << 30)), 1));
  // Each page's own keys: kept for a page not built yet, taken by one that is.
  for (const TfrmMain::PageEntry& page : w.pages()) {
    for (const QString& k : page.recipe.settingKeys)
      if (s.contains(k)) w.pageSettings.insert(k, s.value(k));
    if (page.page) page.page->restoreSettings(w.pageSettings);
  }

  chooseText(w.cmbBaudRate, textAt(s, QStringLiteral("port/baud")));
  chooseText(w.cmbDataBits, textAt(s, QStringLiteral("port/dataBits")));
  chooseText(w.cmbParity, textAt(s, QStringLiteral("port/parity")));
  chooseText(w.cmbStopBits, textAt(s, QStringLiteral("port/stopBits")));
  if (const auto device = pathAt(s, QStringLiteral("port/device"));
      device && device->starts_with('/'))
    w.choosePort(*device);
  if (const auto on = boolAt(s, QStringLiteral("port/reconnect")))
    w.actConnReconnect->setChecked(*on);

  const auto folder = pathAt(s, QStringLiteral("record/folder"));
  const auto limit = numberAt(s, QStringLiteral("record/limit"));
  w.setRecordChoice(folder ? *folder : w.recordFolder(),
                    limit && *limit > 0 ? static_cast<std::uint64_t>(*limit) : w.recordLimit());

  for (auto [key, slot] :
       {std::pair{"folders/open", &w.folders.open}, std::pair{"folders/save", &w.folders.save},
        std::pair{"folders/export", &w.folders.exportCsv},
        std::pair{"folders/recording", &w.folders.recording}})
    if (const auto f = textAt(s, QString::fromLatin1(key))) *slot = *f;

  if (const auto name = textAt(s, QStringLiteral("view/timeFormat")))
    if (const auto f = TimeFormatFromName(*name)) w.SetTimeFormat(*f);
  return placed;
}

void WindowSettings::save(TfrmMain& w) const {
  if (path_.isEmpty()) return;
  QDir().mkpath(QFileInfo(path_).absolutePath());
  // A file that could not be read is replaced, not merged into.
  QFile::remove(path_ + QStringLiteral(".lock"));
  QSettings s(path_, QSettings::IniFormat);
  if (s.status() != QSettings::NoError) {
    QFile::remove(path_);
    s.sync();
  }
  s.clear();
  s.setValue(QStringLiteral("format"), kSettingsFormat);
  s.setValue(QStringLiteral("window/geometry"), w.saveGeometry());
  s.setValue(QStringLiteral("window/state"), w.saveState());
  s.setValue(QStringLiteral("window/connectionPanel"), w.actViewConnPanel->isChecked());
  s.setValue(QStringLiteral("sync/interval"), static_cast<qlonglong>(w.clocks.intervalS()));
  // A page never built keeps what the file had for it.
  QVariantHash pages;
  for (const TfrmMain::PageEntry& page : w.pages())
    if (page.page)
      page.page->saveSettings(pages);
    else
      for (const QString& k : page.recipe.settingKeys)
        if (const auto v = w.pageSettings.constFind(k); v != w.pageSettings.constEnd())
          pages.insert(k, *v);
  for (auto v = pages.constBegin(); v != pages.constEnd(); ++v) s.setValue(v.key(), *v);

  // The port chosen in the list, or else the one last used (unplugged now, say).
  std::string device;
  const int chosen = w.cmbSerialSelect->currentIndex();
  if (chosen >= 0 && static_cast<std::size_t>(chosen) < w.state.stlSerialList.size())
    device = w.state.stlSerialList[static_cast<std::size_t>(chosen)].second;
  else if (!w.Serial->settings.devicePath.empty() && w.Serial->settings.devicePath[0] == '/')
    device = w.Serial->settings.devicePath;
  if (!device.empty()) s.setValue(QStringLiteral("port/device"), pathValue(device));
  s.setValue(QStringLiteral("port/baud"), w.cmbBaudRate->currentText());
  s.setValue(QStringLiteral("port/dataBits"), w.cmbDataBits->currentText());
  s.setValue(QStringLiteral("port/parity"), w.cmbParity->currentText());
  s.setValue(QStringLiteral("port/stopBits"), w.cmbStopBits->currentText());
  s.setValue(QStringLiteral("port/reconnect"), w.actConnReconnect->isChecked());

  if (!w.recordFolder().empty())
    s.setValue(QStringLiteral("record/folder"), pathValue(w.recordFolder()));
  if (w.recordLimit() > 0)
    s.setValue(QStringLiteral("record/limit"), QString::number(w.recordLimit()));
  if (!w.folders.open.isEmpty()) s.setValue(QStringLiteral("folders/open"), w.folders.open);
  if (!w.folders.save.isEmpty()) s.setValue(QStringLiteral("folders/save"), w.folders.save);
  if (!w.folders.exportCsv.isEmpty())
    s.setValue(QStringLiteral("folders/export"), w.folders.exportCsv);
  if (!w.folders.recording.isEmpty())
    s.setValue(QStringLiteral("folders/recording"), w.folders.recording);
  s.setValue(QStringLiteral("view/timeFormat"), TimeFormatName(w.pgPackets->timeFormat()));
  s.sync();
}

QSize FirstWindowSize(const QSize& available, const QSize& minimum) {
  return QSize(1200, 680).expandedTo(minimum).boundedTo(available);
}

void FitToScreen(TfrmMain& w) {
  QScreen* screen = w.screen() ? w.screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect free = screen->availableGeometry();
  const QSize size = FirstWindowSize(free.size(), w.minimumSize());
  w.resize(size);
  // The frame is not known before the window is shown; its middle is near enough.
  w.move(free.center() - QPoint(size.width() / 2, size.height() / 2));
}

} // namespace motlin
