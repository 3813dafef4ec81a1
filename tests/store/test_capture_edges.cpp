// A capture file's first and last rows read from its two ends: given only where the file is laid
// out as the program writes it, and then the rows' own times.

#include "store/capture_edges.h"
#include "store/capture_file.h"
#include "store/recording_writer.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace motlin;
using namespace motlin::test;

namespace {

// A table with the packet rows' kinds of field: a number, the time in two integers, bytes.
struct Rows {
  TVellBufDataset t{"rows"};
  explicit Rows(bool withBlob = false) {
    t.addField({.name = "Id", .type = FieldType::AutoInc});
    t.addField({.name = "Secs", .type = FieldType::LargeInt});
    t.addField({.name = "Ms", .type = FieldType::Word});
    t.addField({.name = "Data", .type = FieldType::Bytes, .size = 12});
    if (withBlob) t.addField({.name = "Note", .type = FieldType::Blob});
    t.Open();
  }
  void add(std::int64_t secs, std::int64_t ms) {
    t.Append();
    t.fieldByName("Id").setInt64(static_cast<std::int64_t>(t.recordCount()) + 1);
    t.fieldByName("Secs").setInt64(secs);
    t.fieldByName("Ms").setInt64(ms);
    t.fieldByName("Data").setString("abc");
    t.Post();
  }
  [[nodiscard]] std::string bytes() {
    MemoryStream out;
    WriteCapture(out, t, 1);
    return out.data();
  }
  [[nodiscard]] std::optional<CaptureEdges> edges(const std::string& path) const {
    return ReadCaptureEdges(path, t, "Secs", "Ms");
  }
};

TEST(CaptureEdges, FirstAndLastRowsOfAWholeFile) {
  TempDir dir;
  Rows r;
  r.add(-5, 999); // before 1970
  r.add(100, 0);
  r.add(1798945200, 250);
  spit(dir.file("a.mtq"), r.bytes());
  auto e = r.edges(dir.file("a.mtq"));
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->empty);
  EXPECT_EQ(e->first, -4001);
  EXPECT_EQ(e->last, 1798945200250);

  Rows one;
  one.add(7, 7);
  spit(dir.file("one.mtq"), one.bytes());
  e = one.edges(dir.file("one.mtq"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->first, 7007);
  EXPECT_EQ(e->last, 7007);

  Rows none;
  spit(dir.file("none.mtq"), none.bytes());
  e = none.edges(dir.file("none.mtq"));
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->empty);
}

// Whatever cannot be proven laid out as written has no edges, and is left to the reader.
TEST(CaptureEdges, NoneWhereTheLayoutIsNotTheProgramsOwn) {
  TempDir dir;
  Rows r;
  for (int i = 0; i < 5; ++i) r.add(1000 + i, 0);
  const std::string whole = r.bytes();
  std::string otherMajor = whole;
  otherMajor[8] = static_cast<char>(otherMajor[8] + 1);
  std::string noEnd = whole;
  noEnd.back() = 0x1E;
  std::string badMarker = whole;
  badMarker[whole.size() - 20] = 0x00; // inside the last row: where a field marker stands
  std::string longer = whole;
  longer.insert(whole.size() - 1, std::string(10, 'x'));
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"cut off in a row", whole.substr(0, whole.size() - 30)},
      {"cut off before the end marker", whole.substr(0, whole.size() - 1)},
      {"a header alone", whole.substr(0, 16)},
      {"nothing", ""},
      {"another major version", otherMajor},
      {"no end marker", noEnd},
      {"a field marker missing", badMarker},
      {"bytes that are no row", longer},
      {"not a capture", std::string(whole.size(), 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    spit(dir.file("x.mtq"), c.bytes);
    EXPECT_FALSE(r.edges(dir.file("x.mtq")));
  }
  spit(dir.file("a.mtq"), whole);
  EXPECT_FALSE(ReadCaptureEdges(dir.file("a.mtq"), r.t, "Secs", "Data")); // not an integer
  EXPECT_FALSE(ReadCaptureEdges(dir.file("a.mtq"), r.t, "Secs", "Missing"));
  Rows blob(true); // rows of any length
  blob.add(1, 0);
  spit(dir.file("b.mtq"), blob.bytes());
  EXPECT_FALSE(blob.edges(dir.file("b.mtq")));
  // Not a regular file, without waiting for a writer; a folder; no file at all.
  ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
  EXPECT_FALSE(r.edges(dir.file("pipe")));
  EXPECT_FALSE(r.edges(dir.path));
  EXPECT_FALSE(r.edges(dir.file("absent.mtq")));
}

// The file a recording is writing ends with its end marker after every flush: its edges are those
// of the rows on disk so far.
TEST(CaptureEdges, TheFileARecordingIsWriting) {
  TempDir dir;
  Rows r;
  RecordingOptions o;
  o.folder = dir.path;
  RecordingWriter rec(r.t, o);
  for (int i = 0; i < 3; ++i) {
    r.add(500 + i, 10);
    rec.add(r.t, r.t.recordCount() - 1, static_cast<std::int32_t>(r.t.recordCount()) + 1);
    rec.sync();
    const auto e = r.edges(rec.currentFile());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->first, 500010);
    EXPECT_EQ(e->last, (500 + i) * 1000 + 10);
  }
}

} // namespace
