// mtqtool stats on a capture of the simulator with a node silenced for a while: the silence it
// reports runs from that node's last row before to its first row after, as the capture holds them.

#include "capture_rows.h"
#include "decode/byte_view.h"
#include "sim_capture.h"
#include "survey/json_text.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

using namespace motlin;
using namespace motlin::test;

namespace {

struct Stamp {
  std::int64_t s, ms;
  [[nodiscard]] std::int64_t total() const { return s * 1000 + ms; }
};

TEST(MtqtoolStats, SilenceOfASilencedNodeIsFromItsLastRowBeforeToItsFirstAfter) {
  TempDir dir;
  const std::string capture = captureSimulator(
      dir, {"--hold", "--duration", "17", "--nodes", "3", "--silent", "2@2-15", "--seed", "3"});
  const ToolRun r = runTool(MTQTOOL_PATH, "stats --json " + capture, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json stats = nlohmann::json::parse(r.out);

  // Each address's rows in the capture, by the capture reader.
  std::map<std::uint16_t, std::vector<Stamp>> rows;
  VisitCaptureRows(capture, [&](const TVellBufDataset& t) {
    if (t.fieldByName("Command").asInt64() != 0x4687) return;
    const ByteView data(t.fieldByName("Data").asBytes());
    rows[data.u16(0)].push_back(
        {t.fieldByName("TimeStampUnix").asInt64(), t.fieldByName("TimeStampMs").asInt64()});
  });

  int silenced = 0;
  for (const nlohmann::json& node : stats["nodes"]) {
    const nlohmann::json& s = node["silences"];
    if (s["count"] == 0) {
      EXPECT_EQ(s["last"].size(), 0u) << node.dump();
      continue;
    }
    ++silenced;
    ASSERT_FALSE(node["short"].is_null()) << node.dump();
    const auto address = static_cast<std::uint16_t>(
        std::stoul(node["short"].get<std::string>().substr(2), nullptr, 16));
    const std::vector<Stamp>& own = rows[address];
    ASSERT_GE(own.size(), 2u);
    std::size_t widest = 1;
    for (std::size_t i = 1; i < own.size(); ++i)
      if (own[i].total() - own[i - 1].total() > own[widest].total() - own[widest - 1].total())
        widest = i;
    const Stamp from = own[widest - 1], to = own[widest];
    EXPECT_EQ(s["count"], 1) << node.dump();
    EXPECT_FALSE(s["silent"].get<bool>()) << node.dump();
    EXPECT_EQ(s["total_ms"], to.total() - from.total());
    EXPECT_EQ(s["longest_ms"], to.total() - from.total());
    EXPECT_GT(to.total() - from.total(), 10000); // the run's 13 s, less the node's usual gap
    ASSERT_EQ(s["last"].size(), 1u) << node.dump();
    EXPECT_EQ(s["last"][0]["from"], *RowTimeText(from.s, from.ms));
    EXPECT_EQ(s["last"][0]["to"], *RowTimeText(to.s, to.ms));
  }
  EXPECT_EQ(silenced, 1) << r.out;
}

} // namespace
