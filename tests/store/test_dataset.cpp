/*
 * Exercises an in-memory table through its cursor: rows are appended, edited, deleted and walked,
 * and a field object reads or writes whichever row is current. Most cases share a fixture that
 * keeps pointers to its three fields, so one pointer yields different values as the cursor moves.
 * A change is opened by Append or Edit and ends with Post or Cancel. Notifications are logged as
 * strings, which lets one comparison check both their content and their order.
 */
#include "store/vell_buf_dataset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace motlin;

namespace {

// Records what views of a table are told.
struct EventLog final : TableObserver {
  std::vector<std::string> events;
  void rowsInserted(std::size_t pos, std::size_t n) override {
    events.push_back("ins " + std::to_string(pos) + " " + std::to_string(n));
  }
  void rowsRemoved(std::size_t pos, std::size_t n) override {
    events.push_back("del " + std::to_string(pos) + " " + std::to_string(n));
  }
  void tableReset() override { events.push_back("reset"); }
  void refreshSuspended() override { events.push_back("suspend"); }
  void refreshResumed() override { events.push_back("resume"); }
};

struct Table {
  TVellBufDataset ds{"t"};
  TVellField* id;
  TVellField* text;
  TVellField* twice;
  int calcRuns = 0;

  // The fields, the optional index and the calculation hook are all in place before Open.
  explicit Table(bool indexed = false) {
    id = &ds.addField({.name = "Id", .type = FieldType::Integer});
    text = &ds.addField({.name = "Text", .type = FieldType::String, .size = 8});
    twice =
        &ds.addField({.name = "Twice", .type = FieldType::LargeInt, .kind = FieldKind::Calculated});
    if (indexed) ds.setIndexField("Id");
    // The hook captures this, so a Table must stay at the address where it was built.
    ds.onCalcFields = [this](TVellBufDataset&) {
      ++calcRuns;
      // A row whose Id is null gets no value for Twice.
      if (!id->isNull()) twice->setInt64(id->asInt64() * 2);
    };
    ds.Open();
  }
  // Leaves the new row current, wherever the index placed it. An empty t skips the Text assignment
  // altogether.
  void add(int v, const std::string& t = {}) {
    ds.Append();
    id->setInt64(v);
    if (!t.empty()) text->setString(t);
    ds.Post();
  }
  // Reads each row through a scope that makes it active and then gives back the previous one, so
  // callers can still check the current row afterwards.
  std::vector<int> ids() {
    std::vector<int> out;
    for (std::size_t p = 0; p < ds.recordCount(); ++p) {
      ActiveRowScope row(ds, p);
      out.push_back(id->asInteger());
    }
    return out;
  }
};

} // namespace

TEST(Dataset, AppendKeepsInsertionOrderAndMakesNewRowCurrent) {
  Table t;
  for (int v : {3, 1, 2}) t.add(v);
  EXPECT_EQ(t.ids(), (std::vector<int>{3, 1, 2}));
  // Record numbers count from zero: the third row is 2.
  EXPECT_EQ(t.ds.recNo(), 2u);
  EXPECT_EQ(t.id->asInteger(), 2);
}

TEST(Dataset, IndexFieldKeepsRowsAscending) {
  Table t(true);
  for (int v : {5, 1, 9, 3}) t.add(v);
  EXPECT_EQ(t.ids(), (std::vector<int>{1, 3, 5, 9}));
  EXPECT_EQ(t.id->asInteger(), 3); // the posted row is current wherever it landed
}

