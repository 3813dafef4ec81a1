// The Network page's map redrawn with the simulator's 200-node tree: milliseconds per frame,
// fitted, and zoomed in and panned (a small pan before every frame, a node selected so that its
// links and labels are drawn strong), min / median / max over a few rounds, in wall time and in
// the window thread's CPU time (which a loaded machine inflates less). Run it on a real
// display server (Xvfb) for figures that include putting the frame on screen.
// BENCH_SHOT=FILE.png saves a picture of the page with those 200 nodes instead; BENCH_NODES=N
// plays N nodes (1 to 200) instead of 200.

// Before Qt, whose emit macro the simulator's own emit would meet.
#include "sim_network.h"

#include "app/network_map.h"
#include "app/network_page.h"
#include "survey/stats_report.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSplitter>
#include <QTest>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace motlin;

namespace {

constexpr int kFrames = 200;
constexpr int kRounds = 5;

struct Round {
  double wall, cpu; // ms per frame
};

void printRounds(const char* name, std::vector<Round> r) {
  const auto line = [&](const char* what, auto get) {
    std::vector<double> v;
    for (const Round& x : r) v.push_back(get(x));
    std::sort(v.begin(), v.end());
    std::printf("%-36s %-5s min %6.2f  median %6.2f  max %6.2f ms per frame\n", name, what,
                v.front(), v[v.size() / 2], v.back());
  };
  line("wall", [](const Round& x) { return x.wall; });
  line("cpu", [](const Round& x) { return x.cpu; });
}

double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) * 1e-6;
}

// One round: kFrames synchronous repaints, `between` run before each.
template <class Between> Round round(NetworkMap& map, Between between) {
  QElapsedTimer t;
  t.start();
  const double cpu = threadCpuMs();
  for (int f = 0; f < kFrames; ++f) {
    between(f);
    map.repaint();
  }
  QApplication::sync();
  return {double(t.nsecsElapsed()) / 1e6 / kFrames, (threadCpuMs() - cpu) / kFrames};
}

} // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  NodeSummary summary;
  const int nodes = qEnvironmentVariableIsSet("BENCH_NODES")
                        ? std::clamp(qEnvironmentVariableIntValue("BENCH_NODES"), 1, 200)
                        : 200;
  const std::int64_t now = test::PlaySimulator(summary, nodes, 60, {17, 133});
  NetworkPage page(summary, nullptr);
  page.liveNow = [now] { return std::optional<std::int64_t>(now); };
  page.resize(1400, 820);
  page.splitter->setSizes({560, 840});
  page.show();
  if (!QTest::qWaitForWindowExposed(&page)) {
    std::fprintf(stderr, "the page was not shown\n");
    return 1;
  }
  page.refresh();
  NetworkMap& map = *page.map;
  const auto all = summary.nodesInReadingOrder();
  const NodeInfo* chosen = all.at(std::min<std::size_t>(37, all.size() - 1));

  const QString shot = qEnvironmentVariable("BENCH_SHOT");
  if (!shot.isEmpty()) {
    // A node of the third ring found by its address: its row, links and neighbours' labels.
    page.findNode->setText(QString::fromStdString(ShortAddressText(chosen->shortAddress)));
    emit page.findNode->returnPressed();
    QApplication::processEvents();
    if (!page.grab().save(shot)) {
      std::fprintf(stderr, "could not save %s\n", qPrintable(shot));
      return 1;
    }
    std::printf("saved %s: %zu nodes drawn\n", qPrintable(shot), map.drawnCount());
    return 0;
  }

  std::printf("map %dx%d, %zu nodes drawn\n", map.width(), map.height(), map.drawnCount());
  std::vector<Round> fitted, zoomed;
  for (int r = 0; r < kRounds; ++r) fitted.push_back(round(map, [](int) {}));
  printRounds("fitted, nothing selected", fitted);
  map.setSelected(chosen->uid);
  map.zoomAt(map.toWidget(*map.placeOf(chosen->uid)), 3);
  for (int r = 0; r < kRounds; ++r)
    zoomed.push_back(
        round(map, [&](int f) { map.panBy(f % 2 ? QPointF(3, 2) : QPointF(-3, -2)); }));
  printRounds("zoomed x3 and panned, one selected", zoomed);
  std::printf("labels drawn in the last frame: %zu\n", map.drawnLabels().size());
  return 0;
}
