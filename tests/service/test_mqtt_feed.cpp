// The feed from the summaries to a real broker: what is published, when, and what is cleared.
#include "mosquitto_rig.h"
#include "service/mqtt_feed.h"
#include "survey/clock_json.h"
#include "survey/clock_summary.h"
#include "survey/node_summary.h"
#include "survey/stats_report.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>

namespace motlin {
namespace {

using test::MosquittoBroker;
using test::Subscriber;
using test::WaitFor;
using namespace std::chrono_literals;

constexpr std::int64_t kSecond = 1797427938; // rows' stored local time, s

// Waits end on what they wait for; the test harness's timeout is their only bound.
constexpr auto kUntilTimeout = std::chrono::hours(1);

// A short sensor report (0xE101) of `device` at kSecond + dt (and `ms`).
class ReportRow {
public:
  ReportRow(std::uint64_t device, std::int64_t dt, std::uint16_t temperature = 700,
            std::int64_t ms = 0) {
    for (int i = 0; i < 8; ++i) data_[i] = static_cast<std::uint8_t>(device >> (8 * i));
    data_[8] = static_cast<std::uint8_t>(temperature);
    data_[9] = static_cast<std::uint8_t>(temperature >> 8);
    row_.command = 0xE101;
    row_.length = 44;
    row_.unixSeconds = kSecond + dt;
    row_.ms = ms;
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

MqttDiscovery discovery(std::int64_t intervalS = 10) {
  return MqttDiscovery(MqttTopics("motlin", "gw"), {"ha", intervalS, "", "1.0"});
}

struct FeedRig {
  MosquittoBroker broker;
  Subscriber sub{broker.port(), "#"};
  MqttPublisher publisher;
  MqttFeed feed;
  NodeSummary nodes;
  ReceptionOffsets receptions;
  ClockSummary clock;
  StatusReport status;
  MqttFeed::Clock::time_point t0 = MqttFeed::Clock::now();

  explicit FeedRig(std::size_t maxNodes = NodeSummary::kUnbounded, std::int64_t intervalS = 10)
      : publisher(connection(broker.port()), nullptr),
        feed(publisher, MqttTopics("motlin", "gw"), discovery(intervalS), intervalS),
        nodes(maxNodes), clock(intervalS) {
    status.clockState = "in step";
    status.connected = true;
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
  void update(std::int64_t nowS, MqttFeed::Clock::duration steady) {
    feed.update(nodes, receptions, clock, status, nowS * 1000, t0 + steady);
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
  rig.status.counters.framesReceived = 3;
  rig.status.framesNotRecorded = 4;
  rig.update(kSecond + 2, 0s);
  ASSERT_TRUE(rig.sub.waitLatest(kTopicA, nodeJson(rig.nodes, kA)));
  ASSERT_TRUE(rig.sub.waitLatest(kTopicB, nodeJson(rig.nodes, kB)));
  ASSERT_TRUE(rig.sub.waitLatest(kTopicA + "/availability", "online"));
  ASSERT_TRUE(rig.sub.waitLatest("motlin/gw/clock/state", "in step"));
  ASSERT_TRUE(rig.sub.waitLatest(
      "motlin/gw/line", "{\"bytes_received\":0,\"frames_received\":3,\"bad_check_frames\":0,"
                        "\"bytes_skipped\":0,\"reports_answered\":0,\"reports_stale\":0,"
                        "\"frames_sent\":0,\"reconnects\":0,\"frames_not_recorded\":4}"));
  for (const auto& m : discovery().node(kA)) EXPECT_TRUE(rig.sub.waitLatest(m.topic, m.payload));
  for (const auto& m : discovery().gateway()) EXPECT_TRUE(rig.sub.waitLatest(m.topic, m.payload));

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
  for (const auto& m : discovery().node(kA)) EXPECT_TRUE(rig.sub.waitLatest(m.topic, ""));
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

std::size_t countOn(const Subscriber& sub, const std::string& topic) {
  std::size_t n = 0;
  for (const auto& m : sub.messages()) n += m.topic == topic;
  return n;
}

// A node that says nothing new is still published every interval, with its availability, so that
// a reader can expire what stops coming; its last seen only when it changes.
TEST(MqttFeed, AnUnchangedNodeIsPublishedAgainEveryInterval) {
  FeedRig rig;
  rig.nodes.post(ReportRow(kA, 0).row());
  rig.receptions.note(rig.nodes.packets(), kSecond * 1000, kSecond * 1000);
  const std::string payload = nodeJson(rig.nodes, kA);
  // Each publication waited for: the publisher sends only the newest of what it is handed.
  for (int s = 0; s <= 30; ++s) {
    rig.update(kSecond + 1, std::chrono::seconds(s));
    if (s % 10 != 0) continue;
    const std::size_t n = static_cast<std::size_t>(s / 10 + 1);
    ASSERT_TRUE(WaitFor([&] { return countOn(rig.sub, kTopicA) == n; }, kUntilTimeout));
    ASSERT_TRUE(
        WaitFor([&] { return countOn(rig.sub, kTopicA + "/availability") == n; }, kUntilTimeout));
  }
  for (const auto& m : rig.sub.messages())
    if (m.topic == kTopicA) {
      EXPECT_EQ(m.payload, payload);
    }
  EXPECT_EQ(countOn(rig.sub, kTopicA + "/last_seen"), 1u);
  // Late calls do not stretch the period: due at 40 s, the call at 40.9 s publishes, and the next
  // is due at 50 s, not 50.9 s.
  rig.update(kSecond + 1, 40s + 900ms);
  ASSERT_TRUE(WaitFor([&] { return countOn(rig.sub, kTopicA) == 5; }, kUntilTimeout));
  rig.update(kSecond + 1, 50s);
  ASSERT_TRUE(WaitFor([&] { return countOn(rig.sub, kTopicA) == 6; }, kUntilTimeout));
}

struct LastSeenCase {
  const char* what;
  const char* local;           // the row's stored local time
  std::optional<int> received; // UTC offset (h) in force when it came in; none: from a file
  const char* published;
  const char* instant; // UTC
};

std::int64_t utcSecondsOf(const char* text) {
  std::tm tm{};
  const char* end = ::strptime(text, "%Y-%m-%dT%H:%M:%S", &tm);
  EXPECT_NE(end, nullptr) << text;
  return static_cast<std::int64_t>(::timegm(&tm));
}

// The instant of "YYYY-MM-DDTHH:MM:SS.mmm+HH:MM" in UTC ms.
std::int64_t instantOf(const std::string& t) {
  if (t.size() != 29) {
    ADD_FAILURE() << "not an RFC 3339 time: " << t;
    return 0;
  }
  const std::int64_t local =
      utcSecondsOf(t.substr(0, 19).c_str()) * 1000 + std::stoi(t.substr(20, 3));
  const int sign = t[23] == '-' ? -1 : 1;
  const std::int64_t offset = sign * (std::stoi(t.substr(24, 2)) * 60 + std::stoi(t.substr(27, 2)));
  return local - offset * 60000;
}

// Rows either side of both changes of 2027 in Berlin and in the hour repeated in October.
TEST(MqttFeed, LastSeenIsTheRowsInstantAcrossTheChangesOfTime) {
  const char* const before = std::getenv("TZ");
  const std::string saved = before ? before : "";
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  const LastSeenCase cases[] = {
      {"before spring", "2027-03-28T01:59:59.500", 1, "2027-03-28T01:59:59.500+01:00",
       "2027-03-28T00:59:59"},
      {"after spring", "2027-03-28T03:00:00.250", 2, "2027-03-28T03:00:00.250+02:00",
       "2027-03-28T01:00:00"},
      {"before autumn", "2027-10-31T01:59:59.999", 2, "2027-10-31T01:59:59.999+02:00",
       "2027-10-30T23:59:59"},
      {"repeated, first", "2027-10-31T02:30:00.000", 2, "2027-10-31T02:30:00.000+02:00",
       "2027-10-31T00:30:00"},
      {"repeated, second", "2027-10-31T02:30:00.000", 1, "2027-10-31T02:30:00.000+01:00",
       "2027-10-31T01:30:00"},
      {"repeated, from a file", "2027-10-31T02:59:59.000", std::nullopt,
       "2027-10-31T02:59:59.000+01:00", "2027-10-31T01:59:59"},
      {"after autumn", "2027-10-31T03:00:00.000", 1, "2027-10-31T03:00:00.000+01:00",
       "2027-10-31T02:00:00"},
      {"from a file, summer", "2027-07-01T12:00:00.000", std::nullopt,
       "2027-07-01T12:00:00.000+02:00", "2027-07-01T10:00:00"},
  };
  {
    FeedRig rig;
    std::uint64_t device = 0x00124B0000001000ULL;
    std::int64_t newest = 0;
    for (const LastSeenCase& c : cases) {
      const std::int64_t local = utcSecondsOf(c.local);
      const std::int64_t ms = std::stoi(std::string(c.local).substr(20, 3));
      rig.nodes.post(ReportRow(++device, local - kSecond, 700, ms).row());
      const std::int64_t localMs = local * 1000 + ms;
      if (c.received)
        rig.receptions.note(rig.nodes.packets(), localMs, localMs - *c.received * 3600000);
      newest = std::max(newest, local);
    }
    rig.update(newest, 0s);
    device = 0x00124B0000001000ULL;
    for (const LastSeenCase& c : cases) {
      SCOPED_TRACE(c.what);
      const std::string topic = "motlin/gw/node/" + DeviceText(++device) + "/last_seen";
      ASSERT_TRUE(WaitFor([&] { return rig.sub.latest(topic) != "<none>"; }, kUntilTimeout));
      EXPECT_EQ(rig.sub.latest(topic), c.published);
      EXPECT_EQ(instantOf(rig.sub.latest(topic)),
                utcSecondsOf(c.instant) * 1000 + std::stoi(std::string(c.local).substr(20, 3)));
    }
  }
  if (before)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

// Times a crafted capture may hold: shown where RFC 3339 can, never a crash.
TEST(MqttFeed, LastSeenOfTimesFarOut) {
  const char* const before = std::getenv("TZ");
  const std::string saved = before ? before : "";
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  const std::int64_t year1 = -62135596800LL * 1000; // 0001-01-01T00:00:00 of the local clock
  const struct {
    std::int64_t localMs;
    std::optional<std::string> text;
  } cases[] = {
      {std::numeric_limits<std::int64_t>::max(), std::nullopt},
      {std::numeric_limits<std::int64_t>::min(), std::nullopt},
      {253402300800LL * 1000, std::nullopt}, // 10000-01-01
      {year1 - 1, std::nullopt},
      // Berlin's mean time then was 53 min 28 s ahead: the same instant in UTC.
      {year1 + 3600000, "0001-01-01T00:06:32.000+00:00"},
      {253402300799LL * 1000 + 999, "9999-12-31T23:59:59.999+01:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.localMs);
    EXPECT_EQ(LastSeenText(c.localMs, std::nullopt), c.text);
    EXPECT_EQ(LastSeenText(c.localMs, 7200).has_value(), c.text.has_value());
  }
  if (before)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

} // namespace
} // namespace motlin
