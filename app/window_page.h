#pragma once
// What every page of the window is to the window: built on its first show (or first use), fed
// by the tables and summaries of the PageContext it is given, told when rows arrived or the
// source changed, and keeper of its own settings. Pages ask for each other's help (show these
// packets, show this node's readings) as requests the window routes to whichever page takes
// them, so no page and no part of the window names another page.

#include "capture/line_counters.h"
#include "capture/local_clock.h"
#include "survey/clock_summary.h"

#include <QString>
#include <QStringList>
#include <QVariantHash>

#include <cstdint>
#include <functional>
#include <optional>

class QWidget;

namespace motlin {

class ClockSummary;
class DeviceList;
class FileCommands;
class NodeSummary;
class TVellBufDataset;
struct MeasureViews;

struct PageRequest {
  enum class Kind {
    ShowPackets, // `text`: a packet filter
    ShowReadings // `text`: a device, 16 hex digits
  };
  Kind kind;
  QString text;
};

// The frame source as the pages see it.
struct SourceState {
  bool open = false;
  bool openedCapture = false;           // the table holds a capture opened from a file
  std::optional<std::int64_t> closedAt; // local-clock ms of the last Disconnect
  DisciplineState discipline = DisciplineState::NotRunning;
  // Connected to a service whose summaries the window took: its grouping of the clock, and
  // while it still reads its recording at start, how far ("reading the recording: N of M files").
  std::optional<std::int64_t> serviceIntervalS;
  QString reading;
};

// What the window shares with its pages; it outlives every page.
struct PageContext {
  TVellBufDataset& packets;
  TVellBufDataset& sensors;
  TVellBufDataset& ptpTiming;
  DeviceList& sensorsDevices;
  DeviceList& ptpTimingDevices;
  MeasureViews& views;
  NodeSummary& nodes;
  ClockSummary& clocks;
  const LocalClock& clock;
  FileCommands& files;
  std::function<SourceState()> source;
  // The line's counters since the user's last Connect (a copy: read it only when shown).
  std::function<LineCounters()> lineCounters;
  // Regroups the clock summary (1 s up to its limit) from the packet rows.
  std::function<void(std::int64_t seconds)> setClockIntervalS;
  // Handed to the page that takes it, which is then shown.
  std::function<void(const PageRequest&)> request;
};

class WindowPage {
public:
  virtual ~WindowPage() = default;
  [[nodiscard]] virtual QWidget* widget() = 0;

  // Its settings by key (the keys its PageRecipe lists): written into `to`, read back from `from`,
  // taking out what it used. Values of the wrong kind are ignored.
  virtual void saveSettings(QVariantHash& to) const = 0;
  virtual void restoreSettings(QVariantHash& from) = 0;

  // The tables or summaries took rows (called per posted row: keep it cheap).
  virtual void rowsArrived() {}
  // The source connected, closed or changed state, or the summaries were regrouped.
  virtual void sourceChanged() {}
  // True when this page did what was asked; the window then shows it.
  virtual bool take(const PageRequest&) { return false; }
  // Lets go of the tables before the window's members go.
  virtual void detach() {}
};

// One entry of the window's list of pages.
struct PageRecipe {
  const char* tabName; // the tab's object name
  QString caption;
  // Known before the page is built, so a page never built keeps what the file had for it.
  QStringList settingKeys;
  // Whether it would take a request, asked before it is built (a page is built only to take one).
  std::function<bool(const PageContext& context, const PageRequest& request)> wouldTake;
  // A View menu entry that shows it (none when empty): object name, caption, status tip.
  const char* viewAction = nullptr;
  QString viewCaption, viewTip;
  std::function<WindowPage*(PageContext& context, QWidget* parent)> make;
};

} // namespace motlin
