#include "store/capture_edges.h"

#include "store/capture_file.h"
#include "store/time_math.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace motlin {

namespace {

constexpr std::uint8_t kRowMarker = 0x1E;
constexpr std::uint8_t kFieldMarker = 0x1F;
constexpr std::size_t kCaptureHeaderSize = 16;

struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

bool preadAll(int fd, std::uint8_t* p, std::size_t n, std::uint64_t at) {
  while (n > 0) {
    const ssize_t k = ::pread(fd, p, n, static_cast<off_t>(at));
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
    at += static_cast<std::uint64_t>(k);
  }
  return true;
}

std::uint64_t loadLE(const std::uint8_t* b, std::size_t n) {
  std::uint64_t u = 0;
  for (std::size_t i = 0; i < n; ++i) u |= static_cast<std::uint64_t>(b[i]) << (8 * i);
  return u;
}

// One stored field of a row as the writer lays it out: marker, u16 size, value.
struct Slot {
  std::uint32_t valueSize;
  std::size_t valueOffset; // from the row's marker
};

// The layout of a row of `table`, when every stored field has a size of its own; its bytes in
// `rowSize`.
std::optional<std::vector<Slot>> fixedRowLayout(const TVellBufDataset& table,
                                                std::size_t& rowSize) {
  std::vector<Slot> slots(table.fieldCount(), Slot{0, 0});
  std::size_t at = 1;
  for (std::size_t i = 0; i < table.fieldCount(); ++i) {
    const TVellField& f = table.field(i);
    if (!f.isStored()) continue;
    if (f.type() == FieldType::Float || f.type() == FieldType::DateTime ||
        f.type() == FieldType::Blob)
      return std::nullopt; // written as text or of any length
    slots[i] = {f.dataSize(), at + 3};
    at += 3 + f.dataSize();
  }
  rowSize = at;
  return slots;
}

bool isRowAt(const std::uint8_t* row, const TVellBufDataset& table,
             const std::vector<Slot>& slots) {
  if (row[0] != kRowMarker) return false;
  for (std::size_t i = 0; i < table.fieldCount(); ++i) {
    if (!table.field(i).isStored()) continue;
    const std::uint8_t* f = row + slots[i].valueOffset - 3;
    if (f[0] != kFieldMarker || loadLE(f + 1, 2) != slots[i].valueSize) return false;
  }
  return true;
}

// The value of an integer field in a row, at the field's width, as loading reads it.
std::int64_t integerAt(const std::uint8_t* row, const TVellField& f, const Slot& slot) {
  const std::uint64_t u = loadLE(row + slot.valueOffset, slot.valueSize);
  switch (f.type()) {
  case FieldType::Word:
    return static_cast<std::uint16_t>(u);
  case FieldType::SmallInt:
    return static_cast<std::int16_t>(u);
  case FieldType::Integer:
  case FieldType::AutoInc:
    return static_cast<std::int32_t>(u);
  default:
    return static_cast<std::int64_t>(u);
  }
}

bool isInteger(const TVellField& f) {
  switch (f.type()) {
  case FieldType::Word:
  case FieldType::SmallInt:
  case FieldType::Integer:
  case FieldType::AutoInc:
  case FieldType::LargeInt:
    return true;
  default:
    return false;
  }
}

} // namespace

std::optional<CaptureEdges> ReadCaptureEdges(const std::string& path, const TVellBufDataset& table,
                                             std::string_view secondsField,
                                             std::string_view msField) {
  const TVellField* secs = table.findField(secondsField);
  const TVellField* ms = table.findField(msField);
  if (!secs || !ms || !secs->isStored() || !ms->isStored() || !isInteger(*secs) || !isInteger(*ms))
    return std::nullopt;
  std::size_t rowSize = 0;
  const auto slots = fixedRowLayout(table, rowSize);
  if (!slots) return std::nullopt;
  MemoryStream head;
  table.AppendStreamHead(head);
  const std::string& fieldList = head.data();
  const std::size_t rowsStart = kCaptureHeaderSize + fieldList.size();

  // Without blocking: a name that is a pipe or a device has no edges and is left to the reader,
  // which refuses it with its own message.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const FdCloser closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size < rowsStart + 1 || (size - rowsStart - 1) % rowSize != 0) return std::nullopt;

  std::vector<std::uint8_t> front(std::min<std::uint64_t>(size, rowsStart + rowSize));
  if (!preadAll(fd, front.data(), front.size(), 0)) return std::nullopt;
  const std::string expected = CaptureHeader(0);
  // The signature and the major version; the minor version and the next packet number may be
  // anything.
  if (std::memcmp(front.data(), expected.data(), 10) != 0 ||
      std::memcmp(front.data() + kCaptureHeaderSize, fieldList.data(), fieldList.size()) != 0)
    return std::nullopt;

  std::vector<std::uint8_t> back(rowSize + 1);
  const std::uint64_t backAt = size - back.size();
  if (size == rowsStart + 1) {
    if (front[rowsStart] != kTableStreamEnd) return std::nullopt;
    return CaptureEdges{true, 0, 0};
  }
  if (!preadAll(fd, back.data(), back.size(), backAt)) return std::nullopt;
  const std::uint8_t* first = front.data() + rowsStart;
  const std::uint8_t* last = back.data();
  if (back.back() != kTableStreamEnd || !isRowAt(first, table, *slots) ||
      !isRowAt(last, table, *slots))
    return std::nullopt;
  const auto timeOf = [&](const std::uint8_t* row) {
    const std::size_t s = static_cast<std::size_t>(secs->index());
    const std::size_t m = static_cast<std::size_t>(ms->index());
    return RowTimeMs(integerAt(row, *secs, (*slots)[s]), integerAt(row, *ms, (*slots)[m]));
  };
  return CaptureEdges{false, timeOf(first), timeOf(last)};
}

} // namespace motlin
