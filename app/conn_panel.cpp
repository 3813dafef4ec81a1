/*
 * Builds the connection panel and keeps its port box filled with serial devices, running services
 * and one extra path given by the caller. listPorts() rebuilds the box and the caller's port
 * vector together, so that an index in the box is also an index in the vector. It also remembers
 * its arguments and watches the device folder; when the folder changes, folderChanged() repeats
 * the listing with the current choice and emits portsRelisted. The buttons hold no logic of their
 * own: they trigger the actions passed to the constructor and follow their enabled state.
 */
#include "app/conn_panel.h"

#include "app/path_text.h"

#include <QAction>
#include <QComboBox>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include <string_view>

namespace motlin {

namespace {

// Where serial devices show up: the program's two prefixes first, then the names Linux gives
// USB serial adapters ("tty." never matches those, so nothing is listed twice).
const char* const kPortPrefixes[] = {"cu.", "tty.", "ttyUSB", "ttyACM"};

bool isSocket(const std::string& path) {
  // stat() follows links, so a link to a socket counts and a dangling one does not.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The sockets of running services in `folder`, as (file name, path), sorted by name.
void addSockets(const std::string& folder, std::vector<std::pair<std::string, std::string>>& out) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  // Collected apart from the output so that sorting leaves entries of earlier folders where they
  // are.
  std::vector<std::pair<std::string, std::string>> found;
  while (const dirent* ent = ::readdir(dir)) {
    const std::string name(ent->d_name);
    // The size test leaves out a file named just ".sock", which would have an empty name.
    // "gw.sock" is listed as "gw".
    if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".sock") != 0) continue;
    const std::string path = folder + "/" + name;
    if (isSocket(path)) found.emplace_back(name.substr(0, name.size() - 5), path);
  }
  ::closedir(dir);
  std::sort(found.begin(), found.end());
  out.insert(out.end(), found.begin(), found.end());
}

} // namespace

std::vector<std::pair<std::string, std::string>> RunningServices() {
  std::vector<std::pair<std::string, std::string>> services;
  // A system service's socket sits in a folder of its own under /run/motlin; a user's beside
  // the others in the runtime folder.
  if (DIR* run = ::opendir("/run/motlin")) {
    std::vector<std::string> folders;
    // Names beginning with a dot are skipped, "." and ".." among them. An entry that is not a
    // folder does no harm, since addSockets() adds nothing when it cannot open it.
    while (const dirent* ent = ::readdir(run))
      if (ent->d_name[0] != '.') folders.emplace_back(std::string("/run/motlin/") + ent->d_name);
    ::closedir(run);
    std::sort(folders.begin(), folders.end());
    for (const std::string& f : folders) addSockets(f, services);
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
    addSockets(std::string(runtime) + "/motlin", services);
  return services;
}

QString ServiceDisplayName(const std::string& path) {
  // Only the first colon splits, so "tcp:host:9000" becomes "host:9000 (service)". Without a
  // colon, npos + 1 wraps to 0 and the whole path is kept.
  std::string name = path.substr(path.find(':') + 1);
  if (path.rfind("unix:", 0) == 0) {
    // "unix:/run/motlin/a/gw.sock" is cut to "gw.sock" here and to "gw" below.
    name = name.substr(name.rfind('/') + 1);
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".sock") == 0)
      name.resize(name.size() - 5);
  }
  return QString::fromLocal8Bit(name.c_str()) + QStringLiteral(" (service)");
}

