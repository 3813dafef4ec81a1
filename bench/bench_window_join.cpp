// A window joining motlind late: 200 nodes at the simulator's full rate, the service's summaries
// holding an hour of that traffic (its state file, made here from the simulator's frames as for
// bench_service_join, read by the real motlind at start; the simulator on a pseudo-terminal), and
// 10,000 frames of the service's own in its history. The main window, in this process and on the
// screen (offscreen platform unless QT_QPA_PLATFORM says otherwise), has visited the
// Synchronisation page and shows the Network page, as a user who had looked at both would.
// Timed from Connect (the window's Connect to the service's socket):
//   - SUMMARY taken: the window's node summary holds the SUMMARY (the hour's packets and its
//     nodes); the reading thread parsed it, the window's thread took it over;
//   - Network page: the first paint of both the node table and the map at which the table has a
//     row for every node of the node summary and the map has laid out every one of them (hop
//     rings included) - the page and its map showing the whole picture;
//   - first live frame: the first row in the packet table whose reading stamp is later than the
//     moment Connect returned (every frame before it came as history);
// then the Synchronisation page, from the switch to its tab to the first paint of its node table
// and node chart at which the table has a row for every node of the clock summary and the page
// has redrawn from it. The whole picture is the Network page's time plus the Synchronisation
// page's; the SUMMARY's size is that of the line the service sends.
// Goal: the whole picture under 1 s on an idle machine, whatever the length of the run.
//
//   bench_window_join [SECONDS_OF_STATE...]   (default 3600; several: one join after another,
//                                               each with a service of its own)
// BENCH_ROUNDS=N joins N times per length (default 3), each with a new window.

// Before Qt, whose emit macro the simulator's own emit would meet.
#include "bench/service_with_state.h"

#include "temp_home.h" // settings and state in folders of this run

#include "app/error_report.h"
#include "app/main_window.h"
#include "app/network_map.h"
#include "app/network_model.h"
#include "app/network_page.h"
#include "app/sync_page.h"
#include "capture/packet_table.h"
#include "app/clock_node_model.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using namespace motlin;
using namespace motlin::test;

namespace {

constexpr int kNodes = 200;
constexpr int kRate = 100;
constexpr double kGoalS = 1.0;
constexpr std::size_t kHistory = 10000; // what the window asks of the service's history

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Notes paints of a widget at which `whole` holds; the time is taken once the event loop's pass
// that painted has returned, so that it counts the paint itself.
class PaintWatch final : public QObject {
public:
  std::function<bool()> whole;
  bool painted = false;
  explicit PaintWatch(QWidget* w) { w->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint && whole && whole()) painted = true;
    return false;
  }
};

