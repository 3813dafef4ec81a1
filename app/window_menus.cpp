// The window's menus, its menu bar and its tool bars, showing the actions
// (main_window_actions.cpp).

#include "app/main_window.h"

#include <QAction>
#include <QHBoxLayout>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

#include <initializer_list>

namespace motlin {

namespace {

// The actions in order into a menu or a tool bar; a null is a separator.
template <class Into> void fill(Into* into, std::initializer_list<QAction*> actions) {
  // Neither container takes ownership of an action, so one action can sit in several: actConnOpen
  // is in miConnection and in tbrView, and its enabled state shows in both.
  for (QAction* a : actions)
    if (a)
      into->addAction(a);
    else
      into->addSeparator();
}

} // namespace

// The actions must exist before this runs: fill takes a pointer that is still null for a
// separator, so a missing action would vanish without an error.
void TfrmMain::buildMenus() {
  // Hands back the menu it was given, so a menu is made, named and stored in one statement.
  const auto named = [](QMenu* m, const char* name) {
    m->setObjectName(QString::fromLatin1(name));
    return m;
  };
  miFile = named(new QMenu(QStringLiteral("&File"), this), "miFile");
  fill(miFile,
       {actFileNew, nullptr, actFileClean, nullptr, actFileOpen, actFileOpenRecording, actFileSave,
        actFileSaveAs, nullptr, actFileRecord, nullptr, actFileExport, nullptr, actFileExit});

  miView = named(new QMenu(QStringLiteral("&View"), this), "miView");
  miView->addAction(actViewConnPanel);
  buildViewActions();

  miConnection = named(new QMenu(QStringLiteral("&Connection"), this), "miConnection");
  fill(miConnection,
       {actEnumerateSerial, nullptr, actConnOpen, actConnClose, nullptr, actConnReconnect});

  miDevice = named(new QMenu(QStringLiteral("&Device"), this), "miDevice");
  // addMenu both creates the submenu and appends it to miDevice, so the order of these calls is
  // the order shown.
  miSetType = named(miDevice->addMenu(QStringLiteral("Set &type")), "miSetType");
  fill(miSetType, {actSetCoord, actSetRouter, actSetEndDevice});
  miReset = named(miDevice->addMenu(QStringLiteral("&Reset")), "miReset");
  fill(miReset, {actResetCC2480, actResetMSP430});
  // The leading null draws a line between the two submenus and the plain actions.
  fill(miDevice, {nullptr, actMakeSink, actSetClock});
}

void TfrmMain::buildMenuBar() {
  // Last of the window: making it asks the session bus, which a thread has been connecting to.
  QMenuBar* bar = menuBar();
  bar->setObjectName(QStringLiteral("MainMenu1"));
  // Needs the pointers buildMenus sets. miSetType and miReset are left out because they already
  // hang under miDevice.
  for (QMenu* m : {miFile, miView, miConnection, miDevice}) bar->addMenu(m);
}

// The bars share a plain row widget inside central instead of the window's own tool bar areas.
void TfrmMain::buildToolBars(QWidget* central) {
  pnlToolBars = new QWidget(central);
  pnlToolBars->setObjectName(QStringLiteral("pnlToolBars"));
  pnlToolBars->setFixedHeight(32);
  auto* row = new QHBoxLayout(pnlToolBars);
  row->setContentsMargins(2, 0, 2, 0);
  row->setSpacing(4);
  auto makeBar = [this](const QString& name) {
    auto* bar = new QToolBar(pnlToolBars);
    bar->setObjectName(name);
    bar->setIconSize(QSize(16, 16));
    bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    bar->setMovable(false);
    bar->setFloatable(false);
    return bar;
  };
  tbrView = makeBar(QStringLiteral("tbrView"));
  fill(tbrView, {actViewConnPanel, nullptr, actConnOpen, actConnClose, nullptr, actFileRecord});
  tbrDevice = makeBar(QStringLiteral("tbrDevice"));
  fill(tbrDevice, {actSetCoord, actSetRouter, actSetEndDevice, nullptr, actResetCC2480,
                   actResetMSP430, nullptr, actMakeSink, actSetClock});
  row->addWidget(tbrView);
  row->addWidget(tbrDevice);
  // The stretch takes the spare width, which keeps both bars together at the left.
  row->addStretch(1);
}

} // namespace motlin