ConnPanel::ConnPanel(QAction* enumerate, QAction* open, QAction* close, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("pnlConnSetup"));
  setFixedHeight(72);
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(6, 4, 6, 4);
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(6);

  // `chosen` is an index into `items`, so it must move with them: 5 is 9600 baud, 3 is 8 data
  // bits, and -1 selects nothing.
  auto makeCombo = [this](const char* name, const char* hint, const QStringList& items,
                          int chosen) {
    auto* c = new QComboBox(this);
    c->setObjectName(QString::fromLatin1(name));
    c->setEditable(false);
    c->setToolTip(QString::fromUtf8(hint));
    c->addItems(items);
    c->setCurrentIndex(chosen);
    return c;
  };

  btnEnumerateSerial = new QToolButton(this);
  btnEnumerateSerial->setObjectName(QStringLiteral("btnEnumerateSerial"));
  btnEnumerateSerial->setDefaultAction(enumerate);
  btnEnumerateSerial->setToolButtonStyle(Qt::ToolButtonIconOnly);
  btnEnumerateSerial->setIconSize(QSize(16, 16));
  cmbSerialSelect = makeCombo("cmbSerialSelect", "Select serial port", {}, -1);
  cmbSerialSelect->setFixedWidth(220);
  cmbBaudRate = makeCombo("cmbBaudRate", "Baud rate",
                          {"300", "600", "1200", "2400", "4800", "9600", "19200", "38400", "57600",
                           "115200", "230400", "460800", "921600"},
                          5);
  cmbDataBits = makeCombo("cmbDataBits", "Number of bits", {"5", "6", "7", "8"}, 3);
  cmbParity = makeCombo("cmbParity", "Parity", {"None", "Space", "Even", "Odd", "Mark"}, 0);
  cmbStopBits = makeCombo("cmbStopBits", "Stop bits", {"1", "2"}, 0);

  auto makeButton = [this](const char* name, QAction* action) {
    // The ampersand marks the menu shortcut; without it the button claims no shortcut of its own.
    auto* b = new QPushButton(QString(action->text()).remove(QLatin1Char('&')), this);
    b->setObjectName(QString::fromLatin1(name));
    b->setFixedWidth(80);
    b->setToolTip(action->toolTip());
    b->setEnabled(action->isEnabled());
    connect(b, &QPushButton::clicked, action, &QAction::trigger);
    // Follows the action from now on; the setEnabled() call above only copies the state at
    // construction. The button is the context object, so the connection ends with it.
    connect(action, &QAction::changed, b, [b, action] { b->setEnabled(action->isEnabled()); });
    return b;
  };
  btnOpenSerial = makeButton("btnOpenSerial", open);
  btnCloseSerial = makeButton("btnCloseSerial", close);

  auto* row1 = new QHBoxLayout;
  row1->addWidget(btnEnumerateSerial);
  row1->addWidget(cmbSerialSelect);
  row1->addWidget(cmbBaudRate);
  row1->addStretch(1);
  auto* row2 = new QHBoxLayout;
  row2->addWidget(cmbDataBits);
  row2->addWidget(cmbParity);
  row2->addWidget(cmbStopBits);
  row2->addWidget(btnOpenSerial);
  row2->addWidget(btnCloseSerial);
  row2->addStretch(1);
  grid->addLayout(row1, 0, 0);
  grid->addLayout(row2, 1, 0);
}

