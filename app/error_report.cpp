/*
 * Turns exceptions that escape event handlers into a message box offering to go on or to end the
 * program. notify catches them and calls ReportError, which runs the replaceable box, keep and
 * kill functions in that order. Those functions, the title and the parent window are statics
 * created on first use and handed out by reference.
 */
#include "app/error_report.h"

#include "app/path_text.h"

#include "app/app_title.h"
#include "app/deferred_icon.h"

#include <QMessageBox>
#include <QPointer>

#include <cstdio>
#include <cstdlib>

namespace motlin {

namespace {

QString& titleStore() {
  static QString title = QStringLiteral("MOTL");
  return title;
}

} // namespace

const QString& ApplicationTitle() {
  return titleStore();
}
void SetApplicationTitle(const QString& title) {
  titleStore() = title;
}

namespace {

// The QPointer becomes null when the window is destroyed, and the box then opens without a parent.
QPointer<QWidget>& reportParent() {
  static QPointer<QWidget> parent;
  return parent;
}

} // namespace

void SetErrorReportParent(QWidget* window) {
  reportParent() = window;
}

bool DefaultErrorBox(const QString& caption, const QString& text) {
  // Over the window, not in the middle of the screen, when there is one.
  QMessageBox mb(QMessageBox::Critical, caption, text, QMessageBox::Ok | QMessageBox::Cancel,
                 reportParent().data());
  mb.setDefaultButton(QMessageBox::Ok);
  // Esc and the close button must not end the program with the capture unsaved.
  mb.setEscapeButton(QMessageBox::Ok);
  mb.exec();
  // Anything but Cancel counts as going on, so true means continue.
  return mb.clickedButton() != mb.button(QMessageBox::Cancel);
}

ErrorBoxFn& ErrorBox() {
  static ErrorBoxFn box = DefaultErrorBox;
  return box;
}

std::function<void()>& KillProgram() {
  static std::function<void()> kill = [] {
    // _Exit runs no destructors or exit handlers and need not flush streams, so buffered output is
    // written first.
    std::fflush(nullptr);
    std::_Exit(0);
  };
  return kill;
}

std::function<void()>& BeforeKillProgram() {
  // Empty until someone assigns it, so it has to be tested before it is called.
  static std::function<void()> keep;
  return keep;
}

QString ErrorReportText(const QString& message) {
  QString text = message;
  // "Disk full" becomes "Disk full."; a message already ending in a full stop is left alone.
  if (!text.endsWith(QLatin1Char('.'))) text += QLatin1Char('.');
  text += QStringLiteral("\n\nPress OK to ignore and risk data corruption.\n"
                         "Press Cancel to kill the program.");
  return text;
}

void ReportError(const QString& message) {
  if (ErrorBox()(ApplicationTitle(), ErrorReportText(message))) return;
  if (BeforeKillProgram()) BeforeKillProgram()();
  KillProgram()();
}

MotlinApplication::MotlinApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setStyle(NewStyleWithDeferredOverflowIcons());
  startWithApplication();
}

// Exceptions must not pass through Qt's event loop, so they end here.
bool MotlinApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    ReportError(PathText(e.what())); // the file names in it are bytes
  } catch (...) {
    ReportError(QStringLiteral("Unknown error"));
  }
  // Reached only after an exception: the event counts as not handled, and the program carries on
  // if the user chose OK.
  return false;
}

} // namespace motlin
