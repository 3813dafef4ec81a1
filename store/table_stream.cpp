// The table stream: a self-delimiting byte form of a table's stored fields and rows.
//
//   u16 version (1), 0x01, { 0x1F, i32 name length, name } per stored field, 0x02,
//   { 0x1E, { 0x1F, u16 value size, value } per stored field } per row, 0x03

#include "store/vell_buf_dataset.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace motlin {

namespace {

constexpr std::uint16_t kStreamVersion = 1;
constexpr std::uint8_t kFieldsStart = 0x01;
constexpr std::uint8_t kFieldsEnd = 0x02;
constexpr std::uint8_t kRowsEnd = kTableStreamEnd;
constexpr std::uint8_t kRowMarker = 0x1E;
constexpr std::uint8_t kFieldMarker = 0x1F;
// The writer cuts longer names to this many bytes and the reader compares only that prefix, so
// both sides must use the same limit.
constexpr std::size_t kMaxNameLength = 255;

} // namespace

// Gathers items and hands them on in pieces bigger than `chunk` bytes (or straight through when
// chunk is 0). The destination sees the same bytes either way.
class ItemWriter {
public:
  ItemWriter(Stream& out, std::uint32_t chunk) : out_(out), chunk_(chunk) {
    if (chunk_) buf_.reserve(chunk_ + 512);
  }

  // Items are never split: with a chunk of 10, items of 6, 4 and 1 bytes wait until the third
  // makes 11, then leave as one piece. Whatever is still held goes out only through flush(), since
  // there is no destructor that does it.
  void item(const void* p, std::size_t n) {
    if (!chunk_) {
      out_.writeBuffer(p, n);
      return;
    }
    buf_.append(static_cast<const char*>(p), n);
    if (buf_.size() > chunk_) flush();
  }
  void u8(std::uint8_t v) { item(&v, 1); }
  // Sends the lowest `bytes` bytes of v, least significant first, so le(300, 2) gives 2C 01. More
  // than 8 would overrun b.
  void le(std::uint64_t v, int bytes) {
    std::uint8_t b[8];
    for (int i = 0; i < bytes; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    item(b, static_cast<std::size_t>(bytes));
  }
  void flush() {
    if (!buf_.empty()) out_.writeBuffer(buf_.data(), buf_.size());
    buf_.clear();
  }

private:
  Stream& out_;
  std::uint32_t chunk_;
  std::string buf_;
};

namespace {

// Takes the items of a table stream from the memory the stream lends (peek) where it can, without
// a call and a copy for every byte; from a stream that lends none, by copying. Whatever it took
// is passed to the stream when it ends, so the stream stands just after the last item read.
class ItemReader {
public:
  explicit ItemReader(Stream& in) : in_(in) {}
  ~ItemReader() { in_.consume(pos_); }
  ItemReader(const ItemReader&) = delete;
  ItemReader& operator=(const ItemReader&) = delete;

  // The next n bytes, valid until the next call; "Stream read error" when the data ends first.
  const std::uint8_t* take(std::size_t n) {
    if (held_.size() - pos_ < n) refill(n);
    const std::uint8_t* p = held_.data() + pos_;
    pos_ += n;
    return p;
  }
  std::uint8_t u8() { return *take(1); }
  std::uint16_t u16() {
    const std::uint8_t* b = take(2);
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
  }
  std::uint32_t u32() {
    const std::uint8_t* b = take(4);
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
  }

private:
  static constexpr std::size_t kWant = 4096;

  void refill(std::size_t n) {
    in_.consume(pos_);
    pos_ = 0;
    held_ = in_.peek(std::max(n, kWant));
    if (held_.size() >= n) return;
    // Nothing lent, or the data ends within these n bytes: copy, which raises at the end.
    held_ = {};
    copied_.resize(std::max(copied_.size(), n));
    in_.readBuffer(copied_.data(), n);
    held_ = std::span<const std::uint8_t>(copied_.data(), n);
  }

