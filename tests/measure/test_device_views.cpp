// The device lists and what posted packet rows, rebuilds, "Roll output", New and Clean do to the
// measurement tables.

#include "measure_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <stdexcept>

using namespace motlin;
using namespace motlin::test;

namespace {

// Checks how packet rows flow into the measurement tables. Frames fed to a MeasureFixture become
// packet rows, whose after-post hook extends both device lists and appends a row to a table when
// its list has that device chosen. Choosing a device later rebuilds the table from the packet
// rows, so a device must have been fed before it can be selected. Ids follow the order of packet
// rows while positions count from 0, so after uninterrupted feeding of one device position 1 holds
// Id 2. The Suspensions observer counts how often a table stops and resumes its views, which shows
// whether work was done in one batch or row by row.
struct Suspensions final : TableObserver {
  int suspended = 0, resumed = 0;
  void refreshSuspended() override { ++suspended; }
  void refreshResumed() override { ++resumed; }
};

constexpr std::uint64_t kA = 0xA1, kB = 0xB2, kC = 0xC3;

// The length selects how much of the report is sent: 76 bytes is the long form with the timing
// block, 44 ends right after the three readings (8 + 3 * 12), and 40 cuts off the last four bytes
// of the third reading.
std::string report(std::uint64_t device, std::size_t length = 76,
                   Carrier carrier = Carrier::Local) {
  ReportSpec r;
  r.device = device;
  return carrierFrame(carrier, reportBytes(r, length));
}

// Devices must be listed whichever carrier brings them and even when the report is cut short,
// while ordinary text frames add nothing.
TEST(DeviceLists, EveryReportingDeviceOnceInOrderOfFirstSight) {
  MeasureFixture f;
  EXPECT_EQ(f.sensorList.items(), std::vector<std::string>{""});
  EXPECT_EQ(f.sensorList.itemIndex(), 0);
  EXPECT_EQ(f.sensorList.currentText(), "");
  std::vector<std::string> appended;
  // Appended positions start at 1 because the empty item holds 0. The callback must stay silent
  // for devices heard again, so five reports from three devices give three calls.
  f.ptpList.onItemAppended = [&](std::size_t i, const std::string& s) {
    appended.push_back(std::to_string(i) + ":" + s);
  };
  f.feed(report(kB, 40) + frame(0xE102, "hello") + report(kA, 44, Carrier::Receive) + report(kB) +
         report(kC, 76, Carrier::SendData) + report(kA));
  const std::vector<std::string> expected{"", deviceHex(kB), deviceHex(kA), deviceHex(kC)};
  EXPECT_EQ(f.sensorList.items(), expected);
  EXPECT_EQ(f.ptpList.items(), expected);
  EXPECT_EQ(appended, (std::vector<std::string>{"1:" + deviceHex(kB), "2:" + deviceHex(kA),
                                                "3:" + deviceHex(kC)}));
  // The empty item chooses nothing: no rows.
  EXPECT_EQ(f.sensors.recordCount(), 0u);
  EXPECT_EQ(f.ptp.recordCount(), 0u);
}

// Rebuilding one page scans the packet rows and lists their devices again, but must leave the
// other page's list alone until that page is rebuilt too.
TEST(DeviceLists, ARebuildExtendsOnlyItsOwnList) {
  MeasureFixture f;
  f.feed(report(kA) + report(kB, 40));
  // Lists that lost their items while the packet rows stayed.
  f.sensorList.reset();
  f.ptpList.reset();
  CopyPacketsToGraphSensors(f.packets, f.sensors, f.sensorList);
  const std::vector<std::string> both{"", deviceHex(kA), deviceHex(kB)};
  EXPECT_EQ(f.sensorList.items(), both);
  EXPECT_EQ(f.ptpList.items(), std::vector<std::string>{""});
  CopyPacketsToGraphPTP(f.packets, f.ptp, f.ptpList);
  EXPECT_EQ(f.ptpList.items(), both);
  EXPECT_EQ(f.sensors.recordCount(), 0u); // the empty items are chosen
  EXPECT_EQ(f.ptp.recordCount(), 0u);
}

TEST(Rebuild, LateChoiceGivesTheSameRowsAsChoosingFirst) {
  MeasureFixture early, late;
  // One report has to arrive before the choice, since select fails for a device that is not
  // listed. The late fixture gets the same report first, so Ids match row for row.
  early.feed(report(kA, 44));
  early.chooseSensors(deviceHex(kA));
  early.choosePTP(deviceHex(kA));
  std::string traffic;
  // Every third report is from kB: 600 of 1800, leaving 1200 for kA, or 1201 with the first one.
  // Every fifth is the 44-byte form without a timing block, and the carriers alternate, so both
  // tables see mixed input.
  for (int i = 0; i < 1800; ++i)
    traffic += report(i % 3 == 0 ? kB : kA, i % 5 == 0 ? 44 : 76,
                      static_cast<Carrier>(i % 2 ? Carrier::Receive : Carrier::SendData));
  early.feed(traffic);
  late.feed(report(kA, 44) + traffic);
  late.chooseSensors(deviceHex(kA));
  late.choosePTP(deviceHex(kA));
  EXPECT_EQ(MeasureFixture::ids(late.sensors), MeasureFixture::ids(early.sensors));
  EXPECT_EQ(MeasureFixture::ids(late.ptp), MeasureFixture::ids(early.ptp));
  // kA sent 1201 reports, so the table has reached its capacity of 1000 rows. Both routes must
  // have dropped the same oldest rows for the Ids above to agree.
  EXPECT_EQ(late.sensors.recordCount(), 1000u);
  // After a rebuild the last row appended is current.
  EXPECT_EQ(MeasureFixture::currentId(late.sensors), MeasureFixture::ids(late.sensors).back());

  // Choosing another device replaces the rows; the empty item leaves the table empty.
  late.chooseSensors(deviceHex(kB));
  EXPECT_EQ(late.sensors.recordCount(), 600u);
  EXPECT_EQ(late.sensors.fieldByName("DeviceHex").asString(), deviceHex(kB));
  late.chooseSensors("");
  EXPECT_EQ(late.sensors.recordCount(), 0u);
}

// A rebuild walks the packet table and therefore moves its current row; the user's position must
// come back. Views are suspended once around the whole batch, not once for each of the five rows
// appended.
TEST(Rebuild, KeepsThePacketRowAndSuspendsViewsOnce) {
  MeasureFixture f;
  for (int i = 0; i < 10; ++i) f.feed(report(i % 2 ? kA : kB));
  f.packets.MoveTo(3);
  Suspensions packetViews, sensorViews;
  f.packets.addObserver(&packetViews);
  f.sensors.addObserver(&sensorViews);
  f.chooseSensors(deviceHex(kA));
  EXPECT_EQ(f.packets.recNo(), 3u);
  EXPECT_EQ(packetViews.suspended, 1);
  EXPECT_EQ(packetViews.resumed, 1);
  EXPECT_EQ(sensorViews.suspended, 1);
  EXPECT_EQ(sensorViews.resumed, 1);
  EXPECT_EQ(f.sensors.recordCount(), 5u);
}

// An exception in the middle of a rebuild must not leave views disabled, the packet table on
// another row, or the measurement table in the middle of an insert.
TEST(Rebuild, AFailingAppendStillRestoresPositionAndViews) {
  MeasureFixture f;
  for (int i = 0; i < 10; ++i) f.feed(report(kA));
  f.packets.MoveTo(6);
  int posts = 0;
  f.sensors.afterPost = [&](TVellBufDataset&) {
    if (++posts == 4) throw Error("disk on fire");
  };
  // The copied hook still refers to the same posts variable, so both tables share one counter. It
  // has to go back to 0 before the second rebuild, or the fourth post would never be reached
  // there.
  f.ptp.afterPost = f.sensors.afterPost;
  Suspensions packetViews, sensorViews;
  f.packets.addObserver(&packetViews);
  f.sensors.addObserver(&sensorViews);
  // Only the choice changes here; chooseSensors would rebuild at once and throw outside the
  // EXPECT_THROW.
  f.sensorList.setItemIndex(1);
  EXPECT_THROW(CopyPacketsToGraphSensors(f.packets, f.sensors, f.sensorList), Error);
  EXPECT_EQ(f.packets.recNo(), 6u);
  EXPECT_FALSE(f.packets.ControlsDisabled());
  EXPECT_FALSE(f.sensors.ControlsDisabled());
  EXPECT_EQ(packetViews.resumed, 1);
  EXPECT_EQ(sensorViews.resumed, 1);
  EXPECT_EQ(f.sensors.state(), DatasetState::Browse);

  posts = 0;
  f.ptpList.setItemIndex(1);
  f.packets.MoveTo(2);
  EXPECT_THROW(CopyPacketsToGraphPTP(f.packets, f.ptp, f.ptpList), Error);
  EXPECT_EQ(f.packets.recNo(), 2u);
  EXPECT_FALSE(f.ptp.ControlsDisabled());
}

TEST(RollOutput, OnFollowsTheNewestRowOffStaysPut) {
  MeasureFixture f;
  f.feed(report(kA));
  f.chooseSensors(deviceHex(kA));
  f.choosePTP(deviceHex(kA));
  for (int i = 0; i < 4; ++i) f.feed(report(kA));
  // On: the newest row is current.
  EXPECT_EQ(MeasureFixture::currentId(f.sensors), 5);
  EXPECT_EQ(MeasureFixture::currentId(f.ptp), 5);

  // The switch belongs to the sensors page alone. The timing page gets the same two reports and
  // still moves to its newest row, Id 7.
  f.views.cbRollSensorList = false;
  f.sensors.MoveTo(1);
  f.ptp.MoveTo(1);
  f.feed(report(kA) + report(kA));
  EXPECT_EQ(MeasureFixture::currentId(f.sensors), 2); // stays where the user was
  EXPECT_EQ(MeasureFixture::currentId(f.ptp), 7);     // its page still rolls
  EXPECT_EQ(f.sensors.recordCount(), 7u);
}

// With rolling off the table returns to the remembered row after an append. When that append
// pushed the remembered row out of a full table, the next older surviving row takes its place.
TEST(RollOutput, RememberedOldestRowRemovedByCapacityMovesToTheNextRow) {
  MeasureFixture f;
  f.feed(report(kA));
  f.chooseSensors(deviceHex(kA));
  std::string burst;
  // Together with the report fed before the choice this makes exactly 1000 rows, so the next
  // append is the first to remove one.
  for (int i = 0; i < 999; ++i) burst += report(kA, 44);
  f.feed(burst);
  ASSERT_EQ(f.sensors.recordCount(), 1000u);
  f.views.cbRollSensorList = false;
  f.sensors.First(); // the oldest row, Id 1
  f.feed(report(kA, 44));
  EXPECT_EQ(f.sensors.recordCount(), 1000u);
  EXPECT_EQ(MeasureFixture::currentId(f.sensors), 2);
  // The table now holds Ids 2 to 1001, so position 500 is Id 502. The next append removes Id 2 and
  // shifts that row to position 499: the row must be remembered by what it is, not by its
  // position.
  f.sensors.MoveTo(500);
  const std::int64_t here = MeasureFixture::currentId(f.sensors);
  f.feed(report(kA, 44));
  EXPECT_EQ(MeasureFixture::currentId(f.sensors), here);
}

// The hook's exception passes up through the receive path to feed, yet the way back to the
// remembered row and the resuming of views must still happen on both tables.
TEST(RollOutput, AFailingAppendGoesBackToTheRememberedRow) {
  MeasureFixture f;
  for (int i = 0; i < 3; ++i) f.feed(report(kA));
  f.chooseSensors(deviceHex(kA));
  f.views.cbRollSensorList = false;
  f.sensors.MoveTo(1);
  f.sensors.afterPost = [](TVellBufDataset&) { throw Error("no"); };
  EXPECT_THROW(f.feed(report(kA)), Error);
  EXPECT_EQ(MeasureFixture::currentId(f.sensors), 2);
  EXPECT_FALSE(f.sensors.ControlsDisabled());
  EXPECT_FALSE(f.packets.ControlsDisabled());
}

TEST(RollOutput, EachAppendSuspendsTheTablesViews) {
  MeasureFixture f;
  f.feed(report(kA));
  f.chooseSensors(deviceHex(kA));
  Suspensions views;
  f.sensors.addObserver(&views);
  // Three reports in a single feed, two of them from the chosen device. Unlike a rebuild, live
  // appends suspend once per row, and a report from another device must not disturb the table at
  // all.
  f.feed(report(kA) + report(kB) + report(kA));
  EXPECT_EQ(views.suspended, 2); // only for the chosen device's rows
  EXPECT_EQ(views.resumed, 2);
}

TEST(GridKeys, HomeAndEnd) {
  MeasureFixture f;
  for (int i = 0; i < 5; ++i) f.feed(report(kA));
  f.chooseSensors(deviceHex(kA));
  f.sensors.MoveTo(2);
  MeasureGridEnd(f.sensors);
  EXPECT_EQ(MeasureFixture::currentId(f.sensors), 5);
  MeasureGridHome(f.sensors);
  EXPECT_EQ(MeasureFixture::currentId(f.sensors), 1);
  // No device was chosen for this page, so its table has no rows although the packets carry timing
  // blocks.
  MeasureGridHome(f.ptp); // empty: nothing to move to
}

TEST(NewAndClean, NewResetsListsAndEmptiesTables) {
  MeasureFixture f;
  f.feed(report(kA) + report(kB));
  f.chooseSensors(deviceHex(kB));
  f.choosePTP(deviceHex(kA));
  int replaced = 0;
  // Only the sensor list is watched. Clearing must announce the replaced items once, not item by
  // item.
  f.sensorList.onItemsReplaced = [&] { ++replaced; };
  ClearMeasureViews(f.views);
  for (const DeviceList* l : {&f.sensorList, &f.ptpList}) {
    EXPECT_EQ(l->items(), std::vector<std::string>{""});
    EXPECT_EQ(l->itemIndex(), 0);
  }
  EXPECT_EQ(replaced, 1);
  EXPECT_EQ(f.sensors.recordCount(), 0u);
  EXPECT_EQ(f.ptp.recordCount(), 0u);
  EXPECT_FALSE(f.sensors.ControlsDisabled());
}

TEST(NewAndClean, CleanKeepsListsAndChoicesSoNewReportsFillTheTablesAgain) {
  MeasureFixture f;
  f.feed(report(kA) + report(kB) + report(kC));
  f.chooseSensors(deviceHex(kB));
  f.choosePTP(deviceHex(kC));
  // The snapshot has to be taken before ClearMeasureViews, which resets the lists and the choices.
  // Restoring brings back items and selection but no rows, so the tables fill only from reports
  // that arrive afterwards.
  const DeviceListsSnapshot saved = SaveDeviceLists(f.views);
  ClearMeasureViews(f.views);
  f.packets.ClearData();
  RestoreDeviceLists(f.views, saved);
  EXPECT_EQ(f.sensorList.items(),
            (std::vector<std::string>{"", deviceHex(kA), deviceHex(kB), deviceHex(kC)}));
  EXPECT_EQ(f.sensorList.currentText(), deviceHex(kB));
  EXPECT_EQ(f.ptpList.currentText(), deviceHex(kC));
  f.feed(report(kB) + report(kC));
  EXPECT_EQ(f.sensors.recordCount(), 1u);
  EXPECT_EQ(f.ptp.recordCount(), 1u);
}

TEST(NewAndClean, LoadedCaptureListsEveryDeviceAndBuildsNoRows) {
  // Rows posted as the capture loader posts them, after New: the empty items stay chosen.
  MeasureFixture source;
  source.feed(report(kA, 44) + report(kB, 40) + frame(0x6600, "\x00\x01"));
  MemoryStream stream;
  source.packets.AppendToStream(stream);
  MeasureFixture f;
  ClearMeasureViews(f.views);
  // No rebuild is called after loading: the lists fill because the loaded rows run through the
  // packet table's after-post hook. The third row is no sensor report, so it counts as a packet
  // but lists no device.
  f.packets.LoadFromStreamAt(stream);
  EXPECT_EQ(f.packets.recordCount(), 3u);
  EXPECT_EQ(f.sensorList.items(), (std::vector<std::string>{"", deviceHex(kA), deviceHex(kB)}));
  EXPECT_EQ(f.ptpList.items(), f.sensorList.items());
  EXPECT_EQ(f.sensorList.itemIndex(), 0);
  EXPECT_EQ(f.sensors.recordCount(), 0u);
  EXPECT_EQ(f.ptp.recordCount(), 0u);
}

// Membership through the hash index, across its growth, after reset and assign (where a repeated
// item keeps its first position).
TEST(DeviceListIndex, FindsEveryItemAndNothingElse) {
  DeviceList list;
  for (int i = 0; i < 5000; ++i) list.append(deviceHex(static_cast<std::uint64_t>(i) * 7919));
  for (int i = 0; i < 5000; ++i) {
    // The position is i + 1 because the empty item comes first. The neighbouring value is never a
    // multiple of 7919, so it cannot be in the list.
    ASSERT_EQ(list.indexOf(deviceHex(static_cast<std::uint64_t>(i) * 7919)), i + 1);
    ASSERT_FALSE(list.contains(deviceHex(static_cast<std::uint64_t>(i) * 7919 + 1)));
  }
  EXPECT_EQ(list.indexOf(""), 0);
  // assign takes the given items as they are, so the empty item sits at 3 here instead of 0. The
  // second X must not overwrite the first position in the index.
  list.assign({"X", "Y", "X", ""});
  EXPECT_EQ(list.indexOf("X"), 0);
  EXPECT_EQ(list.indexOf(""), 3);
  EXPECT_FALSE(list.contains(deviceHex(0)));
  list.reset();
  EXPECT_EQ(list.count(), 1u);
  EXPECT_FALSE(list.contains("X"));
  EXPECT_TRUE(list.contains(""));
}

// A capture whose Ids run against the file order: rows end in Id order and the lists follow
// that order too; a chosen device stays chosen where it is still listed.
TEST(NewAndClean, ListsFollowTheLoadedTableInIdOrder) {
  MeasureFixture source;
  source.feed(report(kA) + report(kB) + report(kC));
  // Ids 3, 2, 1 in file order.
  for (std::size_t p = 0; p < 3; ++p) {
    source.packets.MoveTo(p);
    source.packets.Edit();
    // The Id field is read-only in normal use and has to be unlocked before it can be renumbered.
    source.packets.fieldByName("Id").setReadOnly(false);
    // Position 0 gets Id 3, position 1 keeps 2 and position 2 gets 1. Sorted by Id the devices
    // then read kC, kB, kA, the reverse of the order they were sent in.
    source.packets.fieldByName("Id").setInt64(static_cast<std::int64_t>(3 - p));
    source.packets.Post();
  }
  MemoryStream stream;
  source.packets.AppendToStream(stream);
  MeasureFixture f;
  f.feed(report(kB));
  // kB is at index 1 now and at index 2 after the rebuild, so the choice has to be carried over by
  // device, not by index.
  f.chooseSensors(deviceHex(kB));
  f.packets.LoadFromStreamAt(stream);
  RebuildDeviceLists(f.packets, f.views);
  const std::vector<std::string> inIdOrder = {"", deviceHex(kC), deviceHex(kB), deviceHex(kA)};
  EXPECT_EQ(f.sensorList.items(), inIdOrder);
  EXPECT_EQ(f.ptpList.items(), inIdOrder);
  EXPECT_EQ(f.sensorList.currentText(), deviceHex(kB));
  EXPECT_EQ(f.ptpList.itemIndex(), 0);
  EXPECT_EQ(f.sensorList.indexOf(deviceHex(kA)), 3);
  EXPECT_EQ(f.sensorList.indexOf("0000000000000000"), -1);
}

} // namespace

