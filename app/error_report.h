#pragma once
// The general error report: whatever a handler raises and does not handle ends that handler and
// is shown in one box with OK (carry on) and Cancel (end the program at once, exit code 0). Esc
// and the title bar's close button mean OK: only the Cancel button ends the program.

#include "app/path_text.h"
#include "app/startup_warm_up.h"
#include <QApplication>
#include <QString>

#include <exception>
#include <functional>
#include <string_view>
#include <utility>

namespace motlin {

// The box: caption and text in, true for OK. Tests replace it to answer and record.
using ErrorBoxFn = std::function<bool(const QString& caption, const QString& text)>;
ErrorBoxFn& ErrorBox();
// The box as the program shows it, over the window given to SetErrorReportParent().
bool DefaultErrorBox(const QString& caption, const QString& text);
void SetErrorReportParent(QWidget* window);
// What Cancel does; by default ends the process at once with exit code 0.
std::function<void()>& KillProgram();
// Runs before KillProgram: the window keeps its unsaved packets (a recovery capture) there.
std::function<void()>& BeforeKillProgram();

// Message, a full stop when missing, an empty line and the two instructions.
[[nodiscard]] QString ErrorReportText(const QString& message);

// Shows the report for `message`; returns when the user chose OK.
void ReportError(const QString& message);

// Runs `f`, reporting whatever escapes it.
template <class F> void RunGuarded(F&& f) {
  try {
    std::forward<F>(f)();
  } catch (const std::exception& e) {
    ReportError(PathText(e.what())); // the file names in it are bytes
  } catch (...) {
    ReportError(QStringLiteral("Unknown error"));
  }
}

// Wraps a handler for connecting to a signal.
template <class F> auto Guarded(F f) {
  return [f = std::move(f)](auto&&...) { RunGuarded(f); };
}

// Reports exceptions that escape any event handler, as a last line behind the guarded handlers.
// What the first window waits for is loaded beside the application's start (a base first, so
// that the font configuration is read while the application connects to the display). Its style
// reads the bars' overflow icons when they are first drawn.
class MotlinApplication : private StartupWarmUp, public QApplication {
public:
  MotlinApplication(int& argc, char** argv);
  ~MotlinApplication() override { finish(); }
  bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace motlin
