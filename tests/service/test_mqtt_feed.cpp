// The feed from the summaries to a real broker: what is published, when, and what is cleared.
#include "mosquitto_rig.h"
#include "service/mqtt_feed.h"
#include "survey/clock_json.h"
#include "survey/clock_summary.h"
#include "survey/node_summary.h"
#include "survey/stats_report.h"

#include <gtest/gtest.h>

#include <array>

namespace motlin {
namespace {

using test::MosquittoBroker;
using test::Subscriber;
using test::WaitFor;
using namespace std::chrono_literals;

constexpr std::int64_t kSecond = 1797427938; // rows' stored local time, s

// A short sensor report (0xE101) of `device` at kSecond + dt.
class ReportRow {
public:
  ReportRow(std::uint64_t device, std::int64_t dt, std::uint16_t temperature = 700) {
    for (int i = 0; i < 8; ++i) data_[i] = static_cast<std::uint8_t>(device >> (8 * i));
    data_[8] = static_cast<std::uint8_t>(temperature);
    data_[9] = static_cast<std::uint8_t>(temperature >> 8);
    row_.command = 0xE101;
    row_.length = 44;
    row_.unixSeconds = kSecond + dt;
    row_.data = data_;
  }
  const SummaryRow& row() const { return row_; }

private:
  std::array<std::uint8_t, 84> data_{};
  SummaryRow row_;
};

TimeReportRow timeReport(std::int32_t id, std::int64_t unixSeconds, std::int64_t offsetNs) {
  TimeReportRow r;
  r.id = id;
  r.unixSeconds = unixSeconds;
  r.stampNs = static_cast<Int128>(unixSeconds) * 1000000000;
  r.offsetNs = offsetNs;
  r.nodeNs = r.stampNs - offsetNs;
  r.tick = 1000;
  return r;
}

std::string nodeJson(const NodeSummary& s, std::uint64_t device) {
  for (const NodeInfo* n : s.nodesInReadingOrder())
    if (n->hasDevice && n->device == device) {
      std::string out;
      AppendNodeJson(out, *n, s);
      return out;
    }
  return "<no node>";
}

struct FeedRig {
  MosquittoBroker broker;
  Subscriber sub{broker.port(), "#"};
  MqttPublisher publisher;
  MqttFeed feed;
  NodeSummary nodes;
  ClockSummary clock;
  LineCounters counters;
  std::uint64_t framesNotRecorded = 0;
  MqttFeed::Clock::time_point t0 = MqttFeed::Clock::now();

