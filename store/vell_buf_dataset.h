#pragma once
// TVellBufDataset: the in-memory table behind every table of the program.
//
// Rows live in a ring of fixed-size record buffers, so appending at the end and deleting the first
// row are O(1) and reading a field of a row never allocates. Each row carries a serial number that
// never changes and is never reused: that is its bookmark. Fields are declared before Open();
// their values are reached through TVellField objects that read the table's *active record*: the
// current row, the row being edited, or a row a view asked for with ActiveRowScope.
//
// Views (grids, charts) implement TableObserver and are told of every structural change, plus when
// an outermost EnableControls() resumes their refresh.

#include "store/errors.h"
#include "store/stream.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace motlin {

enum class FieldType : std::uint8_t {
  Word,     // unsigned 16-bit
  SmallInt, // signed 16-bit
  Integer,  // signed 32-bit
  AutoInc,  // signed 32-bit, auto-increment declared
  LargeInt, // signed 64-bit
  Boolean,
  String,   // fixed-size text of `size` bytes
  Bytes,    // fixed-size byte block of `size` bytes
  Float,    // double
  DateTime, // milliseconds since 1970-01-01 00:00:00 of the local clock, counted as if UTC
  Blob,     // byte string of any length
};

enum class FieldKind : std::uint8_t { Data, Calculated, Lookup, InternalCalc };

class TVellBufDataset;
class TVellField;
class ItemWriter;

// The byte that ends a table stream.
inline constexpr std::uint8_t kTableStreamEnd = 0x03;

// Whether the row being loaded from a stream (the active record then) is kept; a row it refuses
// is dropped as if the stream did not hold it.
using RowFilter = std::function<bool()>;

// Display text of a field's value for grids and exports; the default is TVellField::asString().
using FieldTextFn = std::function<std::string(const TVellField&)>;

struct FieldDef {
  std::string name{};
  FieldType type = FieldType::Integer;
  std::uint32_t size = 0; // String: characters; Bytes: bytes; otherwise ignored
  FieldKind kind = FieldKind::Data;
  bool readOnly = false;
  std::string displayLabel{};  // empty: the name
  std::string displayFormat{}; // interpreted by the layer that sets getText
  FieldTextFn getText{};
  // Lookup fields: the value is lookupResultField of the row of lookupDataset whose
  // lookupKeyField equals this table's keyField.
  TVellBufDataset* lookupDataset = nullptr;
  std::string keyField{};
  std::string lookupKeyField{};
  std::string lookupResultField{};
};

// Data size in the table stream's sense (bytes a value occupies).
[[nodiscard]] std::uint32_t fieldDataSize(FieldType type, std::uint32_t size);

class TVellField {
public:
  [[nodiscard]] const std::string& name() const { return def_.name; }
  [[nodiscard]] FieldType type() const { return def_.type; }
  [[nodiscard]] FieldKind kind() const { return def_.kind; }
  [[nodiscard]] std::uint32_t size() const { return def_.size; }
  [[nodiscard]] std::uint32_t dataSize() const { return fieldDataSize(def_.type, def_.size); }
  [[nodiscard]] bool isStored() const {
    return def_.kind == FieldKind::Data || def_.kind == FieldKind::InternalCalc;
  }
  [[nodiscard]] bool readOnly() const { return readOnly_; }
  void setReadOnly(bool ro) { readOnly_ = ro; }
  [[nodiscard]] const std::string& displayLabel() const {
    return def_.displayLabel.empty() ? def_.name : def_.displayLabel;
  }
  [[nodiscard]] const std::string& displayFormat() const { return def_.displayFormat; }
  void setGetText(FieldTextFn fn) { def_.getText = std::move(fn); }
  [[nodiscard]] int index() const { return index_; }
  [[nodiscard]] TVellBufDataset& dataset() const { return *ds_; }

  // Reading the active record. A null value reads as 0, false or empty.
  [[nodiscard]] bool isNull() const;
  [[nodiscard]] std::int64_t asInt64() const; // integers, booleans, DateTime; Float truncated
  [[nodiscard]] std::int32_t asInteger() const { return static_cast<std::int32_t>(asInt64()); }
  [[nodiscard]] double asDouble() const;
  [[nodiscard]] bool asBoolean() const { return asInt64() != 0; }
  // String: the text up to its first zero byte; Bytes: the whole block; Blob: the value.
  [[nodiscard]] std::string_view asStringView() const;
  [[nodiscard]] std::span<const std::uint8_t> asBytes() const; // Bytes and Blob
  // Plain text of the value: decimal integers, shortest round-trip doubles, texts as they are.
  [[nodiscard]] std::string asString() const;
  // What a grid shows: getText when set, else asString(); empty for a null value.
  [[nodiscard]] std::string displayText() const;