// The window's lists are bounded: a full list drops a tenth of itself, least recently heard
// first, never the selected device, keeps the order of first sight and counts what it left out.
TEST(DeviceLists, BoundedListDropsTheLeastRecentlyHeard) {
  DeviceList list;
  list.setLimit(100);
  int replaced = 0;
  list.onItemsReplaced = [&] { ++replaced; };
  const auto name = [](const char* prefix, int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s%03d", prefix, i);
    return std::string(buf);
  };
  for (int i = 0; i < 100; ++i) list.hear(name("d", i));
  // The limit of 100 counts devices only; the empty item comes on top.
  EXPECT_EQ(list.count(), 101u);
  // d005 is chosen but not heard again, so by age alone it would be the first to go.
  list.setItemIndex(list.indexOf("d005"));
  for (int i = 0; i < 5; ++i) list.hear(name("d", i)); // heard again: recent
  list.hear("d050");                                   // listed: nothing dropped
  EXPECT_EQ(replaced, 0);
  // The list is full, so a tenth, 10 devices, must go. d000 to d004 were heard again and d005 is
  // selected, which leaves d006 to d015 as the oldest. The count becomes 101 - 10 + 1 = 92, and
  // the whole drop is announced by one replacement.
  list.hear("n000");
  EXPECT_EQ(replaced, 1);
  EXPECT_EQ(list.leftOut(), 10u);
  EXPECT_EQ(list.count(), 92u);
  for (int i = 0; i <= 5; ++i) EXPECT_TRUE(list.contains(name("d", i))) << i;
  for (int i = 6; i <= 15; ++i) EXPECT_FALSE(list.contains(name("d", i))) << i;
  EXPECT_TRUE(list.contains("d016"));
  EXPECT_EQ(list.currentText(), "d005");
  EXPECT_EQ(list.items()[0], "");
  // Hearing a device again changes its age but not its place: d000 to d004 still stand at 1 to 5,
  // and d016 moves up right behind d005.
  EXPECT_EQ(list.items()[6], "d005");
  EXPECT_EQ(list.items()[7], "d016");
  EXPECT_EQ(list.items().back(), "n000");

  // A flood of new devices: never more than the limit, the selection kept.
  for (int i = 0; i < 20000; ++i) {
    list.hear(name("f", i));
    ASSERT_LE(list.count(), 101u);
  }
  // The selection survives repeated drops although d005 has not been heard since the start.
  EXPECT_EQ(list.currentText(), "d005");
  // Every device ever heard, less those listed.
  EXPECT_EQ(list.leftOut(), 20101u - (list.count() - 1));
  EXPECT_TRUE(list.contains("f19999"));

  // Whole lists handed in (Open, Clean) are bounded too, keeping their newest items.
  std::vector<std::string> many{""};
  for (int i = 0; i < 250; ++i) many.push_back(name("m", i));
  // Of 250 devices the last 100, m150 to m249, stay with the empty item. The left-out count starts
  // afresh with the new list: 150, without the drops of the flood before.
  list.assign(many);
  EXPECT_EQ(list.count(), 101u);
  EXPECT_EQ(list.leftOut(), 150u);
  EXPECT_TRUE(list.contains("m249"));
  EXPECT_FALSE(list.contains("m149"));
  // Without a limit (the command-line tools) every device stays.
  DeviceList all;
  for (int i = 0; i < 20000; ++i) all.hear(name("a", i));
  EXPECT_EQ(all.count(), 20001u);
  EXPECT_EQ(all.leftOut(), 0u);
}