  explicit FeedRig(std::size_t maxNodes = NodeSummary::kUnbounded, std::int64_t intervalS = 10)
      : publisher(connection(broker.port()), nullptr),
        feed(publisher, MqttTopics("motlin", "gw", "ha"), intervalS), nodes(maxNodes),
        clock(intervalS) {
    publisher.start();
  }
  static MqttConnection connection(int port) {
    MqttConnection c;
    c.broker.host = "127.0.0.1";
    c.broker.port = port;
    c.clientId = "motlind-gw";
    c.willTopic = "motlin/gw/availability";
    return c;
  }
  void update(std::int64_t nowS, std::chrono::seconds steady) {
    feed.update(nodes, clock, "in step", counters, framesNotRecorded, nowS * 1000, t0 + steady);
  }
};

constexpr std::uint64_t kA = 0x00124B00000000A1ULL, kB = 0x00124B00000000B2ULL;
const std::string kTopicA = "motlin/gw/node/00124B00000000A1";
const std::string kTopicB = "motlin/gw/node/00124B00000000B2";

TEST(MqttFeed, NodesTheirAvailabilityAndTheirPace) {
  FeedRig rig;
  rig.nodes.post(ReportRow(kA, 0).row());
  rig.nodes.post(ReportRow(kB, 1).row());
  rig.nodes.post(SummaryRow{}); // a row of no node
  rig.counters.framesReceived = 3;
  rig.framesNotRecorded = 4;
  rig.update(kSecond + 2, 0s);
  ASSERT_TRUE(rig.sub.waitLatest(kTopicA, nodeJson(rig.nodes, kA)));
  ASSERT_TRUE(rig.sub.waitLatest(kTopicB, nodeJson(rig.nodes, kB)));
  ASSERT_TRUE(rig.sub.waitLatest(kTopicA + "/availability", "online"));
  ASSERT_TRUE(rig.sub.waitLatest("motlin/gw/clock/state", "in step"));
  ASSERT_TRUE(rig.sub.waitLatest(
      "motlin/gw/line", "{\"bytes_received\":0,\"frames_received\":3,\"bad_check_frames\":0,"
                        "\"bytes_skipped\":0,\"reports_answered\":0,\"reports_stale\":0,"
                        "\"frames_sent\":0,\"reconnects\":0,\"frames_not_recorded\":4}"));
  for (const char* s : {"temperature", "voltage", "luminance"})
    EXPECT_TRUE(
        rig.sub.waitLatest("ha/sensor/motlin_00124B00000000A1/" + std::string(s) + "/config",
                           MqttTopics("motlin", "gw", "ha")
                               .nodeDiscovery(kA)[s[0] == 't'   ? 0
                                                  : s[0] == 'v' ? 1
                                                                : 2]
                               .payload));
  EXPECT_TRUE(rig.sub.waitLatest("ha/sensor/motlin_gw/clock_state/config",
                                 MqttTopics("motlin", "gw", "ha").gatewayDiscovery().payload));

  // A change within the interval is held back, and goes when the interval is over.
  const std::string first = nodeJson(rig.nodes, kA);
  rig.nodes.post(ReportRow(kA, 5, 720).row());
  rig.update(kSecond + 6, 5s);
  rig.update(kSecond + 7, 9s);
  const std::string second = nodeJson(rig.nodes, kA);
  ASSERT_NE(first, second);
  Subscriber probe(rig.broker.port(), "motlin/gw/node/+"); // the retained ones, as they are now
  ASSERT_TRUE(probe.waitLatest(kTopicB, nodeJson(rig.nodes, kB)));
  EXPECT_EQ(probe.latest(kTopicA), first);
  rig.update(kSecond + 8, 10s);
  ASSERT_TRUE(rig.sub.waitLatest(kTopicA, second));

  // Silent by the Network page's rule (3 × its usual gap, at least 10 s) and back.
  rig.update(kSecond + 5 + 14, 11s);
  ASSERT_TRUE(rig.sub.waitLatest(kTopicB + "/availability", "offline")); // heard once: 10 s
  EXPECT_EQ(rig.sub.latest(kTopicA + "/availability"), "online");        // a 5 s gap: 15 s
  rig.update(kSecond + 5 + 16, 11s);
  ASSERT_TRUE(rig.sub.waitLatest(kTopicA + "/availability", "offline"));
  ASSERT_TRUE(rig.sub.waitLatest(kTopicB + "/availability", "offline"));
  rig.nodes.post(ReportRow(kA, 22).row());
  rig.update(kSecond + 22, 12s);
  ASSERT_TRUE(rig.sub.waitLatest(kTopicA + "/availability", "online"));
  EXPECT_EQ(rig.sub.latest(kTopicB + "/availability"), "offline");
}

TEST(MqttFeed, NodeDroppedByTheCapLeavesDiscovery) {
  FeedRig rig(2);
  rig.nodes.post(ReportRow(kA, 0).row());
  rig.nodes.post(ReportRow(kB, 1).row());
  rig.update(kSecond + 2, 0s);
  const std::string config = "ha/sensor/motlin_00124B00000000A1/temperature/config";
  ASSERT_TRUE(rig.sub.waitLatest(kTopicB, nodeJson(rig.nodes, kB)));
  ASSERT_NE(rig.sub.latest(config), "");
  rig.nodes.post(ReportRow(0x00124B00000000C3ULL, 2).row()); // A, the least recently heard, goes
  rig.update(kSecond + 3, 1s);
  for (const char* s : {"temperature", "voltage", "luminance"})
    EXPECT_TRUE(
        rig.sub.waitLatest("ha/sensor/motlin_00124B00000000A1/" + std::string(s) + "/config", ""));
  EXPECT_NE(rig.sub.latest("ha/sensor/motlin_00124B00000000C3/temperature/config"), "<none>");
  EXPECT_NE(rig.sub.latest("ha/sensor/motlin_00124B00000000B2/temperature/config"), "");
}

// The grid is fixed to the clock: interval k spans [k S, (k + 1) S) seconds of the local clock.
TEST(MqttFeed, ClockIntervalOnceEndedAndAgainWhenTheClockWentBack) {
  FeedRig rig(NodeSummary::kUnbounded, 10);
  const std::int64_t k0 = 179742790; // an interval of 10 s
  const auto interval = [&](std::int64_t k) {
    for (const auto& [kk, in] : rig.clock.intervals())
      if (in.startUnix >= k * 10 && in.startUnix < k * 10 + 10) {
        std::string out;
        AppendClockIntervalJson(out, in);
        return out;
      }
    return std::string("<none>");
  };
  rig.clock.postReport(timeReport(1, k0 * 10, 500));
  rig.clock.postReport(timeReport(2, k0 * 10 + 5, -300));
  rig.update(k0 * 10 + 10, 0s); // the interval is over, but not by 1 s yet
  rig.clock.postReport(timeReport(3, k0 * 10 + 10, 100)); // the next one begins
  rig.update(k0 * 10 + 10, 1s);
  Subscriber probe(rig.broker.port(), "motlin/gw/clock/#");
  ASSERT_TRUE(probe.waitLatest("motlin/gw/clock/state", "in step"));
  EXPECT_EQ(probe.latest("motlin/gw/clock/interval"), "<none>");
  rig.update(k0 * 10 + 11, 2s);
  const std::string first = interval(k0);
  ASSERT_TRUE(rig.sub.waitLatest("motlin/gw/clock/interval", first));
  // The clock went back: a report falls into the interval already sent; it is sent again, whole.
  rig.clock.postReport(timeReport(4, k0 * 10 + 8, 900));
  rig.update(k0 * 10 + 11, 3s);
  const std::string again = interval(k0);
  ASSERT_NE(again, first);
  ASSERT_TRUE(rig.sub.waitLatest("motlin/gw/clock/interval", again));
  rig.update(k0 * 10 + 21, 4s);
  ASSERT_TRUE(rig.sub.waitLatest("motlin/gw/clock/interval", interval(k0 + 1)));
}

} // namespace
} // namespace motlin