  // Writing the active record (the table must be in insert, edit or calc state).
  void clear(); // make null
  void setInt64(std::int64_t v);
  void setInteger(std::int32_t v) { setInt64(v); }
  void setDouble(double v);
  void setBoolean(bool v) { setInt64(v ? 1 : 0); }
  // String: cut to size; Bytes: the bytes, zero-filled to size (longer input cut); Blob: as given.
  void setString(std::string_view v);
  void setBytes(std::span<const std::uint8_t> v) {
    setString(std::string_view(reinterpret_cast<const char*>(v.data()), v.size()));
  }

private:
  friend class TVellBufDataset;
  TVellField(TVellBufDataset* ds, FieldDef def, int index)
      : ds_(ds), def_(std::move(def)), index_(index), readOnly_(def_.readOnly) {}
  [[nodiscard]] const std::uint8_t* readPtr() const; // null when the value is null
  std::uint8_t* writePtr(bool checkReadOnly);        // marks not-null

  TVellBufDataset* ds_;
  FieldDef def_;
  int index_;
  bool readOnly_;
  std::uint32_t offset_ = 0; // in the record buffer
  int blobSlot_ = -1;        // Blob fields: index among the record's blobs
  int lookupKey_ = -1;       // Lookup fields: own key field
  int lookupKeyRemote_ = -1; // Lookup fields: key field in the lookup table
  int lookupResult_ = -1;    // Lookup fields: result field in the lookup table
  // Lookup fields: the first row of the lookup table for each key, and the state of that table it
  // was built from (rebuilt when the table changed since).
  mutable std::unordered_map<std::int64_t, std::size_t> lookupRows_;
  mutable std::array<std::uint64_t, 3> lookupStamp_{};
};

// What views of a table are told. Positions are row positions in table order at the moment of the
// event. Events arrive also while refresh is suspended; refreshResumed() comes when the outermost
// suspension ends, and is the moment to show what accumulated.
class TableObserver {
public:
  virtual ~TableObserver() = default;
  virtual void rowsInserted(std::size_t /*pos*/, std::size_t /*count*/) {}
  virtual void rowsRemoved(std::size_t /*pos*/, std::size_t /*count*/) {}
  virtual void rowChanged(std::size_t /*pos*/) {}
  virtual void tableReset() {} // every row may have changed (cleared, reloaded)
  virtual void currentChanged() {}
  virtual void refreshSuspended() {}
  virtual void refreshResumed() {}
};

enum class DatasetState : std::uint8_t { Inactive, Browse, Insert, Edit, CalcFields };

using Bookmark = std::uint64_t; // 0: no row

class TVellBufDataset {
public:
  using Hook = std::function<void(TVellBufDataset&)>;

  explicit TVellBufDataset(std::string name = {});
  ~TVellBufDataset();
  TVellBufDataset(const TVellBufDataset&) = delete;
  TVellBufDataset& operator=(const TVellBufDataset&) = delete;

  [[nodiscard]] const std::string& name() const { return name_; }

  // --- Declaration (before Open) ---
  TVellField& addField(FieldDef def);
  // Rows kept ascending by this integer field; empty: insertion order ("DEFAULT_ORDER").
  void setIndexField(std::string fieldName);
  Hook afterInsert;
  Hook afterPost;
  Hook onCalcFields; // runs with the active record set to the row being calculated

  // --- Life ---
  void Open();
  void Close();
  [[nodiscard]] bool active() const { return state_ != DatasetState::Inactive; }
  [[nodiscard]] DatasetState state() const { return state_; }

  // --- Fields ---
  [[nodiscard]] std::size_t fieldCount() const { return fields_.size(); }
  [[nodiscard]] TVellField& field(std::size_t i) const { return *fields_[i]; }
  [[nodiscard]] TVellField* findField(std::string_view name) const;
  [[nodiscard]] TVellField& fieldByName(std::string_view name) const; // raises when missing

  // --- Rows and cursor ---
  [[nodiscard]] std::size_t recordCount() const { return count_; }
  // Rows the table has room for before it must grow.
  [[nodiscard]] std::size_t capacity() const;
  [[nodiscard]] bool isEmpty() const { return count_ == 0; }
  // Position of the current row in table order; meaningless when the table is empty.
  [[nodiscard]] std::size_t recNo() const { return cur_; }
  [[nodiscard]] bool eof() const { return eof_; }
  [[nodiscard]] bool bof() const { return bof_; }
  void First();
  void Last();
  void Next();
  void Prior();
  void MoveTo(std::size_t pos); // clamps to the last row

  // --- Bookmarks ---
  [[nodiscard]] Bookmark GetBookmark() const; // 0 when there is no current row
  [[nodiscard]] bool BookmarkValid(Bookmark b) const { return positionOf(b).has_value(); }
  [[nodiscard]] std::optional<std::size_t> positionOf(Bookmark b) const;
  void GotoBookmark(Bookmark b); // raises "Record not found" when the row is gone
  [[nodiscard]] Bookmark bookmarkAt(std::size_t pos) const;

  // --- Editing ---
  void Append(); // Insert state on a new empty record at the end; runs afterInsert
  void Edit();   // Edit state on the current row
  void Post();   // stores the record, runs afterPost
  void Cancel(); // drops the record being inserted or edited
  void Delete(); // deletes the current row; the cursor goes to the row that followed it
  void ClearData();
  // Calculated fields read from outside values (a day start, say): recompute them on next read.
  void InvalidateCalculatedFields();

