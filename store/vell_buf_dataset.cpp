/*
 * Stores table rows in memory and gives typed access to their values through field objects. A
 * field read goes to whichever record activeRecord() picks, while a write goes to the edit buffer,
 * or to the calculated record while calculation runs. Open() fixes the record layout, Append() or
 * Edit() fills the buffer, and Post() copies it into the ring, gives a new row its serial and
 * tells the observers. Calculated and lookup values are worked out on the first read and cached by
 * row serial and generation_, so changes to stored values must keep those two honest.
 */
#include "store/vell_buf_dataset.h"

#include "store/time_math.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>

namespace motlin {

// ---------------------------------------------------------------------------------------------
// Row storage: a ring of fixed-size record buffers with one serial number per row. Position p in
// table order lives in slot (head + p) % capacity.

struct TVellBufDataset::Ring {
  // Bytes per row, null flags included; fixed for the ring's life, since rec() multiplies by it to
  // find a row.
  std::uint32_t recSize = 0;
  int blobs = 0;
  std::size_t cap = 0;
  // Slot of table position 0. Deleting the first row only advances this, and grow() brings it back
  // to 0.
  std::size_t head = 0;
  std::vector<std::uint8_t> recs;
  // Indexed by slot, not by position, so a serial has to move along with its record.
  std::vector<std::uint64_t> serials;
  // The strings of one row lie side by side: with 3 blobs per row, slot 5 owns entries 15 to 17.
  std::vector<std::string> blobVals;

  // head and pos are below cap wherever a slot is asked for, so one subtraction does; a division
  // here would run for every field read.
  [[nodiscard]] std::size_t slot(std::size_t pos) const {
    // With cap 64 and head 60, position 3 is slot 63, while position 10 gives 70 and wraps to slot
    // 6.
    const std::size_t s = head + pos;
    if (s < cap) return s;
    return s - cap < cap ? s - cap : s % cap;
  }
  std::uint8_t* rec(std::size_t pos) { return recs.data() + slot(pos) * recSize; }
  // Null when the table has no Blob fields; callers loop up to the blob count, so they never index
  // that null.
  std::string* blob(std::size_t pos) {
    return blobs ? blobVals.data() + slot(pos) * static_cast<std::size_t>(blobs) : nullptr;
  }

  // Doubles the room, starting at 64 rows, and lays the rows out again from slot 0. Reading by
  // position while the old cap and head still hold undoes the wrap; those two may change only
  // after the copy. Record and blob pointers taken earlier are invalid afterwards.
  void grow(std::size_t count) {
    const std::size_t ncap = cap ? cap * 2 : 64;
    std::vector<std::uint8_t> nrecs(ncap * recSize);
    std::vector<std::uint64_t> nser(ncap);
    std::vector<std::string> nblobs(ncap * static_cast<std::size_t>(blobs));
    for (std::size_t p = 0; p < count; ++p) {
      std::memcpy(nrecs.data() + p * recSize, rec(p), recSize);
      nser[p] = serials[slot(p)];
      for (int b = 0; b < blobs; ++b)
        nblobs[p * static_cast<std::size_t>(blobs) + static_cast<std::size_t>(b)] =
            std::move(blob(p)[b]);
    }
    recs = std::move(nrecs);
    serials = std::move(nser);
    blobVals = std::move(nblobs);
    cap = ncap;
    head = 0;
  }