void ConnPanel::listPorts(const QString& folder,
                          std::vector<std::pair<std::string, std::string>>& ports,
                          const std::string& chosenPath, const std::string& extraPath) {
  folder_ = folder;
  // The address of the caller's vector is kept for folderChanged(), so the vector must outlive the
  // watching.
  ports_ = &ports;
  chosenPath_ = chosenPath;
  extraPath_ = extraPath;
  // A device may appear after the window has listed the folder (a gateway plugged in, a
  // simulator's link made a moment after the window started).
  if (!folderWatch_) {
    folderWatch_ = new QFileSystemWatcher(this);
    connect(folderWatch_, &QFileSystemWatcher::directoryChanged, this, [this] { folderChanged(); });
  }
  // A folder already watched is left alone; otherwise the new one replaces the old, so that one
  // folder at most is watched.
  if (!folderWatch_->directories().contains(folder) && QFileInfo(folder).isDir()) {
    if (!folderWatch_->directories().isEmpty())
      folderWatch_->removePaths(folderWatch_->directories());
    folderWatch_->addPath(folder);
  }
  // Clearing and refilling would otherwise signal index changes for choices nobody made. Listeners
  // hear nothing from the box until this function returns.
  const QSignalBlocker quiet(cmbSerialSelect);
  cmbSerialSelect->setCurrentIndex(-1);
  cmbSerialSelect->clear();
  ports.clear();
  const QByteArray dirName = folder.toLocal8Bit();
  int chosen = -1;
  // The folder is read once per prefix, which groups the devices in the order of the prefixes. A
  // folder that cannot be opened gives no devices, but services and the extra path are still
  // added.
  for (const char* prefix : kPortPrefixes) {
    DIR* dir = ::opendir(dirName.constData());
    if (!dir) break;
    const std::string_view pre(prefix);
    while (const dirent* ent = ::readdir(dir)) {
      const std::string_view name(ent->d_name);
      if (name.substr(0, pre.size()) != pre) continue;
      const std::string path = dirName.toStdString() + "/" + std::string(name);
      // Each entry added to the vector needs its item in the box at once, or the indexes of the
      // two drift apart.
      ports.emplace_back(std::string(name), path);
      cmbSerialSelect->addItem(PathText(name));
      if (path == chosenPath) chosen = cmbSerialSelect->count() - 1;
    }
    ::closedir(dir);
  }
  // Running services after the devices, by their sockets.
  for (const auto& [name, socket] : RunningServices()) {
    // The prefix tells a service from a device path wherever the path is used later, as in
    // ServiceDisplayName().
    const std::string path = "unix:" + socket;
    ports.emplace_back(name + " (service)", path);
    cmbSerialSelect->addItem(ServiceDisplayName(path));
    if (path == chosenPath) chosen = cmbSerialSelect->count() - 1;
  }
  // A device or service named on the command line may live anywhere; it stays while it is there
  // (a dangling link means it has gone; a service over TCP cannot be looked for).
  struct stat st {};
  // If an earlier loop has already added the extra path, a second entry is avoided, and that loop
  // has also compared it with the chosen path.
  const bool listed =
      std::any_of(ports.begin(), ports.end(), [&](const auto& p) { return p.second == extraPath; });
  if (!extraPath.empty() && !listed && extraPath.rfind("tcp:", 0) == 0) {
    ports.emplace_back(extraPath, extraPath);
    cmbSerialSelect->addItem(ServiceDisplayName(extraPath));
    if (extraPath == chosenPath) chosen = cmbSerialSelect->count() - 1;
  } else if (!extraPath.empty() && !listed && extraPath.rfind("unix:", 0) == 0) {
    // The 5 characters skipped are "unix:"; the rest is the path in the file system.
    if (isSocket(extraPath.substr(5))) {
      ports.emplace_back(extraPath, extraPath);
      cmbSerialSelect->addItem(ServiceDisplayName(extraPath));
      if (extraPath == chosenPath) chosen = cmbSerialSelect->count() - 1;
    }
  } else if (!extraPath.empty() && !listed && ::stat(extraPath.c_str(), &st) == 0) {
    ports.emplace_back(extraPath, extraPath);
    cmbSerialSelect->addItem(PathText(extraPath));
    if (extraPath == chosenPath) chosen = cmbSerialSelect->count() - 1;
  }
  cmbSerialSelect->setCurrentIndex(chosen); // the first item added would be chosen otherwise
}

void ConnPanel::folderChanged() {
  if (!ports_) return;
  // The box's current item wins over the remembered path, since the user may have changed it after
  // the last listing. The path is copied before listPorts() clears the vector it comes from. If
  // /dev/ttyUSB0 is unplugged, the box ends at -1 while chosenPath_ keeps the path, so a later
  // change that brings the device back selects it again.
  const int current = cmbSerialSelect->currentIndex();
  const std::string chosen = current >= 0 && static_cast<std::size_t>(current) < ports_->size()
                                 ? (*ports_)[static_cast<std::size_t>(current)].second
                                 : chosenPath_;
  // A port chosen but gone stays the one to choose when it comes back.
  listPorts(folder_, *ports_, chosen, extraPath_);
  // The box's own signals were blocked during the listing, so this is how others learn of a new
  // list or selection. A direct call of listPorts() does not emit it.
  emit portsRelisted();
}

} // namespace motlin
