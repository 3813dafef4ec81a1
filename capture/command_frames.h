#pragma once
// Frames sent to the node: 0xFE, LEN, CMD0, CMD1, data, XOR check byte.

#include "capture/serial_writer.h"

#include <cstdint>
#include <span>
#include <vector>

namespace motlin {

// Wraps a command (CMD0, CMD1, data...) in a frame. Raises "sendCommand: Invalid parameter" when
// the command is shorter than 2 bytes or too long for the one-byte length.
[[nodiscard]] std::vector<std::uint8_t> BuildFrame(std::span<const std::uint8_t> command);

void SendCommand(std::span<const std::uint8_t> command, SerialWriter& serial);
void SendTickSize(std::uint32_t tickSize, SerialWriter& serial);
void SendTimeAdjust(std::int64_t adjustNs, SerialWriter& serial);

enum class NodeRole : std::uint8_t { Coordinator = 0, Router = 1, EndDevice = 2 };

// The operator's commands, as command byte strings for SendCommand.
[[nodiscard]] std::vector<std::uint8_t> CmdSetRole(NodeRole role);
[[nodiscard]] std::vector<std::uint8_t> CmdMakeSink();
[[nodiscard]] std::vector<std::uint8_t> CmdSetClock(std::uint64_t seconds,
                                                    std::uint32_t nanoseconds);
[[nodiscard]] std::vector<std::uint8_t> CmdTickSize(std::uint32_t tickSize);
[[nodiscard]] std::vector<std::uint8_t> CmdTimeAdjust(std::int64_t adjustNs);
[[nodiscard]] std::vector<std::uint8_t> CmdMemoryDump(std::uint16_t address, std::uint8_t count);
[[nodiscard]] std::vector<std::uint8_t> CmdResetCC2480();
[[nodiscard]] std::vector<std::uint8_t> CmdResetMSP430();

} // namespace motlin