  Stream& in_;
  std::span<const std::uint8_t> held_;
  std::size_t pos_ = 0; // taken from held_
  std::vector<std::uint8_t> copied_;
};

bool isStoredField(const TVellField& f) {
  return f.isStored();
}

} // namespace

// Fields that are not stored are skipped here, in the rows and in loading alike, so the order of
// the stored fields is what ties a value to its field. A field named "Id" goes out as 1F 02 00 00
// 00 49 64.
void TVellBufDataset::writeStreamHead(ItemWriter& w) const {
  w.le(kStreamVersion, 2);
  w.u8(kFieldsStart);
  for (const auto& f : fields_) {
    if (!isStoredField(*f)) continue;
    const std::string& n = f->name();
    const std::size_t len = std::min(n.size(), kMaxNameLength);
    w.u8(kFieldMarker);
    // The length and the name go out as one item.
    std::string item(4, '\0');
    for (int i = 0; i < 4; ++i)
      item[static_cast<std::size_t>(i)] = static_cast<char>(len >> (8 * i));
    item.append(n.data(), len);
    w.item(item.data(), item.size());
  }
  w.u8(kFieldsEnd);
}

void TVellBufDataset::writeStreamRow(ItemWriter& w, std::size_t pos, std::string& text) const {
  // While this scope lives, the field getters read row `pos`, not the cursor row or an open edit,
  // and the cursor does not move. A position past the end raises here, before a byte of the row is
  // written.
  ActiveRowScope row(*this, pos);
  w.u8(kRowMarker);
  for (const auto& fp : fields_) {
    const TVellField& f = *fp;
    if (!isStoredField(f)) continue;
    w.u8(kFieldMarker);
    switch (f.type()) {
    case FieldType::Word:
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::AutoInc:
    case FieldType::LargeInt: {
      const std::uint32_t size = f.dataSize();
      w.le(size, 2);
      // Negative values keep their low bytes in two's complement, so a SmallInt of -2 goes out as
      // FE FF. A null reads as 0 and is written like one.
      w.le(static_cast<std::uint64_t>(f.asInt64()), static_cast<int>(size));
      break;
    }
    case FieldType::Boolean:
      w.le(2, 2);
      w.le(f.asBoolean() ? 1 : 0, 2);
      break;
    case FieldType::String: {
      // Fixed width: the text is padded with zeros to size + 1, so a field of size 4 holding "ab"
      // sends 05 00 and then 61 62 00 00 00.
      const std::uint32_t size = f.size() + 1;
      text.assign(f.asStringView());
      text.resize(size, '\0');
      w.le(size, 2);
      w.item(text.data(), text.size());
      break;
    }
    case FieldType::Bytes: {
      w.le(f.size(), 2);
      text.assign(f.asStringView());
      text.resize(f.size(), '\0');
      w.item(text.data(), text.size());
      break;
    }
    case FieldType::Blob: {
      const std::string_view v = f.asStringView();
      // The length prefix has 16 bits, so 65535 bytes is the longest blob that fits. A null blob
      // and an empty one both go out with length 0.
      if (v.size() > 0xFFFF) throw Error("Value of field '" + f.name() + "' is too long");
      w.le(v.size(), 2);
      w.item(v.data(), v.size());
      break;
    }
    case FieldType::Float:
    case FieldType::DateTime: {
      // Written as text that reads back exactly; a null value as an empty text.
      char buf[40] = "";
      if (!f.isNull()) {
        if (f.type() == FieldType::Float)
          std::snprintf(buf, sizeof buf, "%.17g", f.asDouble());
        else
          std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(f.asInt64()));
      }
      const std::size_t n = std::strlen(buf);
      w.le(n, 2);
      w.item(buf, n);
      break;
    }
    }
  }
}

void TVellBufDataset::AppendToStream(Stream& out) {
  requireActive();
  ItemWriter w(out, ChunkSize);
  writeStreamHead(w);
  std::string text;
  for (std::size_t pos = 0; pos < count_; ++pos) writeStreamRow(w, pos, text);
  w.u8(kRowsEnd);
  // The end marker and the last rows may still sit in the writer's buffer.
  w.flush();
}

void TVellBufDataset::AppendStreamHead(Stream& out) const {
  requireActive();
  // With a chunk of 0 each item goes straight out, so no flush is needed. Neither this method nor
  // AppendRowToStream writes the end marker that LoadFromStreamAt requires.
  ItemWriter w(out, 0);
  writeStreamHead(w);
}

void TVellBufDataset::AppendRowToStream(Stream& out, std::size_t pos) const {
  requireActive();
  ItemWriter w(out, 0);
  std::string text;
  writeStreamRow(w, pos, text);
}