  // Moves the contents of position `from` to position `to` (overwriting it).
  void copyPos(std::size_t from, std::size_t to) {
    // The two positions must differ. The blobs at `from` are left moved-out, so a caller has to
    // overwrite that position next or drop it from the row count, as Post() and deleteAt() do.
    std::memcpy(rec(to), rec(from), recSize);
    serials[slot(to)] = serials[slot(from)];
    for (int b = 0; b < blobs; ++b) blob(to)[b] = std::move(blob(from)[b]);
  }
};

namespace {

constexpr std::uint8_t kHasValue = 1;

bool isIntegerType(FieldType t) {
  switch (t) {
  case FieldType::Word:
  case FieldType::SmallInt:
  case FieldType::Integer:
  case FieldType::AutoInc:
  case FieldType::LargeInt:
  case FieldType::Boolean:
  case FieldType::DateTime:
    return true;
  default:
    return false;
  }
}

// Bytes a value takes inside a record buffer.
std::uint32_t recordBytes(FieldType t, std::uint32_t size) {
  switch (t) {
  case FieldType::String:
    // One byte more than the declared size, so a text of full length still ends in a zero.
    return size + 1;
  case FieldType::Bytes:
    return size;
  // A Blob takes no room in the record itself, only its null flag; the value lives in a separate
  // string found through blobSlot_.
  case FieldType::Blob:
    return 0;
  // Integers, booleans, times and doubles all take eight bytes here whatever their declared width,
  // so one load and one store serve them all. fieldDataSize() gives the narrower sizes, such as 2
  // for a Word.
  default:
    return 8;
  }
}

std::string rangeMessage(std::int64_t v, const std::string& field, std::int64_t lo,
                         std::int64_t hi) {
  return std::to_string(v) + " is not a valid value for field '" + field +
         "'. The allowed range is " + std::to_string(lo) + " to " + std::to_string(hi);
}

// Values follow a run of one-byte flags and texts of any length, so they may lie at an unaligned
// address; memcpy reads them where a pointer cast would not be allowed.
std::int64_t loadI64(const std::uint8_t* p) {
  std::int64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

double loadF64(const std::uint8_t* p) {
  double v;
  std::memcpy(&v, p, 8);
  return v;
}

} // namespace

std::uint32_t fieldDataSize(FieldType type, std::uint32_t size) {
  switch (type) {
  case FieldType::Word:
  case FieldType::SmallInt:
  case FieldType::Boolean:
    return 2;
  case FieldType::Integer:
  case FieldType::AutoInc:
    return 4;
  case FieldType::LargeInt:
  case FieldType::Float:
  case FieldType::DateTime:
    return 8;
  case FieldType::String:
    return size + 1;
  case FieldType::Bytes:
    return size;
  case FieldType::Blob:
    return 0;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// TVellField

const std::uint8_t* TVellField::readPtr() const {
  // Both kinds of record start with one flag byte per field, indexed by the field's own index, and
  // a zero flag gives a null pointer. Calculated fields must pass through ensureCalc() first, or
  // they would show another row's values.
  const TVellBufDataset& ds = *ds_;
  if (!isStored()) {
    ds.ensureCalc();
    if (!ds.calcRec_[static_cast<std::size_t>(index_)]) return nullptr;
    return ds.calcRec_.data() + offset_;
  }
  const std::uint8_t* rec = ds.activeRecord();
  if (!rec || !rec[index_]) return nullptr;
  return rec + offset_;
}

std::uint8_t* TVellField::writePtr(bool checkReadOnly) {
  TVellBufDataset& ds = *ds_;
  if (!isStored()) {
    // A calculated or lookup field can be written only while ensureCalc() is running, since a
    // value set at another time would be lost at the next recalculation.
    if (!ds.inCalc_) throw Error("Field '" + name() + "' cannot be modified");
    ds.calcRec_[static_cast<std::size_t>(index_)] = kHasValue;
    return ds.calcRec_.data() + offset_;
  }
  if (ds.state_ != DatasetState::Insert && ds.state_ != DatasetState::Edit)
    throw Error("Dataset not in edit or insert mode");
  if (checkReadOnly && readOnly_) throw Error("Field '" + name() + "' cannot be modified");
  // The flag is raised before the caller stores the value, so setters check ranges and parse text
  // first; a refused value then leaves the field as it was.
  ds.editRec_[static_cast<std::size_t>(index_)] = kHasValue;
  return ds.editRec_.data() + offset_;
}

bool TVellField::isNull() const {
  if (def_.type == FieldType::Blob) {
    const std::uint8_t* rec = ds_->activeRecord();
    return !rec || !rec[index_];
  }
  return readPtr() == nullptr;
}

std::int64_t TVellField::asInt64() const {
  const std::uint8_t* p = readPtr();
  if (!p) return 0;
  if (isIntegerType(def_.type)) return loadI64(p);
  if (def_.type == FieldType::Float) return SaturatingInt64(loadF64(p));
  // Text has to be a whole decimal number: "12" gives 12, while "12 " and an empty, non-null text
  // raise.
  const std::string_view s = asStringView();
  std::int64_t v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size())
    throw Error("'" + std::string(s) + "' is not a valid integer value");
  return v;
}

double TVellField::asDouble() const {
  const std::uint8_t* p = readPtr();
  if (!p) return 0.0;
  if (def_.type == FieldType::Float) return loadF64(p);
  if (isIntegerType(def_.type)) return static_cast<double>(loadI64(p));
  const std::string_view s = asStringView();
  double v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc())
    throw Error("'" + std::string(s) + "' is not a valid floating point value");
  return v;
}

// The view points into the row, the edit buffer or the calculated record, without copying. It
// holds only until that storage is changed, so a caller that keeps the text must copy it.
std::string_view TVellField::asStringView() const {
  if (def_.type == FieldType::Blob) {
    const std::uint8_t* rec = ds_->activeRecord();
    if (!rec || !rec[index_]) return {};
    // The choice follows the same order as activeRecord(): override, then edit buffer, then
    // current row. If the two differed, a null flag from one record would be paired with a blob
    // from another.
    const std::string* blobs =
        ds_->overrideRec_ ? ds_->overrideBlobs_
        : (ds_->state_ == DatasetState::Insert || ds_->state_ == DatasetState::Edit)
            ? ds_->editBlobs_.data()
            : ds_->rowBlobs(ds_->cur_);
    return blobs ? std::string_view(blobs[blobSlot_]) : std::string_view();
  }
  const std::uint8_t* p = readPtr();
  if (!p) return {};
  const char* c = reinterpret_cast<const char*>(p);
  // The length is bounded by the declared size, so a text that fills its field is still cut at the
  // right place.
  if (def_.type == FieldType::String) return std::string_view(c, ::strnlen(c, def_.size));
  if (def_.type == FieldType::Bytes) return std::string_view(c, def_.size);
  return {};
}

std::span<const std::uint8_t> TVellField::asBytes() const {
  const std::string_view s = asStringView();
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string TVellField::asString() const {
  if (isNull()) return {};
  switch (def_.type) {
  case FieldType::Boolean:
    return asInt64() ? "True" : "False";
  case FieldType::Float: {
    char buf[40];
    // Fifteen significant digits hide binary rounding, so 0.1 shows as 0.1; setDouble() uses
    // seventeen when it puts a number into a text field.
    std::snprintf(buf, sizeof buf, "%.15g", asDouble());
    return buf;
  }
  case FieldType::String:
  case FieldType::Bytes:
  case FieldType::Blob:
    return std::string(asStringView());
  default:
    return std::to_string(asInt64());
  }
}

std::string TVellField::displayText() const {
  if (isNull()) return {};
  return def_.getText ? def_.getText(*this) : asString();
}

void TVellField::clear() {
  if (!isStored()) {
    if (!ds_->inCalc_) throw Error("Field '" + name() + "' cannot be modified");
    ds_->calcRec_[static_cast<std::size_t>(index_)] = 0;
    return;
  }
  // Called for its checks on state and read-only; the flag it raises is taken back on the next
  // line. Zeroing the bytes as well leaves nothing of the old value in the record.
  writePtr(true);
  ds_->editRec_[static_cast<std::size_t>(index_)] = 0;
  if (def_.type == FieldType::Blob)
    ds_->editBlobs_[static_cast<std::size_t>(blobSlot_)].clear();
  else
    std::memset(ds_->editRec_.data() + offset_, 0, recordBytes(def_.type, def_.size));
}

// Checks the declared width although the record always holds 64 bits: 65535 fits a Word, 65536
// raises. Booleans are stored as 0 or 1, so 5 becomes 1. Float and text fields are passed to their
// own setters.
void TVellField::setInt64(std::int64_t v) {
  switch (def_.type) {
  case FieldType::Word:
    if (v < 0 || v > 65535) throw Error(rangeMessage(v, name(), 0, 65535));
    break;
  case FieldType::SmallInt:
    if (v < -32768 || v > 32767) throw Error(rangeMessage(v, name(), -32768, 32767));
    break;
  case FieldType::Integer:
  case FieldType::AutoInc:
    if (v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max())
      throw Error(rangeMessage(v, name(), std::numeric_limits<std::int32_t>::min(),
                               std::numeric_limits<std::int32_t>::max()));
    break;
  case FieldType::Boolean:
    v = v != 0;
    break;
  case FieldType::LargeInt:
  case FieldType::DateTime:
    break;
  case FieldType::Float:
    setDouble(static_cast<double>(v));
    return;
  default:
    setString(std::to_string(v));
    return;
  }
  std::uint8_t* p = writePtr(true);
  std::memcpy(p, &v, 8);
}

void TVellField::setDouble(double v) {
  if (def_.type == FieldType::Float) {
    std::uint8_t* p = writePtr(true);
    std::memcpy(p, &v, 8);
    return;
  }
  if (isIntegerType(def_.type)) {
    // Truncates towards zero and then applies the range check of setInt64(): 2.9 is stored as 2,
    // and 40000.0 raises for a SmallInt.
    setInt64(SaturatingInt64(v));
    return;
  }
  char buf[40];
  // Seventeen digits are enough to read the same double back, though 0.1 becomes
  // 0.10000000000000001.
  std::snprintf(buf, sizeof buf, "%.17g", v);
  setString(buf);
}

void TVellField::setString(std::string_view v) {
  switch (def_.type) {
  case FieldType::String: {
    std::uint8_t* p = writePtr(true);
    const std::size_t n = std::min<std::size_t>(v.size(), def_.size);
    std::memcpy(p, v.data(), n);
    // Fills the rest, including the closing byte: "ab" in a field of size 5 is followed by four
    // zeros, so no tail of a longer earlier text survives.
    std::memset(p + n, 0, def_.size + 1 - n);
    return;
  }
  case FieldType::Bytes: {
    std::uint8_t* p = writePtr(true);
    const std::size_t n = std::min<std::size_t>(v.size(), def_.size);
    std::memcpy(p, v.data(), n);
    std::memset(p + n, 0, def_.size - n);
    return;
  }
  case FieldType::Blob: {
    writePtr(true);
    ds_->editBlobs_[static_cast<std::size_t>(blobSlot_)].assign(v);
    return;
  }
  case FieldType::Float: {
    double d = 0;
    const auto r = std::from_chars(v.data(), v.data() + v.size(), d);
    if (r.ec != std::errc() || r.ptr != v.data() + v.size())
      throw Error("'" + std::string(v) + "' is not a valid floating point value");
    setDouble(d);
    return;
  }
  default: {
    // Accepts the two words asString() produces, in exactly that case; other text for a Boolean
    // has to be an integer.
    if (def_.type == FieldType::Boolean && (v == "True" || v == "False")) {
      setInt64(v == "True");
      return;
    }
    std::int64_t i = 0;
    const auto r = std::from_chars(v.data(), v.data() + v.size(), i);
    if (r.ec != std::errc() || r.ptr != v.data() + v.size())
      throw Error("'" + std::string(v) + "' is not a valid integer value");
    setInt64(i);
    return;
  }
  }
}

// ---------------------------------------------------------------------------------------------
// TVellBufDataset

TVellBufDataset::TVellBufDataset(std::string name)
    : name_(std::move(name)), ring_(std::make_unique<Ring>()) {}

// Defined here because Ring is complete only in this file, and the unique_ptr needs the full type
// to destroy it.
TVellBufDataset::~TVellBufDataset() = default;

// A field's index is its place in the list and also its null flag's place in both records, so
// fields cannot be added while the table is open. Each field is allocated separately, so returned
// references stay valid as the list grows.
TVellField& TVellBufDataset::addField(FieldDef def) {
  if (active()) throw Error("Cannot perform this operation on an open dataset");
  if (findField(def.name)) throw Error("Duplicate field name '" + def.name + "'");
  fields_.push_back(std::unique_ptr<TVellField>(
      new TVellField(this, std::move(def), static_cast<int>(fields_.size()))));
  return *fields_.back();
}

void TVellBufDataset::setIndexField(std::string fieldName) {
  // Only the name is kept; Open() looks it up, so it may be set before the field itself is
  // declared.
  indexFieldName_ = std::move(fieldName);
}

TVellField* TVellBufDataset::findField(std::string_view name) const {
  for (const auto& f : fields_)
    if (f->name() == name) return f.get();
  return nullptr;
}

TVellField& TVellBufDataset::fieldByName(std::string_view name) const {
  TVellField* f = findField(name);
  if (!f) throw Error(name_ + ": Field '" + std::string(name) + "' not found");
  return *f;
}

void TVellBufDataset::Open() {
  if (active()) return;
  // Offsets start after one flag byte per field, in both records and for all fields, so a field's
  // index finds its flag in either. Stored fields Integer, String of 10 and Boolean get offsets 3,
  // 11 and 22, in a record of 30 bytes.
  const auto nf = static_cast<std::uint32_t>(fields_.size());
  recordSize_ = nf;
  calcSize_ = nf;
  blobCount_ = 0;
  for (auto& f : fields_) {
    if (f->isStored()) {
      if (f->type() == FieldType::Blob) {
        f->blobSlot_ = blobCount_++;
      } else {
        f->offset_ = recordSize_;
        recordSize_ += recordBytes(f->type(), f->size());
      }
    } else {
      f->offset_ = calcSize_;
      calcSize_ += recordBytes(f->type(), f->size());
    }
    if (f->kind() == FieldKind::Lookup) {
      TVellBufDataset* other = f->def_.lookupDataset;
      TVellField* key = findField(f->def_.keyField);
      TVellField* rkey = other ? other->findField(f->def_.lookupKeyField) : nullptr;
      TVellField* rres = other ? other->findField(f->def_.lookupResultField) : nullptr;
      // Raised before state_ changes, so a table with an unresolved lookup stays closed. The
      // lookup table must have its fields declared by now, but need not be open.
      if (!key || !rkey || !rres) throw Error("Lookup field '" + f->name() + "' is not set up");
      f->lookupKey_ = key->index();
      f->lookupKeyRemote_ = rkey->index();
      f->lookupResult_ = rres->index();
    }
  }
  indexField_ = -1;
  if (!indexFieldName_.empty()) indexField_ = fieldByName(indexFieldName_).index();
  ring_ = std::make_unique<Ring>();
  ring_->recSize = recordSize_;
  ring_->blobs = blobCount_;
  // nextSerial_ is not reset here, so a bookmark from before a Close() cannot match a row added
  // after reopening.
  count_ = 0;
  cur_ = 0;
  eof_ = bof_ = true;
  editRec_.assign(recordSize_, 0);
  editBlobs_.assign(static_cast<std::size_t>(blobCount_), {});
  calcRec_.assign(calcSize_, 0);
  calcSerial_ = 0;
  state_ = DatasetState::Browse;
  notifyReset();
}

void TVellBufDataset::Close() {
  if (!active()) return;
  ring_ = std::make_unique<Ring>();
  count_ = 0;
  state_ = DatasetState::Inactive;
  notifyReset();
}

void TVellBufDataset::requireActive() const {
  if (!active()) throw Error(name_ + ": Cannot perform this operation on a closed dataset");
}

void TVellBufDataset::requireBrowse() const {
  requireActive();
  if (state_ != DatasetState::Browse) throw Error(name_ + ": Dataset not in browse mode");
}

std::uint8_t* TVellBufDataset::rowRecord(std::size_t pos) const {
  return ring_->rec(pos);
}
std::string* TVellBufDataset::rowBlobs(std::size_t pos) const {
  return ring_->blob(pos);
}

std::uint8_t* TVellBufDataset::activeRecord() const {
  // An ActiveRowScope wins over the edit buffer, so a view can draw other rows while one is being
  // edited. Null means there is no row, which fields read as a null value.
  if (overrideRec_) return const_cast<std::uint8_t*>(overrideRec_);
  if (state_ == DatasetState::Insert || state_ == DatasetState::Edit)
    return const_cast<std::uint8_t*>(editRec_.data());
  if (state_ == DatasetState::Inactive || count_ == 0) return nullptr;
  return rowRecord(cur_);
}

void TVellBufDataset::ensureCalc() const {
  if (inCalc_) return; // reading a calculated field while computing them
  // Key 0 means nothing to reuse. It stays 0 during Insert and Edit, where the buffer may change
  // between two reads, so each outside read then recalculates.
  std::uint64_t key = 0;
  if (overrideRec_)
    key = static_cast<std::uint64_t>(overrideSerial_);
  else if (state_ == DatasetState::Browse && count_ > 0)
    key = ring_->serials[ring_->slot(cur_)];
  if (key != 0 && key == calcSerial_ && calcGeneration_ == generation_) return;
  // Only the null flags (one per field, at the front): a value is read only where its flag is
  // set, and setting one writes the whole value.
  std::fill_n(calcRec_.begin(), std::min<std::size_t>(fields_.size(), calcRec_.size()),
              std::uint8_t{0});
  // The cache is labelled before the no-row test, so an empty table leaves all flags at zero and
  // its calculated fields read as null.
  calcSerial_ = key;
  calcGeneration_ = generation_;
  if (!activeRecord()) return;
  auto* self = const_cast<TVellBufDataset*>(this);
  self->inCalc_ = true;
  // Lowers the flag also when a lookup or the hook throws; left raised, it would stop later
  // recalculation and let calculated fields be written from outside.
  struct Reset {
    TVellBufDataset* ds;
    ~Reset() { ds->inCalc_ = false; }
  } reset{self};
  // Lookups are filled in field order and before the hook, so onCalcFields can use their values. A
  // null key, or one without a match, leaves the lookup null.
  for (const auto& f : fields_) {
    if (f->kind() != FieldKind::Lookup) continue;
    const TVellField& key = *fields_[static_cast<std::size_t>(f->lookupKey_)];
    if (key.isNull()) continue;
    const std::int64_t k = key.asInt64();
    const TVellBufDataset& other = *f->def_.lookupDataset;
    const TVellField& rk = other.field(static_cast<std::size_t>(f->lookupKeyRemote_));
    const TVellField& rr = other.field(static_cast<std::size_t>(f->lookupResult_));
    // Indexed once per state of the lookup table: the lookup runs for every row a view or a tool
    // reads, and the table (the command names) hardly ever changes.
    if (f->lookupStamp_ != other.contentStamp() || f->lookupRows_.empty()) {
      f->lookupRows_.clear();
      for (std::size_t p = 0; p < other.recordCount(); ++p) {
        ActiveRowScope row(other, p);
        if (!rk.isNull()) f->lookupRows_.emplace(rk.asInt64(), p); // the first row of a key wins
      }
      f->lookupStamp_ = other.contentStamp();
    }
    const auto at = f->lookupRows_.find(k);
    if (at == f->lookupRows_.end()) continue;
    ActiveRowScope row(other, at->second);
    f->setString(rr.asStringView());
  }
  if (onCalcFields) self->onCalcFields(*self);
}

void TVellBufDataset::InvalidateCalculatedFields() {
  // Also changes contentStamp(), so tables that look values up in this one rebuild their maps.
  ++generation_;
}

// --- cursor ---

void TVellBufDataset::setCursor(std::size_t pos) {
  // Callers set eof_ and bof_ first, so observers see settled flags when they are told.
  cur_ = pos;
  notifyCurrent();
}

void TVellBufDataset::First() {
  requireBrowse();
  bof_ = true;
  eof_ = count_ == 0;
  if (count_) setCursor(0);
}

void TVellBufDataset::Last() {
  requireBrowse();
  eof_ = true;
  bof_ = count_ == 0;
  if (count_) setCursor(count_ - 1);
}

void TVellBufDataset::Next() {
  requireBrowse();
  // Stepping past the last row only raises eof_; the cursor stays on that row. With 3 rows, a
  // First(), Next() loop visits 0, 1 and 2, and the third Next() ends it.
  if (count_ == 0 || cur_ + 1 >= count_) {
    eof_ = true;
    return;
  }
  bof_ = false;
  eof_ = false;
  setCursor(cur_ + 1);
}

void TVellBufDataset::Prior() {
  requireBrowse();
  if (count_ == 0 || cur_ == 0) {
    bof_ = true;
    return;
  }
  bof_ = false;
  eof_ = false;
  setCursor(cur_ - 1);
}

void TVellBufDataset::MoveTo(std::size_t pos) {
  requireBrowse();
  if (count_ == 0) {
    eof_ = bof_ = true;
    return;
  }
  eof_ = bof_ = false;
  setCursor(std::min(pos, count_ - 1));
}

// --- bookmarks ---

Bookmark TVellBufDataset::bookmarkAt(std::size_t pos) const {
  return pos < count_ ? ring_->serials[ring_->slot(pos)] : 0;
}

Bookmark TVellBufDataset::GetBookmark() const {
  if (!active() || count_ == 0) return 0;
  return bookmarkAt(cur_);
}

std::optional<std::size_t> TVellBufDataset::positionOf(Bookmark b) const {
  if (b == 0 || count_ == 0) return std::nullopt;
  // Rows added at the end get rising serials, and deleting keeps their order, so bisection works.
  // After an insert in the middle the flag is false and every row has to be tried.
  if (serialsAscending_) {
    std::size_t lo = 0, hi = count_;
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (bookmarkAt(mid) < b)
        lo = mid + 1;
      else
        hi = mid;
    }
    if (lo < count_ && bookmarkAt(lo) == b) return lo;
    return std::nullopt;
  }
  for (std::size_t p = 0; p < count_; ++p)
    if (bookmarkAt(p) == b) return p;
  return std::nullopt;
}

void TVellBufDataset::GotoBookmark(Bookmark b) {
  requireBrowse();
  const auto pos = positionOf(b);
  if (!pos) throw Error(name_ + ": Record not found");
  eof_ = bof_ = false;
  setCursor(*pos);
}

// --- editing ---

void TVellBufDataset::Append() {
  requireActive();
  // A row still being inserted or edited is stored first, not dropped, and its afterPost runs
  // before the new buffer is prepared.
  if (state_ == DatasetState::Insert || state_ == DatasetState::Edit) Post();
  std::fill(editRec_.begin(), editRec_.end(), std::uint8_t{0});
  for (auto& b : editBlobs_) b.clear();
  state_ = DatasetState::Insert;
  if (afterInsert) afterInsert(*this);
}

void TVellBufDataset::Edit() {
  requireBrowse();
  if (count_ == 0) throw Error(name_ + ": Cannot perform this operation on an empty dataset");
  std::memcpy(editRec_.data(), rowRecord(cur_), recordSize_);
  std::string* blobs = rowBlobs(cur_);
  // Blobs are copied, not moved, so the stored row stays whole if Cancel() drops the edit.
  for (int b = 0; b < blobCount_; ++b) editBlobs_[static_cast<std::size_t>(b)] = blobs[b];
  state_ = DatasetState::Edit;
}

std::int64_t TVellBufDataset::indexKeyAt(std::size_t pos) const {
  // The eight bytes are read straight from the record, so the index field must be a stored
  // integer-type field. A null key sorts as 0.
  const TVellField& f = *fields_[static_cast<std::size_t>(indexField_)];
  const std::uint8_t* r = rowRecord(pos);
  return r[indexField_] ? loadI64(r + f.offset_) : 0;
}

std::size_t TVellBufDataset::insertPosition() const {
  if (indexField_ < 0 || count_ == 0 || appendOnly_) return count_;
  const TVellField& f = *fields_[static_cast<std::size_t>(indexField_)];
  const std::int64_t key =
      editRec_[static_cast<std::size_t>(indexField_)] ? loadI64(editRec_.data() + f.offset_) : 0;
  if (indexKeyAt(count_ - 1) <= key) return count_; // the usual case: rows arrive in key order
  // Finds the first row with a greater key, so equal keys keep arrival order. With keys 10, 20,
  // 20, 30, a new 20 goes to position 3.
  std::size_t lo = 0, hi = count_;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (indexKeyAt(mid) <= key)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// One stable sort after a bulk load, instead of shifting rows on every out-of-order insert, which
// made a file whose keys run backwards quadratic to open. Equal keys keep their arrival order, as
// inserting one at a time did. The rows get fresh serials in their new order, so bookmarks stay
// searchable by bisection; every row here is new, so no outside bookmark can point at one.
void TVellBufDataset::restoreIndexOrder() {
  if (indexField_ < 0 || count_ < 2) return;
  bool sorted = true;
  for (std::size_t p = 1; p < count_ && sorted; ++p) sorted = indexKeyAt(p - 1) <= indexKeyAt(p);
  if (sorted) return;
  std::vector<std::pair<std::int64_t, std::size_t>> order(count_);
  // Keys 30, 10, 20 become the order 1, 2, 0: each new position names the old one its row comes
  // from.
  for (std::size_t p = 0; p < count_; ++p) order[p] = {indexKeyAt(p), p};
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  Ring& r = *ring_;
  std::vector<std::uint8_t> recs(r.cap * recordSize_);
  std::vector<std::uint64_t> serials(r.cap);
  std::vector<std::string> blobs(r.cap * static_cast<std::size_t>(blobCount_));
  for (std::size_t p = 0; p < count_; ++p) {
    const std::size_t from = order[p].second;
    std::memcpy(recs.data() + p * recordSize_, r.rec(from), recordSize_);
    // The old serials would be out of order after the move; numbering the rows again is what
    // allows serialsAscending_ to be set below.
    serials[p] = nextSerial_++;
    for (int b = 0; b < blobCount_; ++b)
      blobs[p * static_cast<std::size_t>(blobCount_) + static_cast<std::size_t>(b)] =
          std::move(r.blob(from)[b]);
  }
  r.recs = std::move(recs);
  r.serials = std::move(serials);
  r.blobVals = std::move(blobs);
  r.head = 0;
  serialsAscending_ = true;
  ++generation_;
  notifyReset();
  cur_ = count_ - 1;
  eof_ = bof_ = false;
  notifyCurrent();
}

std::size_t TVellBufDataset::capacity() const {
  return ring_ ? ring_->cap : 0;
}

void TVellBufDataset::Post() {
  requireActive();
  if (state_ == DatasetState::Insert) {
    // This is a table position, not a slot, so it stays right when grow() lays the ring out again.
    const std::size_t pos = insertPosition();
    Ring& r = *ring_;
    if (count_ == r.cap) r.grow(count_);
    // Open a gap at `pos` (a no-op for the common append at the end).
    for (std::size_t p = count_; p > pos; --p) r.copyPos(p - 1, p);
    // The new row has the highest serial yet stands before older rows, so bisection by serial no
    // longer works.
    if (pos != count_) serialsAscending_ = false;
    std::memcpy(r.rec(pos), editRec_.data(), recordSize_);
    r.serials[r.slot(pos)] = nextSerial_++;
    std::string* blobs = r.blob(pos);
    for (int b = 0; b < blobCount_; ++b)
      blobs[b] = std::move(editBlobs_[static_cast<std::size_t>(b)]);
    ++count_;
    state_ = DatasetState::Browse;
    eof_ = bof_ = false;
    // State, count and contents are complete by now, so an observer can already read the new row.
    notifyInserted(pos);
    setCursor(pos);
  } else if (state_ == DatasetState::Edit) {
    std::memcpy(rowRecord(cur_), editRec_.data(), recordSize_);
    std::string* blobs = rowBlobs(cur_);
    for (int b = 0; b < blobCount_; ++b)
      blobs[b] = std::move(editBlobs_[static_cast<std::size_t>(b)]);
    state_ = DatasetState::Browse;
    // The row keeps its serial, so only the generation tells ensureCalc() and the lookup maps that
    // its values changed.
    ++generation_;
    for (auto* o : observers_) o->rowChanged(cur_);
  } else {
    return;
  }
  // Runs after the table is back in Browse state and the observers have been told. Post() with
  // nothing pending returns earlier, without the hook.
  if (afterPost) afterPost(*this);
}

void TVellBufDataset::Cancel() {
  if (state_ == DatasetState::Insert || state_ == DatasetState::Edit) {
    // Leaving the state is enough: changes live only in the buffer, and the cursor did not move
    // when editing began.
    state_ = DatasetState::Browse;
    ++generation_;
  }
}

void TVellBufDataset::deleteAt(std::size_t pos) {
  Ring& r = *ring_;
  // Needs at least one row. The first is dropped by advancing head, with its blobs cleared so the
  // unused slot does not hold their contents.
  if (pos == 0) {
    for (int b = 0; b < blobCount_; ++b) r.blob(0)[b].clear();
    r.head = (r.head + 1) % r.cap;
  } else {
    // Closes the gap from the front: deleting position 2 of 5 copies 3 to 2, then 4 to 3. Later
    // rows keep their serials.
    for (std::size_t p = pos; p + 1 < count_; ++p) r.copyPos(p + 1, p);
  }
  --count_;
  if (count_ == 0) {
    r.head = 0;
    serialsAscending_ = true; // nothing left out of order
  }
}

void TVellBufDataset::Delete() {
  requireBrowse();
  if (count_ == 0) throw Error(name_ + ": Cannot perform this operation on an empty dataset");
  const std::size_t pos = cur_;
  deleteAt(pos);
  notifyRemoved(pos);
  if (count_ == 0) {
    eof_ = bof_ = true;
    cur_ = 0;
    notifyCurrent();
  } else {
    eof_ = false;
    // The following row has moved into `pos`; if the last row was deleted, the cursor steps back,
    // from 4 to 3 in a table that had 5.
    setCursor(std::min(pos, count_ - 1));
  }
}

void TVellBufDataset::ClearData() {
  requireActive();
  Cancel();
  Ring& r = *ring_;
  for (auto& b : r.blobVals) b.clear();
  // The buffers stay allocated for refilling, and serials go on counting, so old bookmarks find
  // nothing.
  r.head = 0;
  count_ = 0;
  cur_ = 0;
  eof_ = bof_ = true;
  serialsAscending_ = true;
  ++generation_;
  notifyReset();
}

// --- observers ---

void TVellBufDataset::addObserver(TableObserver* o) {
  // Adding the same observer twice has no effect, so it hears each event once. The pointer is not
  // owned: an observer must be removed before it is destroyed, and not from inside a callback,
  // since the notify loops walk this list directly.
  if (std::find(observers_.begin(), observers_.end(), o) == observers_.end())
    observers_.push_back(o);
}

void TVellBufDataset::removeObserver(TableObserver* o) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), o), observers_.end());
}

