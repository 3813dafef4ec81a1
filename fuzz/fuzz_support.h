#pragma once
// Shared set-up for the fuzz targets: the tables as the window has them.

#include "capture/packet_table.h"
#include "capture/process_packet.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace motlin::fuzz {

struct StepClock final : LocalClock {
  LocalTime t = 1734169745250;
  LocalTime now() const override { return t; }
};

struct NullSerial final : SerialWriter {
  std::size_t bytes = 0;
  void write(std::span<const std::uint8_t> b) override { bytes += b.size(); }
};

struct Tables {
  ModuleState state;
  ClockDisciplineState discipline;
  StepClock clock;
  NullSerial serial;
  TVellBufDataset commands{"bdsCommands"};
  TVellBufDataset packets{"bdsPackets"};
  ReceiveContext ctx{state, discipline, clock, &serial};
  Tables() {
    state.reset(clock.t);
    SetupCommandTable(commands);
    SetupPacketTable(packets, commands, state);
    commands.Open();
    packets.Open();
    FillMDSCommands(commands);
  }
  // One set of tables serves every input of a run; this puts it back to a fresh start.
  void restart() {
    packets.afterPost = nullptr;
    packets.ClearData();
    state.reset(1734169745250);
    clock.t = 1734169745250;
  }
  static Tables& shared() {
    static Tables t;
    t.restart();
    return t;
  }
  // Put back at the end of each input too, so that the rows, hash maps and hooks an input made are
  // freed within its own run: libFuzzer runs an input that ends with more allocations than frees
  // once more to look for a leak, and held over they would cost each new-coverage input that.
  template <class T> struct RestartAtEnd {
    T& tables;
    ~RestartAtEnd() { tables.restart(); }
  };
  // Reads every field of every row as a view would.
  std::size_t touchAll() {
    std::size_t n = 0;
    for (std::size_t p = 0; p < packets.recordCount(); ++p) {
      ActiveRowScope row(packets, p);
      for (std::size_t f = 0; f < packets.fieldCount(); ++f)
        n += packets.field(f).displayText().size();
    }
    return n;
  }
};

} // namespace motlin::fuzz