// Runs the window's events until `done` holds (checked after every pass), at most `seconds`.
template <class F> bool runUntil(F done, double seconds) {
  const auto start = Clock::now();
  QTimer tick; // wakes the loop to look again
  tick.start(1);
  while (!done()) {
    if (since(start) > seconds) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

std::int64_t lastRowStampMs(TVellBufDataset& packets) {
  if (packets.isEmpty()) return 0;
  ActiveRowScope row(packets, packets.recordCount() - 1);
  return packets.fieldByName("TimeStampUnix").asInt64() * 1000 +
         packets.fieldByName("TimeStampMs").asInt64();
}

struct Join {
  double summary = -1, network = -1, live = -1, sync = -1;
  std::size_t nodes = 0, clockNodes = 0, knownHops = 0, rows = 0;
  std::uint64_t packets = 0;
};

// One window joining the service at `address`; negative times for what never came.
Join joinOnce(const std::string& address, const QString& deviceFolder, std::uint64_t stateFrames) {
  Join j;
  SystemLocalClock clock;
  TfrmMain w(clock, deviceFolder);
  w.MessageBox = [](const QString& c, const QString& t) {
    std::fprintf(stderr, "box %s: %s\n", qPrintable(c), qPrintable(t));
  };
  w.AskSaveCaptured = [] { return SaveAnswer::Discard; };
  ErrorBox() = [](const QString& c, const QString& t) {
    std::fprintf(stderr, "error %s: %s\n", qPrintable(c), qPrintable(t));
    return true;
  };
  w.resize(1400, 900);
  w.show();
  if (!QTest::qWaitForWindowExposed(&w)) {
    std::fprintf(stderr, "the window was not shown\n");
    return j;
  }
  // Both pages built and seen once, the Network page in front.
  w.PageControl1->setCurrentWidget(w.tsSync);
  QTest::qWait(50);
  w.PageControl1->setCurrentWidget(w.tsNetwork);
  QTest::qWait(50);
  NetworkPage* network = w.pgNetwork;
  SyncPage* sync = w.pgSync;

  std::size_t summaryNodes = 0; // the node summary's nodes once the SUMMARY is in
  const auto networkWhole = [&] {
    return summaryNodes > 0 && static_cast<std::size_t>(network->model->rowCount()) >= summaryNodes &&
           network->map->drawnCount() >= std::min(summaryNodes, NetworkMap::kMaxDrawn);
  };
  PaintWatch mapPaint(network->map), gridPaint(network->grid->viewport());
  mapPaint.whole = gridPaint.whole = networkWhole;

  const auto asked = Clock::now();
  w.ConnectAtStart(address, 0);
  const std::int64_t liveAfterMs = clock.now();
  if (!w.Serial->isOpen()) {
    std::fprintf(stderr, "the window did not connect\n");
    return j;
  }
  const bool done = runUntil(
      [&] {
        const double t = since(asked);
        if (j.summary < 0 && w.nodes.packets() >= stateFrames && w.nodes.nodeCount() >= kNodes) {
          j.summary = t;
          summaryNodes = w.nodes.nodeCount();
        }
        if (j.network < 0 && mapPaint.painted && gridPaint.painted) j.network = t;
        if (j.live < 0 && lastRowStampMs(w.bdsPackets) > liveAfterMs) j.live = t;
        return j.network >= 0 && j.live >= 0;
      },
      30);
  if (!done) {
    std::fprintf(stderr,
                 "the Network page did not show the whole picture: %zu nodes, %llu packets, "
                 "table %d rows, map %zu nodes\n",
                 w.nodes.nodeCount(), static_cast<unsigned long long>(w.nodes.packets()),
                 network->model->rowCount(), network->map->drawnCount());
    return j;
  }
  j.nodes = summaryNodes;
  for (const NodeInfo* n : w.nodes.nodesInReadingOrder())
    if (network->map->hopsOf(n->uid)) ++j.knownHops;

  const std::uint64_t redrawn = sync->redraws();
  std::size_t clockNodes = 0;
  const auto syncWhole = [&] {
    return sync->redraws() > redrawn && clockNodes > 0 &&
           static_cast<std::size_t>(sync->nodeModel()->rowCount()) >= clockNodes;
  };
  PaintWatch chartPaint(sync->nodesChart()->viewport()), tablePaint(sync->grid->viewport());
  chartPaint.whole = tablePaint.whole = syncWhole;
  const auto switched = Clock::now();
  clockNodes = w.clocks.nodeCount();
  w.PageControl1->setCurrentWidget(w.tsSync);
  if (runUntil([&] { return chartPaint.painted && tablePaint.painted; }, 30))
    j.sync = since(switched);
  else
    std::fprintf(stderr, "the Synchronisation page did not show the whole picture: %d of %zu\n",
                 sync->nodeModel()->rowCount(), clockNodes);
  j.clockNodes = clockNodes;
  j.packets = w.nodes.packets();
  j.rows = w.bdsPackets.recordCount();
  w.actConnCloseExecute();
  return j;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  std::vector<std::int64_t> lengths;
  for (int i = 1; i < argc; ++i) lengths.push_back(std::max<std::int64_t>(1, std::atoll(argv[i])));
  if (lengths.empty()) lengths.push_back(3600);
  const int rounds = qEnvironmentVariableIsSet("BENCH_ROUNDS")
                         ? std::max(1, qEnvironmentVariableIntValue("BENCH_ROUNDS"))
                         : 3;
  int status = 0;
  for (const std::int64_t seconds : lengths) {
    TempDir dir;
    bench::ServiceWithState service(dir, "window join", seconds, kNodes, kRate);
    if (!service.ready()) return 1;
    Daemon& d = *service.daemon;
    const std::uint64_t frames = service.frames;
    // The SUMMARY as the window gets it: its size, and the service's history filled.
    std::size_t bytes = 0;
    {
      ServiceClient c(d.address());
      c.watch(0, true, true);
      std::size_t live = 0;
      while (live < kHistory) {
        const std::optional<ServiceMessage> m = c.next(30000);
        if (!m) break;
        if (m->kind == ServiceMessage::Kind::Summary) bytes = m->line.size() + 1;
        if (m->kind == ServiceMessage::Kind::Frame) ++live;
      }
      if (live < kHistory) {
        std::fprintf(stderr, "the service did not store %zu frames:\n%s", kHistory,
                     d.log().c_str());
        return 1;
      }
    }
    std::printf("  SUMMARY %zu bytes\n", bytes);
    QTemporaryDir devices; // the window lists no device of this machine
    std::vector<double> whole, live;
    for (int r = 0; r < rounds; ++r) {
      const Join j = joinOnce(d.address(), devices.path(), frames);
      if (j.network < 0 || j.sync < 0) {
        status = 1;
        continue;
      }
      const double total = j.network + j.sync;
      whole.push_back(total);
      live.push_back(j.live);
      std::printf("  round %d: SUMMARY taken %.3f s; Network page and map %.3f s (%zu nodes, "
                  "%zu on known rings); Synchronisation page +%.3f s (%zu nodes); whole picture "
                  "%.3f s (goal %.0f s)%s; first live frame in the grid %.3f s (%zu rows)\n",
                  r + 1, j.summary, j.network, j.nodes, j.knownHops, j.sync, j.clockNodes, total,
                  kGoalS, total < kGoalS ? "" : "  SLOWER", j.live, j.rows);
    }
    if (!whole.empty())
      std::printf("  median of %zu: whole picture %.3f s (goal %.0f s)%s, first live frame %.3f s\n",
                  whole.size(), median(whole), kGoalS, median(whole) < kGoalS ? "" : "  SLOWER",
                  median(live));
    d.child->stop();
    service.sim->child->stop();
  }
  return status;
}
