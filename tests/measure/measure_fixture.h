#pragma once
// A capture as the window holds it: command names, the packet table fed through the receive path
// with a clock the test sets, both measurement tables and both device lists, wired through the
// packet table's after-post hook. Plus builders for sensor reports in each carrier.

#include "capture/packet_table.h"
#include "capture/process_packet.h"
#include "measure/device_views.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace motlin::test {

struct Reading {
  std::uint16_t raw;
  std::uint64_t seconds;
  std::uint32_t nanos;
};

// The fields of a sensor report; the long form adds the PTP timing block.
struct ReportSpec {
  std::uint64_t device = 0x00124B0001020304;
  Reading temp{700, 100, 250000000};
  Reading volt{1023, 101, 0};
  Reading lum{512, 102, 999999999};
  std::uint16_t master = 0x796F;
  std::uint64_t delay = 1500;
  std::int64_t adjust = -1500;
  std::uint64_t adjustSeconds = 200;
  std::uint32_t adjustNanos = 5;
  std::uint32_t tick = 1000;
};

// The report's first `length` bytes (zeros past the 76 it defines).
inline std::string reportBytes(const ReportSpec& r, std::size_t length) {
  std::string s = le(r.device, 8);
  for (const Reading& x : {r.temp, r.volt, r.lum})
    s += le(x.raw, 2) + le(x.seconds, 6) + le(x.nanos, 4);
  s += le(r.master, 2) + le(r.delay, 8) + le(static_cast<std::uint64_t>(r.adjust), 8) +
       le(r.adjustSeconds, 6) + le(r.adjustNanos, 4) + le(r.tick, 4);
  s.resize(length, '\0');
  return s;
}

enum class Carrier : std::uint16_t { Local = 0xE101, SendData = 0x2603, Receive = 0x4687 };

inline const char* carrierName(Carrier c) {
  switch (c) {
  case Carrier::Local:
    return "Local";
  case Carrier::SendData:
    return "SendData";
  case Carrier::Receive:
    return "Receive";
  }
  return "?";
}

// A frame carrying `report` with application command `app`; for the CC2480 carriers the length
// byte (0x2603) or word (0x4687) says `declared` (default: the report's size).
inline std::string carrierFrame(Carrier c, const std::string& report, std::uint16_t app = 2,
                                int declared = -1) {
  const auto len = static_cast<std::uint64_t>(declared < 0 ? report.size() : declared);
  switch (c) {
  case Carrier::Local:
    return frame(0xE101, report);
  case Carrier::SendData: // dst, command, handle, options, radius, length
    return frame(0x2603,
                 le(0x0000, 2) + le(app, 2) + le(1, 1) + le(0, 1) + le(7, 1) + le(len, 1) + report);
  case Carrier::Receive: // src, command, length
    return frame(0x4687, le(0x796F, 2) + le(app, 2) + le(len, 2) + report);
  }
  return {};
}

struct MeasureFixture {
  ModuleState state;
  ClockDisciplineState discipline;
  FakeClock clock;
  TVellBufDataset commands{"bdsCommands"};
  TVellBufDataset packets{"bdsPackets"};
  TVellBufDataset sensors{"bdsSensors"};
  TVellBufDataset ptp{"bdsPTPTiming"};
  DeviceList sensorList;
  DeviceList ptpList;
  MeasureViews views{sensors, ptp, sensorList, ptpList};
  ReceiveContext ctx{state, discipline, clock, nullptr};

  MeasureFixture() {
    clock.t = 1734169745250; // 14-12-24 09:49:05.250
    state.reset(clock.t);
    SetupCommandTable(commands);
    SetupPacketTable(packets, commands, state);
    SetupSensorsTable(sensors, state.TodayUnix);
    SetupPTPTimingTable(ptp, state.TodayUnix);
    commands.Open();
    packets.Open();
    sensors.Open();
    ptp.Open();
    FillMDSCommands(commands);
    AttachMeasureViews(packets, views);
  }

  void feed(const std::string& bytes) {
    state.strRxBuf += bytes;
    ProcessPacket(state.strRxBuf, packets, false, ctx);
  }

  // Chooses a device on a page the way the user does: select it, then rebuild.
  void chooseSensors(const std::string& device) {
    select(sensorList, device);
    CopyPacketsToGraphSensors(packets, sensors, sensorList);
  }
  void choosePTP(const std::string& device) {
    select(ptpList, device);
    CopyPacketsToGraphPTP(packets, ptp, ptpList);
  }
  static void select(DeviceList& list, const std::string& item) {
    for (std::size_t i = 0; i < list.count(); ++i)
      if (list.items()[i] == item) return list.setItemIndex(static_cast<int>(i));
    FAIL() << item << " is not listed";
  }

  static std::vector<std::int64_t> ids(const TVellBufDataset& t) {
    std::vector<std::int64_t> out;
    const TVellField& id = t.fieldByName("Id");
    for (std::size_t p = 0; p < t.recordCount(); ++p) {
      ActiveRowScope row(t, p);
      out.push_back(id.asInt64());
    }
    return out;
  }
  static std::int64_t currentId(const TVellBufDataset& t) { return t.fieldByName("Id").asInt64(); }
};

inline std::string deviceHex(std::uint64_t d) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(d));
  return buf;
}

} // namespace motlin::test
