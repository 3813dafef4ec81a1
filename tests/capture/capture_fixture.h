#pragma once
// The packet and command tables as the window sets them up, fed through the receive path with a
// clock the test controls.

#include "capture/packet_table.h"
#include "capture/process_packet.h"
#include "test_support.h"

#include <string>
#include <vector>

namespace motlin::test {

struct CaptureFixture {
  ModuleState state;
  ClockDisciplineState discipline;
  FakeClock clock;
  RecordingSerial serial;
  TVellBufDataset commands{"bdsCommands"};
  TVellBufDataset packets{"bdsPackets"};
  ReceiveContext ctx{state, discipline, clock, &serial};

  CaptureFixture() {
    clock.t = 1734169745250; // 14-12-24 09:49:05.250
    state.reset(clock.t);
    SetupCommandTable(commands);
    SetupPacketTable(packets, commands, state);
    commands.Open();
    packets.Open();
    FillMDSCommands(commands);
  }

  void feed(const std::string& bytes, bool keepPosition = false) {
    state.strRxBuf += bytes;
    ProcessPacket(state.strRxBuf, packets, keepPosition, ctx);
  }

  std::string field(const char* name) { return packets.fieldByName(name).displayText(); }

  // Id, command word and payload hex of every row, for comparing whole tables.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    for (std::size_t p = 0; p < packets.recordCount(); ++p) {
      ActiveRowScope row(packets, p);
      out.push_back(field("Id") + " " + field("cmdHex") + " " + field("DataHex"));
    }
    return out;
  }
};

} // namespace motlin::test