  // --- Views ---
  void addObserver(TableObserver* o);
  void removeObserver(TableObserver* o);
  void DisableControls();
  void EnableControls();
  [[nodiscard]] bool ControlsDisabled() const { return disableCount_ > 0; }

  // --- Table stream ---
  std::uint32_t ChunkSize = 0;
  void AppendToStream(Stream& out);
  void LoadFromStreamAt(Stream& in, const RowFilter& keep = {});
  // The pieces of AppendToStream, for a writer that adds rows to a stream over time: the version
  // and field list, then one row at `pos` per call, then kTableStreamEnd.
  void AppendStreamHead(Stream& out) const;
  void AppendRowToStream(Stream& out, std::size_t pos) const;

private:
  friend class TVellField;
  friend class ActiveRowScope;
  struct Ring;

  void requireActive() const;
  // Loading a stream: an integer read at the field's own width (so within its range) goes into
  // the row being inserted as setInt64 would put it, without its checks on every field of a row.
  void setLoadedInteger(const TVellField& f, std::int64_t v) {
    editRec_[static_cast<std::size_t>(f.index_)] = 1; // has a value
    std::memcpy(editRec_.data() + f.offset_, &v, sizeof v);
  }
  void writeStreamHead(ItemWriter& w) const;
  void writeStreamRow(ItemWriter& w, std::size_t pos, std::string& text) const;
  void requireBrowse() const;
  [[nodiscard]] std::uint8_t* activeRecord() const;
  void ensureCalc() const;
  // Differs whenever a row is added, removed or changed, or the table is cleared or sorted.
  [[nodiscard]] std::array<std::uint64_t, 3> contentStamp() const {
    return {generation_, nextSerial_, count_};
  }
  void notifyInserted(std::size_t pos);
  void notifyRemoved(std::size_t pos);
  void notifyReset();
  void notifyCurrent();
  void deleteAt(std::size_t pos);
  void setCursor(std::size_t pos);
  [[nodiscard]] std::uint8_t* rowRecord(std::size_t pos) const;
  [[nodiscard]] std::string* rowBlobs(std::size_t pos) const;
  [[nodiscard]] std::size_t insertPosition() const;
  [[nodiscard]] std::int64_t indexKeyAt(std::size_t pos) const;
  void restoreIndexOrder();

  std::string name_;
  std::vector<std::unique_ptr<TVellField>> fields_;
  std::string indexFieldName_;
  int indexField_ = -1;
  DatasetState state_ = DatasetState::Inactive;
  std::uint32_t recordSize_ = 0; // null flags, then stored fields
  std::uint32_t calcSize_ = 0;   // null flags, then calculated and lookup fields
  int blobCount_ = 0;

  std::unique_ptr<Ring> ring_;
  std::size_t count_ = 0;
  std::size_t cur_ = 0;
  bool eof_ = true;
  bool bof_ = true;
  std::uint64_t nextSerial_ = 1;
  bool serialsAscending_ = true;
  bool appendOnly_ = false; // while loading a stream: rows go to the end, sorted once afterwards

  // Insert/edit buffer.
  std::vector<std::uint8_t> editRec_;
  std::vector<std::string> editBlobs_;

  // Active record override (views, calculation).
  mutable const std::uint8_t* overrideRec_ = nullptr;
  mutable std::string* overrideBlobs_ = nullptr;
  mutable std::int64_t overrideSerial_ = -1;

  // Calculated values of one record, recomputed when the active record changes.
  mutable std::vector<std::uint8_t> calcRec_;
  mutable std::uint64_t calcSerial_ = 0; // serial the calc record belongs to; 0: none
  mutable std::uint64_t calcGeneration_ = 0;
  std::uint64_t generation_ = 1; // bumped by any change of stored values
  mutable bool inCalc_ = false;

  std::vector<TableObserver*> observers_;
  int disableCount_ = 0;
};

// Makes row `pos` the active record for reading without moving the cursor, for views.
class ActiveRowScope {
public:
  ActiveRowScope(const TVellBufDataset& ds, std::size_t pos);
  ~ActiveRowScope();
  ActiveRowScope(const ActiveRowScope&) = delete;
  ActiveRowScope& operator=(const ActiveRowScope&) = delete;

private:
  const TVellBufDataset& ds_;
  const std::uint8_t* savedRec_;
  std::string* savedBlobs_;
  std::int64_t savedSerial_;
};

// Holds a table's views suspended for a scope; resumes also when an error leaves it.
class ControlsDisabler {
public:
  explicit ControlsDisabler(TVellBufDataset& ds) : ds_(ds) { ds_.DisableControls(); }
  ~ControlsDisabler() { ds_.EnableControls(); }
  ControlsDisabler(const ControlsDisabler&) = delete;
  ControlsDisabler& operator=(const ControlsDisabler&) = delete;

private:
  TVellBufDataset& ds_;
};

} // namespace motlin
