#include "app/settings.h"

#include "app/main_window.h"
#include "app/network_page.h"
#include "app/path_text.h"
#include "app/sync_page.h"
#include "store/recording_writer.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QSplitter>
#include <QStandardPaths>
#include <QTableView>

#include <cmath>
#include <limits>

namespace motlin {

namespace {

// Written into every file, so a file of the same name written by something else is recognised.
constexpr int kSettingsFormat = 1;

std::optional<QByteArray> bytesOf(const QVariant& v) {
  if (v.typeId() != QMetaType::QByteArray) return std::nullopt;
  const QByteArray b = v.toByteArray();
  if (b.isEmpty()) return std::nullopt;
  return b;
}

std::optional<QByteArray> bytesAt(const QSettings& s, const QString& key) {
  return bytesOf(s.value(key));
}

std::optional<QString> textAt(const QSettings& s, const QString& key) {
  const QVariant v = s.value(key);
  if (v.typeId() != QMetaType::QString) return std::nullopt;
  return v.toString();
}

// A path is bytes: text when it is UTF-8 (readable in the file), the bytes themselves otherwise.
std::optional<std::string> pathAt(const QSettings& s, const QString& key) {
  const QVariant v = s.value(key);
  if (v.typeId() == QMetaType::QByteArray) return v.toByteArray().toStdString();
  if (v.typeId() != QMetaType::QString) return std::nullopt;
  return LocalPath(v.toString());
}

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
  const std::optional<QString> t = textAt(s, key);
  if (t == QLatin1String("true")) return true;
  if (t == QLatin1String("false")) return false;
  return std::nullopt;
}

// A finite decimal number (a spin box's value).
std::optional<double> realOf(const QVariant& v) {
  bool ok = false;
  const double d = v.typeId() == QMetaType::Double    ? v.toDouble(&ok)
                   : v.typeId() == QMetaType::QString ? v.toString().toDouble(&ok)
                                                      : 0.0;
  if (!ok || !std::isfinite(d)) return std::nullopt;
  return d;
}

std::optional<qulonglong> numberAt(const QSettings& s, const QString& key) {
  const QVariant v = s.value(key);
  switch (v.typeId()) {
  case QMetaType::Int:
  case QMetaType::LongLong:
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
  const qulonglong n = t->toULongLong(&ok);
  if (!ok) return std::nullopt;
  return n;
}

// A selector keeps its choice unless the text is one of its items.
void chooseText(QComboBox* combo, const std::optional<QString>& text) {
  if (!text) return;
  const int i = combo->findText(*text);
  if (i >= 0) combo->setCurrentIndex(i);
}

// A header takes a saved state only when it leaves every column accounted for and one shown.
void restoreColumns(QHeaderView* header, const std::optional<QByteArray>& state) {
  if (!state) return;
  const QByteArray before = header->saveState();
  const int count = header->count();
  bool sane = header->restoreState(*state) && header->count() == count;
  int shown = 0;
  for (int c = 0; sane && c < count; ++c) {
    if (header->isSectionHidden(c)) continue;
    ++shown;
    if (header->sectionSize(c) <= 0) sane = false;
  }
  if (!sane || shown == 0) header->restoreState(before);
  // A live grid is never sized to its contents by the header.
  for (int c = 0; c < header->count(); ++c)
    if (header->sectionResizeMode(c) != QHeaderView::Interactive)
      header->setSectionResizeMode(c, QHeaderView::Interactive);
  header->setStretchLastSection(true);
}

// The keys of the pages built on first show. restore() keeps what the file has for them in the
// window until the page is built; save() writes that back unchanged for a page never built.
struct PageKeys {
  TfrmMain::Page page;
  std::initializer_list<const char*> keys;
};
const PageKeys kPageKeys[] = {
    {TfrmMain::Page::Sensors, {"splitters/sensors", "columns/sensors"}},
    {TfrmMain::Page::PTPTiming, {"splitters/ptp", "columns/ptp"}},
    {TfrmMain::Page::Network, {"splitters/network", "columns/network"}},
    {TfrmMain::Page::Sync,
     {"splitters/sync", "splitters/syncCharts", "columns/sync", "sync/nodeThresholdUs",
      "sync/gatewayThresholdUs"}},
};

void restoreSplitter(QSplitter* splitter, const std::optional<QByteArray>& state) {
  if (!state) return;
  const QByteArray before = splitter->saveState();
  if (!splitter->restoreState(*state)) return;
  // A pane squeezed to nothing would look like a missing one.
  for (const int size : splitter->sizes())
    if (size <= 0) {
      splitter->restoreState(before);
      return;
    }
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

  restoreSplitter(w.splPackets, bytesAt(s, QStringLiteral("splitters/packets")));
  restoreColumns(w.dbgPackets->horizontalHeader(), bytesAt(s, QStringLiteral("columns/packets")));
  // The clock summary's interval counts from the start, shown or not; a value outside the box's
  // range is held to it.
  if (const auto v = numberAt(s, QStringLiteral("sync/interval"))) {
    const int seconds = static_cast<int>(std::min<qulonglong>(*v, 1u << 30));
    if (w.pageBuilt(TfrmMain::Page::Sync))
      w.pgSync->speInterval->setValue(seconds);
    else
      w.setClockIntervalS(std::max(seconds, 1));
  }
  for (const PageKeys& page : kPageKeys) {
    for (const char* key : page.keys) {
      const QString k = QString::fromLatin1(key);
      if (s.contains(k)) w.pageSettings.insert(k, s.value(k));
    }
    if (w.pageBuilt(page.page)) ApplyPageSettings(w, page.page);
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
  s.setValue(QStringLiteral("splitters/packets"), w.splPackets->saveState());
  s.setValue(QStringLiteral("columns/packets"), w.dbgPackets->horizontalHeader()->saveState());
  s.setValue(QStringLiteral("sync/interval"), static_cast<qlonglong>(w.clocks.intervalS()));
  if (w.pageBuilt(TfrmMain::Page::Sensors)) {
    s.setValue(QStringLiteral("splitters/sensors"), w.pgSensors->splitterState());
    s.setValue(QStringLiteral("columns/sensors"), w.dbgSensors->horizontalHeader()->saveState());
  }
  if (w.pageBuilt(TfrmMain::Page::PTPTiming)) {
    s.setValue(QStringLiteral("splitters/ptp"), w.pgPTPTiming->splitterState());
    s.setValue(QStringLiteral("columns/ptp"), w.dbgPTPTiming->horizontalHeader()->saveState());
  }
  if (w.pageBuilt(TfrmMain::Page::Sync)) {
    SyncPage& p = *w.pgSync;
    s.setValue(QStringLiteral("splitters/sync"), p.splitter->saveState());
    s.setValue(QStringLiteral("splitters/syncCharts"), p.chartSplitter->saveState());
    s.setValue(QStringLiteral("columns/sync"), p.grid->horizontalHeader()->saveState());
    s.setValue(QStringLiteral("sync/nodeThresholdUs"), p.speRemoteUs->value());
    s.setValue(QStringLiteral("sync/gatewayThresholdUs"), p.speGatewayUs->value());
  }
  if (w.pageBuilt(TfrmMain::Page::Network)) {
    s.setValue(QStringLiteral("splitters/network"), w.pgNetwork->splitter->saveState());
    s.setValue(QStringLiteral("columns/network"),
               w.pgNetwork->grid->horizontalHeader()->saveState());
  }
  // A page never built keeps what the file had for it.
  for (const PageKeys& page : kPageKeys)
    if (!w.pageBuilt(page.page))
      for (const char* key : page.keys)
        if (const auto v = w.pageSettings.constFind(QString::fromLatin1(key));
            v != w.pageSettings.constEnd())
          s.setValue(v.key(), *v);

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

void ApplyPageSettings(TfrmMain& w, TfrmMain::Page page) {
  const auto take = [&w](const char* key) { return w.pageSettings.take(QString::fromLatin1(key)); };
  switch (page) {
  case TfrmMain::Page::Sensors:
  case TfrmMain::Page::PTPTiming: {
    const bool sensors = page == TfrmMain::Page::Sensors;
    MeasurePage& p = sensors ? *w.pgSensors : *w.pgPTPTiming;
    if (const auto st = bytesOf(take(sensors ? "splitters/sensors" : "splitters/ptp")))
      p.setSplitterState(*st);
    restoreColumns(p.grid->horizontalHeader(),
                   bytesOf(take(sensors ? "columns/sensors" : "columns/ptp")));
    break;
  }
  case TfrmMain::Page::Network: {
    NetworkPage& p = *w.pgNetwork;
    restoreSplitter(p.splitter, bytesOf(take("splitters/network")));
    QHeaderView* hh = p.grid->horizontalHeader();
    restoreColumns(hh, bytesOf(take("columns/network")));
    // The header keeps the sort column and order; the rows follow them.
    p.grid->sortByColumn(hh->sortIndicatorSection(), hh->sortIndicatorOrder());
    break;
  }
  case TfrmMain::Page::Sync: {
    SyncPage& p = *w.pgSync;
    restoreSplitter(p.splitter, bytesOf(take("splitters/sync")));
    restoreSplitter(p.chartSplitter, bytesOf(take("splitters/syncCharts")));
    QHeaderView* hh = p.grid->horizontalHeader();
    restoreColumns(hh, bytesOf(take("columns/sync")));
    p.grid->sortByColumn(hh->sortIndicatorSection(), hh->sortIndicatorOrder());
    // Values outside a box's range are held to it by the box.
    if (const auto v = realOf(take("sync/nodeThresholdUs"))) p.speRemoteUs->setValue(*v);
    if (const auto v = realOf(take("sync/gatewayThresholdUs"))) p.speGatewayUs->setValue(*v);
    break;
  }
  }
}

void FitToScreen(TfrmMain& w) {
  QScreen* screen = w.screen() ? w.screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect free = screen->availableGeometry();
  const QSize size = (free.size() * 2 / 3).expandedTo(w.minimumSize()).boundedTo(free.size());
  w.resize(size);
  // The frame is not known before the window is shown; its middle is near enough.
  w.move(free.center() - QPoint(size.width() / 2, size.height() / 2));
}

} // namespace motlin
