// motlind's TCP port while holders keep connections open without a token, each opening again the
// moment the service closes it: the share of real clients (token sent at once) that get VERSION
// within a second, and how long they wait. Prints its figures.

#include "service_harness.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

using namespace motlin;
using namespace motlin::test;
using namespace std::chrono;

namespace {

constexpr int kClients = 200;
const std::string kToken = "0123456789abcdef0123456789abcdef-bench";

struct Result {
  int authorised = 0, withinSecond = 0;
  std::vector<double> waitsMs;
};

Result run(const std::vector<std::string>& holders) {
  TempDir dir;
  Pty pty;
  const std::string token = dir.file("token");
  spit(token, kToken + "\n");
  ::chmod(token.c_str(), 0600);
  const int port = freePort();
  // The service's own timeouts: a holder keeps its place for the full five seconds.
  Daemon d(dir, pty.path, {"--listen", std::to_string(port), "--token-file", token}, {});
  Result r;
  if (!d.ready()) {
    std::fprintf(stderr, "motlind did not start: %s\n", d.log().c_str());
    return r;
  }
  std::atomic<bool> stop{false};
  std::atomic<int> opened{0};
  std::vector<std::thread> threads;
  for (const std::string& from : holders)
    threads.emplace_back([&, from] {
      while (!stop) {
        const int fd = connectTcpFrom(from, port);
        if (fd < 0) continue;
        ++opened;
        (void)readToEnd(fd);
        ::close(fd);
      }
    });
  while (opened < static_cast<int>(holders.size())) std::this_thread::sleep_for(milliseconds(10));
  const std::string tcp = "tcp:127.0.0.1:" + std::to_string(port);
  for (int i = 0; i < kClients; ++i) {
    const auto t0 = steady_clock::now();
    try {
      ServiceClient c(tcp, kToken, 10000);
      const double ms = duration<double, std::milli>(steady_clock::now() - t0).count();
      ++r.authorised;
      if (ms <= 1000) ++r.withinSecond;
      r.waitsMs.push_back(ms);
    } catch (const std::exception&) {
    }
    // Clients come now and then, as people do, while the holders never rest.
    std::this_thread::sleep_for(milliseconds(25));
  }
  stop = true;
  // The holders' last connections end when the service's time for a token is up.
  for (auto& t : threads) t.join();
  d.child->stop(SIGTERM);
  return r;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

} // namespace

int main() {
  std::printf("motlind TCP, %d clients with the token while 4 holders reopen without one\n",
              kClients);
  const struct {
    const char* name;
    std::vector<std::string> holders;
  } cases[] = {
      {"holders from 4 addresses", {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}},
      {"holders from 1 address", {"127.0.0.6", "127.0.0.6", "127.0.0.6", "127.0.0.6"}},
  };
  for (const auto& c : cases) {
    const Result r = run(c.holders);
    std::printf("  %s: authorised within 1 s %.1f %% (goal >= 95 %%), at all %d of %d; "
                "wait median %.2f ms, 99th percentile %.2f ms\n",
                c.name, 100.0 * r.withinSecond / kClients, r.authorised, kClients,
                percentile(r.waitsMs, 0.5), percentile(r.waitsMs, 0.99));
  }
  return 0;
}