void TVellBufDataset::LoadFromStreamAt(Stream& in, const RowFilter& keep) {
  requireActive();
  ClearData();

  // Loading writes read-only fields too; every flag is given back however loading ends.
  std::vector<bool> readOnly;
  readOnly.reserve(fields_.size());
  for (auto& f : fields_) {
    readOnly.push_back(f->readOnly());
    f->setReadOnly(false);
  }
  struct Restore {
    std::vector<std::unique_ptr<TVellField>>& fields;
    std::vector<bool>& flags;
    ~Restore() {
      for (std::size_t i = 0; i < fields.size(); ++i) fields[i]->setReadOnly(flags[i]);
    }
  } restore{fields_, readOnly};
  // Rows go to the end as they come and are put in index order once, however loading ends.
  struct Reorder {
    TVellBufDataset& ds;
    bool& appendOnly;
    ~Reorder() {
      appendOnly = false;
      ds.restoreIndexOrder();
    }
  } reorder{*this, appendOnly_};
  appendOnly_ = true;

  ItemReader r(in);
  if (r.u16() != kStreamVersion) throw FormatError("Incompatible file version");
  if (r.u8() != kFieldsStart) throw FormatError("Invalid Format");
  for (const auto& f : fields_) {
    if (!isStoredField(*f)) continue;
    if (r.u8() != kFieldMarker) throw FormatError("Invalid Format");
    const auto len = static_cast<std::int32_t>(r.u32());
    const std::string& want = f->name();
    if (len < 0 || static_cast<std::size_t>(len) != std::min(want.size(), kMaxNameLength))
      throw FormatError("Invalid Format");
    const std::string_view name(
        reinterpret_cast<const char*>(r.take(static_cast<std::size_t>(len))),
        static_cast<std::size_t>(len));
    if (name != std::string_view(want).substr(0, name.size())) throw FormatError("Invalid Format");
  }
  if (r.u8() != kFieldsEnd) throw FormatError("Invalid Format");

  // The stored fields and their sizes, found once for all rows.
  struct Stored {
    TVellField* field;
    std::uint32_t dataSize;
  };
  std::vector<Stored> stored;
  for (const auto& fp : fields_)
    if (isStoredField(*fp)) stored.push_back({fp.get(), fp->dataSize()});

  std::uint8_t marker = r.u8();
  if (marker != kRowMarker && marker != kRowsEnd) throw FormatError("Invalid Format");
  while (marker == kRowMarker) {
    Append();
    try {
      for (const Stored& s : stored) {
        TVellField& f = *s.field;
        if (r.u8() != kFieldMarker) throw FormatError("Invalid Format");
        const std::uint16_t size = r.u16();
        switch (f.type()) {
        case FieldType::Word:
        case FieldType::SmallInt:
        case FieldType::Integer:
        case FieldType::AutoInc:
        case FieldType::LargeInt:
        case FieldType::Boolean: {
          // Integers take the size of this table's own field, whatever the stream says.
          const std::uint32_t n = s.dataSize;
          const std::uint8_t* b = r.take(n);
          std::uint64_t u = 0;
          for (std::uint32_t i = 0; i < n; ++i) u |= static_cast<std::uint64_t>(b[i]) << (8 * i);
          std::int64_t v;
          switch (f.type()) {
          case FieldType::Word:
            v = static_cast<std::uint16_t>(u);
            break;
          case FieldType::SmallInt:
            v = static_cast<std::int16_t>(u);
            break;
          case FieldType::Integer:
          case FieldType::AutoInc:
            v = static_cast<std::int32_t>(u);
            break;
          case FieldType::Boolean:
            v = b[0] != 0;
            break;
          default:
            v = static_cast<std::int64_t>(u);
          }
          if (f.type() == FieldType::AutoInc) {
            f.setReadOnly(false);
            setLoadedInteger(f, v);
            f.setReadOnly(true);
          } else {
            setLoadedInteger(f, v);
          }
          break;
        }
        case FieldType::String: {
          const std::string_view value(reinterpret_cast<const char*>(r.take(size)), size);
          f.setString(value.substr(0, value.find('\0')));
          break;
        }
        case FieldType::Bytes:
        case FieldType::Blob:
          f.setString(std::string_view(reinterpret_cast<const char*>(r.take(size)), size));
          break;
        case FieldType::Float:
        case FieldType::DateTime: {
          const std::string_view value(reinterpret_cast<const char*>(r.take(size)), size);
          const std::string_view t = value.substr(0, value.find('\0'));
          if (t.empty())
            f.clear();
          else
            f.setString(t);
          break;
        }
        }
      }
      if (keep && !keep())
        Cancel();
      else
        Post();
    } catch (...) {
      Cancel();
      throw;
    }
    marker = r.u8();
  }
  if (marker != kRowsEnd) throw FormatError("Invalid Format");
}

} // namespace motlin