void TVellBufDataset::DisableControls() {
  // Calls nest: only the first suspends and only the matching last EnableControls() resumes. Row
  // events are still sent in between.
  if (disableCount_++ == 0)
    for (auto* o : observers_) o->refreshSuspended();
}

void TVellBufDataset::EnableControls() {
  // A surplus call is ignored, so the count cannot go below zero and upset a later pair.
  if (disableCount_ == 0) return;
  if (--disableCount_ == 0)
    for (auto* o : observers_) o->refreshResumed();
}

void TVellBufDataset::notifyInserted(std::size_t pos) {
  for (auto* o : observers_) o->rowsInserted(pos, 1);
}
void TVellBufDataset::notifyRemoved(std::size_t pos) {
  for (auto* o : observers_) o->rowsRemoved(pos, 1);
}
void TVellBufDataset::notifyReset() {
  for (auto* o : observers_) o->tableReset();
}
void TVellBufDataset::notifyCurrent() {
  for (auto* o : observers_) o->currentChanged();
}

// ---------------------------------------------------------------------------------------------

ActiveRowScope::ActiveRowScope(const TVellBufDataset& ds, std::size_t pos)
    : ds_(ds), savedRec_(ds.overrideRec_), savedBlobs_(ds.overrideBlobs_),
      savedSerial_(ds.overrideSerial_) {
  // Checked before the override is touched, because the destructor does not run when a constructor
  // throws, and a changed override would then stay.
  if (pos >= ds.count_) throw Error(ds.name_ + ": Record not found");
  // These point into the ring, so the table must not gain, lose or shift rows while the scope
  // lives.
  ds.overrideRec_ = ds.rowRecord(pos);
  ds.overrideBlobs_ = ds.rowBlobs(pos);
  // ensureCalc() uses this serial as its cache key, so several calculated fields read from one row
  // share one calculation.
  ds.overrideSerial_ = static_cast<std::int64_t>(ds.bookmarkAt(pos));
}

ActiveRowScope::~ActiveRowScope() {
  // Puts back what was active before, not simply nothing, so scopes on one table can nest as long
  // as they end in reverse order.
  ds_.overrideRec_ = savedRec_;
  ds_.overrideBlobs_ = savedBlobs_;
  ds_.overrideSerial_ = savedSerial_;
}

} // namespace motlin