TEST(Dataset, WalkingFirstToEof) {
  Table t;
  std::vector<int> seen;
  t.ds.First();
  // On an empty table First already stands at the end, so a loop of this form runs no body.
  EXPECT_TRUE(t.ds.eof());
  for (int v : {1, 2, 3}) t.add(v);
  for (t.ds.First(); !t.ds.eof(); t.ds.Next()) seen.push_back(t.id->asInteger());
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

TEST(Dataset, DeleteMovesToFollowingRowOrLast) {
  Table t;
  for (int v : {1, 2, 3}) t.add(v);
  t.ds.MoveTo(1);
  // Removes Id 2 from 1, 2, 3 and lands on 3. Deleting 3 leaves nothing after it, so the cursor
  // falls back to 1.
  t.ds.Delete();
  EXPECT_EQ(t.id->asInteger(), 3);
  t.ds.Delete();
  EXPECT_EQ(t.id->asInteger(), 1);
  t.ds.Delete();
  EXPECT_TRUE(t.ds.isEmpty());
  // With no row left a field reads as null, while another Delete is an error.
  EXPECT_TRUE(t.id->isNull());
  EXPECT_THROW(t.ds.Delete(), Error);
}

TEST(Dataset, BookmarksSurviveOtherDeletesAndKnowWhenTheirRowIsGone) {
  Table t;
  for (int v = 1; v <= 5; ++v) t.add(v);
  t.ds.MoveTo(3);
  // Taken at position 3, where Id is 4. The two deletes at the front shift that row to position 1,
  // so the bookmark has to follow the row and not its position.
  const Bookmark b4 = t.ds.GetBookmark();
  t.ds.First();
  const Bookmark b1 = t.ds.GetBookmark();
  t.ds.Delete();
  // The first Delete made Id 2 current, so this one removes that row.
  t.ds.Delete();
  ASSERT_TRUE(t.ds.BookmarkValid(b4));
  t.ds.GotoBookmark(b4);
  EXPECT_EQ(t.id->asInteger(), 4);
  EXPECT_FALSE(t.ds.BookmarkValid(b1));
  EXPECT_THROW(t.ds.GotoBookmark(b1), Error);
}

TEST(Dataset, RingGrowsAndWrapsWithoutLosingOrder) {
  Table t;
  // Appends at the end and deletes at the front across several growths of the ring.
  int next = 0;
  // Each round adds three rows and drops the oldest: 1500 added less 500 dropped leaves 1000, with
  // Ids 500 to 1499 in order.
  for (int round = 0; round < 500; ++round) {
    for (int k = 0; k < 3; ++k) t.add(next++);
    t.ds.First();
    t.ds.Delete();
  }
  const auto ids = t.ids();
  ASSERT_EQ(ids.size(), 1000u);
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], static_cast<int>(500 + i));
}

TEST(Dataset, FieldRangesAndReadOnly) {
  TVellBufDataset ds;
  auto& w = ds.addField({.name = "W", .type = FieldType::Word});
  auto& s = ds.addField({.name = "S", .type = FieldType::SmallInt});
  auto& ro = ds.addField({.name = "R", .type = FieldType::Integer, .readOnly = true});
  auto& txt = ds.addField({.name = "T", .type = FieldType::String, .size = 3});
  ds.Open();
  EXPECT_THROW(w.setInt64(1), Error); // not editing
  ds.Append();
  // One past either end of Word's range, 0 to 65535, is refused. A refused value does not end the
  // edit, so the valid ones below can still be set and posted.
  EXPECT_THROW(w.setInt64(65536), Error);
  EXPECT_THROW(w.setInt64(-1), Error);
  EXPECT_THROW(s.setInt64(40000), Error);
  // The row is being edited here, so it is the field's readOnly flag that refuses the value.
  EXPECT_THROW(ro.setInt64(1), Error);
  w.setInt64(65535);
  s.setInt64(-32768);
  // Text longer than the field's size of 3 is cut to "ABC" without an error, unlike a number out
  // of range.
  txt.setString("ABCDEF");
  ds.Post();
  EXPECT_EQ(w.asInt64(), 65535);
  EXPECT_EQ(s.asInt64(), -32768);
  EXPECT_EQ(txt.asString(), "ABC");
  EXPECT_TRUE(ro.isNull());
}

TEST(Dataset, CancelDropsTheNewRow) {
  Table t;
  t.add(1);
  t.ds.Append();
  t.id->setInt64(2);
  t.ds.Cancel();
  EXPECT_EQ(t.ids(), (std::vector<int>{1}));
}

