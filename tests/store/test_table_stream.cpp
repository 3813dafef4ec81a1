/*
 * Pins the byte format that AppendToStream writes and LoadFromStreamAt reads, by comparing exact
 * bytes, reloading them and checking what remains after a failure. Packets builds the usual table,
 * bytes() gives its written form and loadError turns a thrown Error into text. Two sizes recur in
 * the arithmetic: 77 bytes before the first row marker and 121 for each packet row, so n rows take
 * 78 + 121n bytes with the end byte.
 */
#include "store/vell_buf_dataset.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

using namespace motlin;
using motlin::test::hex;
using motlin::test::TempDir;
using motlin::test::unhex;

namespace {

// The packet table's stored layout, plus a calculated field that must never be written.
struct Packets {
  TVellBufDataset ds{"bdsPackets"};
  int nextId = 1;

  Packets() {
    ds.addField({.name = "Id", .type = FieldType::AutoInc, .readOnly = true});
    ds.addField({.name = "TimeStampUnix", .type = FieldType::LargeInt});
    ds.addField({.name = "TimeStampMs", .type = FieldType::Word});
    ds.addField({.name = "Length", .type = FieldType::SmallInt});
    ds.addField({.name = "Command", .type = FieldType::Word});
    ds.addField({.name = "Data", .type = FieldType::Bytes, .size = 84});
    ds.addField(
        {.name = "cmdHex", .type = FieldType::String, .size = 4, .kind = FieldKind::Calculated});
    ds.setIndexField("Id");
    // add() leaves field 0 alone, so the Id is given here. An Id already present is kept, and the
    // read-only flag is lifted just for the assignment. The lambda holds this, so a Packets must
    // stay where it was built.
    ds.afterInsert = [this](TVellBufDataset& t) {
      auto& id = t.fieldByName("Id");
      if (!id.isNull()) return;
      id.setReadOnly(false);
      id.setInt64(nextId++);
      id.setReadOnly(true);
    };
    ds.Open();
  }
  // Field numbers follow the order of the addField calls, so a field inserted earlier shifts those
  // after it.
  void add(std::int64_t unix, int ms, int len, int cmd, const std::string& data) {
    ds.Append();
    ds.field(1).setInt64(unix);
    ds.field(2).setInt64(ms);
    ds.field(3).setInt64(len);
    ds.field(4).setInt64(cmd);
    ds.field(5).setString(data);
    ds.Post();
  }
  std::string bytes(std::uint32_t chunk = 0) {
    MemoryStream m;
    ds.ChunkSize = chunk;
    ds.AppendToStream(m);
    return m.data();
  }
};

// 01 00 is the version and 01 opens the field list; a stored field is 1F, a four-byte
// little-endian length and its name, and 02 closes the list. Id is thus 1F 02 00 00 00 49 64.
// Types and sizes are not included. Next comes 1E for a row or 03 for the end.
const std::string kPacketFieldList =
    "01 00 01 1F 02 00 00 00 49 64 1F 0D 00 00 00 54 69 6D 65 53 74 61 6D 70 55 6E 69 78 1F 0B 00 "
    "00 00 54 69 6D 65 53 74 61 6D 70 4D 73 1F 06 00 00 00 4C 65 6E 67 74 68 1F 07 00 00 00 43 6F "
    "6D 6D 61 6E 64 1F 04 00 00 00 44 61 74 61 02";

// An empty result means the load succeeded; an exception other than Error passes through and fails
// the test.
std::string loadError(TVellBufDataset& ds, Stream& in) {
  try {
    ds.LoadFromStreamAt(in);
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

std::string loadError(TVellBufDataset& ds, const std::string& bytes) {
  MemoryStream m(bytes);
  return loadError(ds, m);
}

} // namespace

TEST(TableStream, EmptyPacketTableIsTheFieldListAndEndByte) {
  Packets p;
  const std::string b = p.bytes();
  EXPECT_EQ(b.size(), 78u);
  EXPECT_EQ(hex(b), kPacketFieldList + " 03");
}

TEST(TableStream, OnePacketRowTakes121Bytes) {
  Packets p;
  p.add(0x0102030405060708, 999, 3, 0x4687, unhex("0A 1B FF"));
  const std::string b = p.bytes();
  ASSERT_EQ(b.size(), 78u + 121u);
  // A row is 1E, then for each field 1F, a two-byte size and the value: 1 + 7 + 11 + 5 + 5 + 5 +
  // 87 = 121. Data's value starts at 37, after 34 bytes of marker and earlier fields and its own
  // 3-byte head.
  const std::string row = b.substr(77, 121);
  EXPECT_EQ(hex(row.substr(0, 20)), "1E 1F 04 00 01 00 00 00 1F 08 00 08 07 06 05 04 03 02 01 1F");
  EXPECT_EQ(hex(row.substr(20, 17)), "02 00 E7 03 1F 02 00 03 00 1F 02 00 87 46 1F 54 00");
  EXPECT_EQ(hex(row.substr(37, 4)), "0A 1B FF 00");
  EXPECT_EQ(row.substr(41), std::string(80, '\0'));
}

TEST(TableStream, RoundTripKeepsRowsAndReadOnlyId) {
  Packets a;
  a.add(1, 2, 3, 0xE101, "abc");
  a.add(-5, 999, -2, 65534, std::string(84, '\xEE'));
  a.add(7, 0, 0, 0, "");
  const std::string bytes = a.bytes();

  Packets b;
  // The stored Ids are 1 to 3. If loading numbered the rows afresh, they would start at 50 and the
  // byte comparison would fail.
  b.nextId = 50;
  MemoryStream m(bytes);
  b.ds.LoadFromStreamAt(m);
  EXPECT_EQ(m.position(), bytes.size());
  EXPECT_EQ(b.bytes(), bytes);
  EXPECT_TRUE(b.ds.fieldByName("Id").readOnly());
  b.ds.First();
  b.ds.Next();
  // -2 and 65534 are both stored as FE FF, so the sign has to come from the field's type.
  EXPECT_EQ(b.ds.field(3).asInt64(), -2);
  EXPECT_EQ(b.ds.field(4).asInt64(), 65534);
}

TEST(TableStream, ChunkedWritingGivesTheSameBytesInLargerPieces) {
  // Counts the write calls reaching the destination.
  struct CountingStream final : Stream {
    std::string data;
    int writes = 0;
    std::size_t readSome(void*, std::size_t) override { return 0; }
    std::size_t writeSome(const void* p, std::size_t n) override {
      ++writes;
      data.append(static_cast<const char*>(p), n);
      return n;
    }
  };
  Packets p;
  for (int i = 0; i < 20; ++i) p.add(i, i, 1, 0xE102, "x");
  CountingStream plain, chunked;
  p.ds.ChunkSize = 0;
  p.ds.AppendToStream(plain);
  p.ds.ChunkSize = 100;
  p.ds.AppendToStream(chunked);
  EXPECT_EQ(plain.data, chunked.data);
  // 20 rows make 78 + 20 * 121 = 2498 bytes, about 25 writes when the pieces are full; writing
  // without a chunk size must take over ten times as many calls.
  EXPECT_LT(chunked.writes * 10, plain.writes);
}

TEST(TableStream, ValueEncodings) {
  TVellBufDataset ds;
  auto& t = ds.addField({.name = "T", .type = FieldType::String, .size = 16});
  auto& s = ds.addField({.name = "S", .type = FieldType::SmallInt});
  auto& w = ds.addField({.name = "W", .type = FieldType::Word});
  auto& b = ds.addField({.name = "B", .type = FieldType::Boolean});
  auto& f = ds.addField({.name = "F", .type = FieldType::Float});
  ds.Open();
  ds.Append();
  t.setString("ABC");
  s.setInt64(-2);
  w.setInt64(65534);
  b.setBoolean(true);
  f.setDouble(0.1);
  ds.Post();
  MemoryStream m;
  ds.AppendToStream(m);
  // The version, list start and names take 33 bytes and the closing 02 one more, so the row starts
  // at 34.
  const std::string row = m.data().substr(2 + 1 + 5 * (1 + 4 + 1) + 1); // five one-letter names
  EXPECT_EQ(hex(row.substr(0, 1 + 3 + 17)),
            "1E 1F 11 00 41 42 43 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
  // F starts at 36 of the row and is checked only by the reload below.
  EXPECT_EQ(hex(row.substr(21, 15)), "1F 02 00 FE FF 1F 02 00 FE FF 1F 02 00 01 00");

  MemoryStream in(m.data());
  ds.LoadFromStreamAt(in);
  ds.First();
  EXPECT_EQ(t.asString(), "ABC");
  EXPECT_EQ(s.asInt64(), -2);
  EXPECT_EQ(w.asInt64(), 65534);
  EXPECT_TRUE(b.asBoolean());
  EXPECT_EQ(f.asDouble(), 0.1);
}

TEST(TableStream, ReadErrors) {
  const std::string empty = unhex(kPacketFieldList + " 03");
  std::string lower = empty;
  // Index 8 follows two version bytes, the 01, the 1F and four length bytes.
  lower[8] = 'i'; // "Id" spelled "id"
  Packets withRows;
  for (int i = 0; i < 3; ++i) withRows.add(i, 0, 1, 1, "z");
  std::string badThird = withRows.bytes();
  badThird[77 + 121 * 2 + 1] = 0x1D; // first field marker of the third row

  // A table with one stored field more than the stream.
  struct Cases {
    const char* name;
    std::string bytes;
    const char* message;
    // Rows read completely before the fault stay; the row added beforehand does not, even when the
    // version is refused.
    std::size_t rowsLeft;
  } cases[] = {
      {"version 2", unhex("02 00") + empty.substr(2), "Incompatible file version", 0},
      {"no field list start", unhex("01 00 05"), "Invalid Format", 0},
      {"name in lower case", lower, "Invalid Format", 0},
      {"ends after the field list", empty.substr(0, 77), "Stream read error", 0},
      {"wrong row marker", empty.substr(0, 77) + "\x07", "Invalid Format", 0},
      {"third row broken", badThird, "Invalid Format", 2},
      {"cut inside a row", withRows.bytes().substr(0, 77 + 121 + 50), "Stream read error", 1},
      {"empty stream", "", "Stream read error", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Packets p;
    p.add(9, 9, 9, 9, "prior rows are replaced");
    EXPECT_EQ(loadError(p.ds, c.bytes), c.message);
    EXPECT_EQ(p.ds.recordCount(), c.rowsLeft);
    EXPECT_TRUE(p.ds.fieldByName("Id").readOnly());
    EXPECT_EQ(p.ds.state(), DatasetState::Browse);
  }
}

TEST(TableStream, FieldListMustMatchInNumber) {
  TVellBufDataset fewer;
  fewer.addField({.name = "Id", .type = FieldType::AutoInc});
  fewer.Open();
  EXPECT_EQ(loadError(fewer, unhex(kPacketFieldList + " 03")), "Invalid Format");

  Packets more;
  std::string extra = unhex(kPacketFieldList);
  extra.pop_back(); // drop 0x02 and add a seventh field
  extra += unhex("1F 01 00 00 00 58 02 03");
  EXPECT_EQ(loadError(more.ds, extra), "Invalid Format");
}

TEST(TableStream, TwoTablesInOneStreamReadBackToBack) {
  Packets a, b;
  a.add(1, 1, 1, 1, "a");
  b.add(2, 2, 2, 2, "bb");
  b.add(3, 3, 3, 3, "ccc");
  MemoryStream m;
  a.ds.AppendToStream(m);
  b.ds.AppendToStream(m);
  m.data() += "tail";
  Packets ra, rb;
  // Writing must leave the read position at the start, and each load must stop right after its own
  // 03, or the second would not begin at a version.
  ra.ds.LoadFromStreamAt(m);
  rb.ds.LoadFromStreamAt(m);
  EXPECT_EQ(ra.ds.recordCount(), 1u);
  EXPECT_EQ(rb.ds.recordCount(), 2u);
  EXPECT_EQ(m.data().substr(m.position()), "tail");
}

TEST(TableStream, WriteErrorIsReported) {
  struct FullStream final : Stream {
    // Enough for the 77 bytes before the first row and 23 bytes of that row; once it is used up,
    // calls return 0.
    std::size_t room = 100;
    std::size_t readSome(void*, std::size_t) override { return 0; }
    std::size_t writeSome(const void*, std::size_t n) override {
      const std::size_t k = n < room ? n : room;
      room -= k;
      return k;
    }
  };
  Packets p;
  for (int i = 0; i < 5; ++i) p.add(i, 0, 0, 0, "");
  for (std::uint32_t chunk : {0u, 64u}) {
    FullStream full;
    p.ds.ChunkSize = chunk;
    try {
      p.ds.AppendToStream(full);
      FAIL() << "no error";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "Stream write error");
    }
  }
}

namespace {

// Lends nothing: the reader must copy, item by item.
struct CopyingStream final : Stream {
  std::string data;
  std::size_t pos = 0;
  std::size_t readSome(void* dst, std::size_t n) override {
    const std::size_t k = std::min(n, data.size() - pos);
    std::memcpy(dst, data.data() + pos, k);
    pos += k;
    return k;
  }
  std::size_t writeSome(const void*, std::size_t) override { return 0; }
};

// A table stream of `rows` rows between a prefix and a tail, as a file and as bytes.
struct StreamFile {
  static constexpr std::size_t kPrefix = 5;
  Packets source;
  std::string table, whole;
  TempDir dir;
  explicit StreamFile(int rows) {
    // Data lengths run from 0 to 84, so empty, partly filled and full values all occur.
    for (int i = 0; i < rows; ++i)
      source.add(i * 3, i % 1000, i % 85, i % 65536,
                 std::string(static_cast<std::size_t>(i % 85), static_cast<char>(i)));
    table = source.bytes();
    whole = std::string(kPrefix, 'P') + table + "tail";
  }
  // The file cut `keep` bytes into the table stream; its descriptor.
  int open(std::size_t keep) const {
    const std::string path = dir.file("t.bin");
    // The temporary stream is destroyed at the end of this statement, which flushes the file
    // before it is opened below. A keep past the end gives the whole file. The path is reused and
    // truncated, so close one descriptor before asking for another.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << whole.substr(0, kPrefix + keep);
    return ::open(path.c_str(), O_RDONLY);
  }
};

} // namespace

// Whether the stream lends its memory (bytes held, a file read in pieces) or is copied item by
// item, the rows and the position after the table are the same; in the file, a Data value lies
// across the end of the first piece.
TEST(TableStream, EveryKindOfStreamReadsTheSameRowsAcrossPieces) {
  const StreamFile f(2500); // more than one piece of the file
  ASSERT_GT(f.table.size(), FileReadStream::kPiece);
  const int fd = f.open(f.whole.size());
  FileReadStream file(fd, StreamFile::kPrefix);
  MemoryStream memory(f.whole);
  memory.seek(StreamFile::kPrefix);
  CopyingStream copying;
  copying.data = f.whole.substr(StreamFile::kPrefix);
  for (Stream* in : std::initializer_list<Stream*>{&file, &memory, &copying}) {
    Packets p;
    p.ds.LoadFromStreamAt(*in);
    EXPECT_EQ(p.ds.recordCount(), 2500u);
    EXPECT_TRUE(p.bytes() == f.table);
    char tail[5] = {};
    // Asking for 5 bytes and getting 4 shows that nothing follows the tail; the fifth stays zero
    // and ends the C string.
    EXPECT_EQ(in->readSome(tail, 5), 4u);
    EXPECT_STREQ(tail, "tail");
  }
  ::close(fd);
}

// A file cut anywhere, here around the end of the reader's first piece, keeps the rows read
// completely before the cut and fails with the read error.
TEST(TableStream, AFileCutAroundAPieceEndKeepsTheWholeRowsBeforeIt) {
  const StreamFile f(2500);
  const std::size_t piece = FileReadStream::kPiece;
  for (const std::size_t cut : {piece - 1, piece, piece + 1, piece + 60, f.table.size() - 1}) {
    SCOPED_TRACE(cut);
    const int fd = f.open(cut);
    FileReadStream in(fd, StreamFile::kPrefix);
    Packets p;
    EXPECT_EQ(loadError(p.ds, in), "Stream read error");
    // The cut counts from the start of the table. The last one removes only the end byte: (302577
    // - 77) / 121 = 2500, so every row is kept and the load still fails.
    EXPECT_EQ(p.ds.recordCount(), std::min<std::size_t>((cut - 77) / 121, 2500));
    ::close(fd);
  }
}
