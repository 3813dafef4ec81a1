// A line past the longest a service sends: the service's client (the reader the window and the
// tools share) refuses it with a reason instead of holding it, and `mtqtool stats unix:` says so
// and fails. motlind never writes such a line, so a small server of the test's own does.

#include "long_line_server.h"
#include "service_harness.h"
#include "survey/summary_message.h"

#include <gtest/gtest.h>

using namespace motlin;
using namespace motlin::test;

// At the bound the line is handed on (and found no SUMMARY by its reader); one byte more, with
// or without its line feed, or a line that never ends, and the client ends the connection
// itself, saying why, before it has held more than the bound.
TEST(SummaryLineBound, ALineLongerThanAServiceSendsIsRefused) {
  constexpr std::string_view kHead = R"({"class":"SUMMARY","v":1)";
  const std::size_t bound = kMaxSummaryMessageBytes;
  struct Case {
    const char* name;
    std::string_view head;
    std::size_t length; // of the line, head included
    bool ended;
    bool refused;
  };
  const Case cases[] = {
      {"a SUMMARY at the bound", kHead, bound, true, false},
      {"a SUMMARY one byte past it, then its line feed", kHead, bound + 1, true, true},
      {"a SUMMARY past it that never ends", kHead, 3 * bound, false, true},
      {"another line one byte past it", "x", bound + 1, true, true},
  };
  const std::string refusal = "a line longer than a service sends";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    LongLineServer server(dir.file("long.sock"), std::string(c.head), c.length - c.head.size(), c.ended);

    // The reader itself.
    {
      ServiceClient client(server.address());
      ASSERT_EQ(client.proto(), 2);
      client.summary();
      std::size_t longest = 0;
      bool summary = false;
      // Until the client ends the connection, or it has the one line the server sends.
      while (const std::optional<ServiceMessage> m = client.next(60000)) {
        longest = std::max(longest, m->line.size());
        summary = summary || m->kind == ServiceMessage::Kind::Summary;
        if (summary) break;
      }
      EXPECT_EQ(client.closed(), c.refused);
      EXPECT_LE(longest, bound);
      if (c.refused) {
        EXPECT_EQ(client.refused(), refusal);
        EXPECT_FALSE(summary);
      } else {
        EXPECT_EQ(client.refused(), "");
        EXPECT_EQ(longest, bound);
        EXPECT_TRUE(summary);
      }
    }

    // The tool, as a user runs it: no output, a reason, status 1.
    Child tool(MTQTOOL_PATH, {"stats", server.address()}, dir.file("stats.err"));
    EXPECT_EQ(tool.wait(), 1);
    const std::string err = tool.err();
    if (c.refused) {
      EXPECT_EQ(err, "mtqtool stats: " + server.address() + ": " + refusal + "\n");
    } else {
      EXPECT_EQ(err.rfind("mtqtool stats: SUMMARY: ", 0), 0u) << err;
    }
  }
}