TEST(Dataset, CalculatedFieldsComputedPerRowAndCached) {
  Table t;
  for (int v : {1, 2, 3}) t.add(v);
  // Drops the runs counted while the rows were added.
  t.calcRuns = 0;
  t.ds.MoveTo(1);
  EXPECT_EQ(t.twice->asInt64(), 4);
  EXPECT_EQ(t.twice->asInt64(), 4);
  EXPECT_EQ(t.calcRuns, 1);
  {
    // Row 2 holds Id 3, so its value is 6. A value cached for the current row must not show
    // through here.
    ActiveRowScope row(t.ds, 2);
    EXPECT_EQ(t.twice->asInt64(), 6);
  }
  EXPECT_EQ(t.twice->asInt64(), 4); // back on the current row
  // The cached 4 has to be discarded once Id changes: 10 gives 20.
  t.ds.Edit();
  t.id->setInt64(10);
  t.ds.Post();
  EXPECT_EQ(t.twice->asInt64(), 20);
}

TEST(Dataset, LookupFieldResolvesAgainstAnotherTable) {
  TVellBufDataset names;
  auto& key = names.addField({.name = "k", .type = FieldType::Word});
  auto& nm = names.addField({.name = "n", .type = FieldType::String, .size = 10});
  names.Open();
  names.Append();
  key.setInt64(7);
  nm.setString("seven");
  names.Post();

  TVellBufDataset rows;
  auto& code = rows.addField({.name = "code", .type = FieldType::Word});
  // The row's code is matched against k in names, and n of the matching row is the value. The
  // address of names is kept in the definition, and names is declared first so that it outlives
  // rows.
  auto& name = rows.addField({.name = "name",
                              .type = FieldType::String,
                              .size = 10,
                              .kind = FieldKind::Lookup,
                              .lookupDataset = &names,
                              .keyField = "code",
                              .lookupKeyField = "k",
                              .lookupResultField = "n"});
  rows.Open();
  // Code 7 has a match in names; 8 has none yet and so reads as null.
  for (int c : {7, 8}) {
    rows.Append();
    code.setInt64(c);
    rows.Post();
  }
  rows.First();
  EXPECT_EQ(name.asString(), "seven");
  rows.Next();
  EXPECT_EQ(name.asString(), "");
  EXPECT_TRUE(name.isNull());

  // The lookup follows its table as it changes: a key added (a second row of a key loses to the
  // first), a name edited, a row deleted, the table emptied.
  const auto namesNow = [&] {
    std::vector<std::string> out;
    for (rows.First(); !rows.eof(); rows.Next()) out.push_back(name.asString());
    return out;
  };
  for (const auto& [k, n] : {std::pair{8, "eight"}, std::pair{7, "again"}}) {
    names.Append();
    key.setInt64(k);
    nm.setString(n);
    names.Post();
  }
  EXPECT_EQ(namesNow(), (std::vector<std::string>{"seven", "eight"}));
  names.First();
  names.Edit();
  nm.setString("SEVEN");
  names.Post();
  EXPECT_EQ(namesNow(), (std::vector<std::string>{"SEVEN", "eight"}));
  // With the first row of key 7 gone, the later one, "again", takes its place.
  names.First();
  names.Delete();
  EXPECT_EQ(namesNow(), (std::vector<std::string>{"again", "eight"}));
  names.ClearData();
  EXPECT_EQ(namesNow(), (std::vector<std::string>{"", ""}));
}

TEST(Dataset, ObserversHearChangesAndNestedSuspension) {
  Table t;
  EventLog log;
  t.ds.addObserver(&log);
  // Two nested calls give a single suspend, and only the second EnableControls gives the resume.
  // Row changes are still reported in between.
  t.ds.DisableControls();
  t.ds.DisableControls();
  t.add(1);
  t.add(2);
  t.ds.First();
  t.ds.Delete();
  t.ds.EnableControls();
  t.ds.EnableControls();
  t.ds.ClearData();
  // First adds no event of its own, and ClearData is told as one reset without a removal per row.
  EXPECT_EQ(log.events, (std::vector<std::string>{"suspend", "ins 0 1", "ins 1 1", "del 0 1",
                                                  "resume", "reset"}));
  // The log is declared after the table and destroyed before it, so its pointer must be taken out
  // first.
  t.ds.removeObserver(&log);
}

TEST(Dataset, ControlsDisablerResumesWhenAnErrorLeaves) {
  Table t;
  try {
    // Its destructor runs as the exception leaves the block, which undoes the disabling.
    ControlsDisabler off(t.ds);
    throw Error("boom");
  } catch (const Error&) {
  }
  EXPECT_FALSE(t.ds.ControlsDisabled());
}
