/*
 * Turns the operator's and the clock discipline's commands into bytes on the line. The Cmd
 * functions only build command strings; SendCommand wraps one with BuildFrame and then writes it
 * in a single call, so a rejected command sends nothing. Multi-byte values go out low byte first.
 */
#include "capture/command_frames.h"

#include "store/errors.h"

namespace motlin {

namespace {

constexpr std::uint8_t kNodeCmd0 = 0xE1;

// Only the lowest `bytes` bytes of v are appended and higher ones are dropped; 0x1234 in 4 bytes
// becomes 34 12 00 00.
void putLE(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

} // namespace

std::vector<std::uint8_t> BuildFrame(std::span<const std::uint8_t> command) {
  // The finished frame (N + 3 bytes) must fit its one-byte length field.
  if (command.size() < 2 || command.size() > 252) throw Error("sendCommand: Invalid parameter");
  // The length counts only the data after CMD0 and CMD1, while the check byte covers everything
  // after 0xFE: E1 11 01 becomes FE 01 E1 11 01 F0.
  const auto len = static_cast<std::uint8_t>(command.size() - 2);
  std::vector<std::uint8_t> frame;
  frame.reserve(command.size() + 3);
  frame.push_back(0xFE);
  frame.push_back(len);
  std::uint8_t fcs = len;
  for (std::uint8_t b : command) {
    frame.push_back(b);
    fcs ^= b;
  }
  frame.push_back(fcs);
  return frame;
}

void SendCommand(std::span<const std::uint8_t> command, SerialWriter& serial) {
  const auto frame = BuildFrame(command);
  serial.write(frame);
}

void SendTickSize(std::uint32_t tickSize, SerialWriter& serial) {
  SendCommand(CmdTickSize(tickSize), serial);
}

void SendTimeAdjust(std::int64_t adjustNs, SerialWriter& serial) {
  SendCommand(CmdTimeAdjust(adjustNs), serial);
}

std::vector<std::uint8_t> CmdSetRole(NodeRole role) {
  return {kNodeCmd0, 0x10, static_cast<std::uint8_t>(role)};
}

std::vector<std::uint8_t> CmdMakeSink() {
  return {kNodeCmd0, 0x11, 0x01};
}

std::vector<std::uint8_t> CmdSetClock(std::uint64_t seconds, std::uint32_t nanoseconds) {
  std::vector<std::uint8_t> c{kNodeCmd0, 0x20};
  putLE(c, seconds, 6);
  putLE(c, nanoseconds, 4);
  return c;
}

std::vector<std::uint8_t> CmdTickSize(std::uint32_t tickSize) {
  std::vector<std::uint8_t> c{kNodeCmd0, 0x21};
  putLE(c, tickSize, 4);
  return c;
}

std::vector<std::uint8_t> CmdTimeAdjust(std::int64_t adjustNs) {
  std::vector<std::uint8_t> c{kNodeCmd0, 0x22};
  // The cast keeps a negative adjustment's two's complement, so -1 goes out as eight FF bytes.
  putLE(c, static_cast<std::uint64_t>(adjustNs), 8);
  return c;
}

std::vector<std::uint8_t> CmdMemoryDump(std::uint16_t address, std::uint8_t count) {
  return {kNodeCmd0, 0xFD, static_cast<std::uint8_t>(address & 0xFF),
          static_cast<std::uint8_t>(address >> 8), count};
}

std::vector<std::uint8_t> CmdResetCC2480() {
  return {kNodeCmd0, 0xFE};
}
std::vector<std::uint8_t> CmdResetMSP430() {
  return {kNodeCmd0, 0xFF};
}

} // namespace motlin
