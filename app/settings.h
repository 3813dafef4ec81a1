#pragma once
// What the window keeps between runs, in an INI file in the user's configuration folder
// ($XDG_CONFIG_HOME/motlin/motlin.conf): the window's size, place and state, the splitters, each
// grid's columns (widths, order, which are shown), the last port and line settings (chosen at
// start, never connected), Reconnect automatically, the Record folder and size limit, the folders
// of the Open, Save and Export dialogs, the connection panel, the time format and the
// Synchronisation page's interval, thresholds, splitters, columns and sort.
// Every value is checked as it is read: a value of the wrong kind, a damaged file or a file of
// something else leaves the window as it starts without settings, never stops it.

#include "app/main_window.h"

#include <QSize>
#include <QString>

namespace motlin {

class WindowSettings {
public:
  // The file used when the program runs as itself.
  [[nodiscard]] static QString DefaultPath();

  explicit WindowSettings(QString path) : path_(std::move(path)) {}
  [[nodiscard]] const QString& path() const { return path_; }

  // Gives the window what the file holds; true when it held the window's geometry.
  bool restore(TfrmMain& w) const;
  // Writes the window's settings over the file (through a temporary file, so a failed write
  // leaves the old one).
  void save(TfrmMain& w) const;

private:
  QString path_;
};

// The first window's size: room for the widest page (1200 × 680), but never more than the
// screen's free area holds, even where that is less than the window's minimum.
[[nodiscard]] QSize FirstWindowSize(const QSize& available, const QSize& minimum);

// The first window on a screen without settings: FirstWindowSize() in the middle of the
// screen's free area.
void FitToScreen(TfrmMain& w);

} // namespace motlin
