// The service's log under a flood: refusals of each kind at most once a second with the count of
// those unsaid, a bounded table of addresses, and one line per event whatever the message holds.

#include "service/refusal_log.h"
#include "service/service_log.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace motlin;
using namespace motlin::test;

namespace {

using Clock = RefusalLog::Clock;

struct Said {
  std::vector<std::string> lines;
  RefusalLog log{[this](int, const std::string& line) { lines.push_back(line); }};
};

std::string address(int i) {
  return "10." + std::to_string(i >> 16 & 255) + "." + std::to_string(i >> 8 & 255) + "." +
         std::to_string(i & 255);
}

} // namespace

TEST(RefusalLog, EachKindAtMostOnceASecondWithTheCountOfThoseUnsaid) {
  Said s;
  const Clock::time_point t0 = Clock::now();
  // Thousands of addresses in one second: one line for each kind.
  for (int i = 0; i < 20000; ++i) {
    s.log.refuse(Refusal::NotAuthorised, "TCP client " + address(i) + " not authorised", address(i),
                 t0);
    s.log.refuse(Refusal::TooManyClients, "client refused: too many clients", {}, t0);
  }
  EXPECT_EQ(s.lines, (std::vector<std::string>{"TCP client 10.0.0.0 not authorised",
                                               "client refused: too many clients"}));
  s.lines.clear();
  const Clock::time_point t1 = t0 + std::chrono::seconds(1);
  s.log.refuse(Refusal::TooManyClients, "client refused: too many clients", {}, t1);
  s.log.refuse(Refusal::Idle, "client 3 out: idle", {}, t1);
  s.log.refuse(Refusal::NotAuthorised, "TCP client 10.9.9.9 not authorised", "10.9.9.9", t1);
  EXPECT_EQ(s.lines, (std::vector<std::string>{
                         "client refused: too many clients (19999 more since the last line)",
                         "client 3 out: idle",
                         "TCP client 10.9.9.9 not authorised (19999 more since the "
                         "last line)"}));
}

TEST(RefusalLog, AnAddressIsNamedOnceAMinuteAndTheTableForgetsTheLeastRecentlyRefused) {
  Said s;
  Clock::time_point t = Clock::now();
  const auto next = [&] { return t += std::chrono::seconds(1); };
  s.log.refuse(Refusal::NotAuthorised, "a", "192.168.0.1", next());
  s.log.refuse(Refusal::NotAuthorised, "a again", "192.168.0.1", next());
  EXPECT_EQ(s.lines, std::vector<std::string>{"a"});
  // 100,000 addresses refused: the table stays at its bound; the one refused again and again
  // is kept, the others are forgotten oldest first.
  for (int i = 0; i < 100000; ++i) {
    s.log.refuse(Refusal::NotAuthorised, "x", address(i), t);
    if (i % 1000 == 0) s.log.refuse(Refusal::NotAuthorised, "a", "192.168.0.1", t);
    EXPECT_LE(s.log.addresses(), RefusalLog::kMaxAddresses);
  }
  EXPECT_EQ(s.log.addresses(), RefusalLog::kMaxAddresses);
  EXPECT_TRUE(s.log.remembers("192.168.0.1"));
  EXPECT_TRUE(s.log.remembers(address(99999)));
  EXPECT_TRUE(s.log.remembers(address(100000 - RefusalLog::kMaxAddresses + 1)));
  EXPECT_FALSE(s.log.remembers(address(100000 - RefusalLog::kMaxAddresses)));
  EXPECT_FALSE(s.log.remembers(address(5)));
  // Still remembered as named within the minute; a minute on it may be named again.
  s.lines.clear();
  s.log.refuse(Refusal::NotAuthorised, "a", "192.168.0.1", next());
  EXPECT_TRUE(s.lines.empty());
  t += std::chrono::minutes(1);
  s.log.refuse(Refusal::NotAuthorised, "a", "192.168.0.1", t);
  ASSERT_EQ(s.lines.size(), 1u);
  EXPECT_EQ(s.lines[0].rfind("a (", 0), 0u) << s.lines[0];
}

TEST(ServiceLog, EveryMessageIsOneLineWithItsPriority) {
  const struct {
    const char* text;
    const char* line;
  } cases[] = {
      {"recording stopped: Stream write error\n/var/lib/motlin/gw/x.mtq: No space left on device",
       "<3>recording stopped: Stream write error: /var/lib/motlin/gw/x.mtq: No space left on "
       "device\n"},
      {"one\r\ntwo\rthree", "<3>one: two: three\n"},
      {"ends with its own line feed\n", "<3>ends with its own line feed\n"},
      {"plain", "<3>plain\n"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string path = dir.file("log");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int saved = ::dup(2);
    ::dup2(fd, 2);
    ServiceLog(3, c.text);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(fd);
    EXPECT_EQ(slurp(path), c.line);
  }
}
