/*
 * Turns values into the bytes the simulated gateway sends. The payload builders append fields in
 * wire order with putLE and putStamp, and the frame builders pass a finished payload to buildFrame
 * together with a command word. Heartbeat, sensor and PTP payloads come back as bare bytes, so a
 * caller has to wrap them with receiveData or localSensorReport to get a frame. No state is kept
 * between calls.
 */
#include "messages.h"

#include <algorithm>

namespace motlin::nodesim {

Bytes resetIndication(ResetReason reason) {
  // Reason, transport revision, product id, software release major.minor, hardware revision.
  const Bytes payload{static_cast<std::uint8_t>(reason), 2, 0, 1, 4, 1};
  return buildFrame(cmd::kResetIndication, payload);
}

Bytes deviceInit(std::uint8_t cause) {
  const Bytes payload{cause};
  return buildFrame(cmd::kDeviceInit, payload);
}

Bytes timeReport(std::int64_t nodeNs, std::uint32_t tickSize) {
  Bytes payload;
  putStamp(payload, stampOf(nodeNs));
  putLE(payload, tickSize, 4);
  return buildFrame(cmd::kTimeReport, payload);
}

Bytes textOutput(std::string_view text) {
  const std::size_t n = std::min(text.size(), kMaxPayload);
  const Bytes payload(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
  return buildFrame(cmd::kTextOutput, payload);
}

Bytes localSensorReport(const Bytes& report) {
  return buildFrame(cmd::kLocalSensorReport, report);
}

Bytes receiveData(std::uint16_t source, std::uint16_t appCommand, const Bytes& payload) {
  Bytes data;
  // The 6 extra bytes are the three 16-bit fields ahead of the payload. They count towards
  // kMaxPayload, so a payload of 78 bytes still fits; the 76-byte sensor report makes 82.
  data.reserve(payload.size() + 6);
  putLE(data, source, 2);
  putLE(data, appCommand, 2);
  putLE(data, payload.size(), 2);
  data.insert(data.end(), payload.begin(), payload.end());
  return buildFrame(cmd::kReceiveData, data);
}

Bytes memoryDump(std::uint16_t address, std::uint8_t count) {
  constexpr std::uint8_t kMaxCount = 64;
  const std::uint32_t wanted = std::min(count, kMaxCount);
  // Stops at the end of the 16-bit address space instead of wrapping to 0. Address 0xFFF0 with
  // count 32 gives 16 bytes and status 0x40; count 100 at address 0 gives 64 bytes, also with
  // 0x40, and count 0 gives the status alone.
  const std::uint32_t available = std::min<std::uint32_t>(wanted, 0x10000u - address);
  const bool complete = count >= 1 && count <= kMaxCount && available == count;
  Bytes payload;
  payload.push_back(complete ? 0x00 : 0x40);
  for (std::uint32_t i = 0; i < available; ++i) payload.push_back(memoryByte(address + i));
  return buildFrame(cmd::kMemoryDump, payload);
}

Bytes heartbeatPayload(const std::vector<Neighbour>& neighbours) {
  Bytes payload;
  for (const auto& n : neighbours) {
    // Leaves room for the 6 bytes receiveData adds: 84 - 6 = 78 bytes hold 26 entries of 3 bytes.
    // Further neighbours are left out without notice.
    if (payload.size() + 3 > kMaxPayload - 6) break;
    putLE(payload, n.shortAddress, 2);
    payload.push_back(n.foreignIndex);
  }
  return payload;
}

namespace {

void putReading(Bytes& out, const Reading& r) {
  putLE(out, r.raw, 2);
  putStamp(out, stampOf(r.timeNs));
}

struct PtpShape {
  // Length of the whole message, header and body. It is written before the body exists, so each
  // builder must append exactly the difference to the 34-byte header.
  std::uint16_t length;
  std::uint8_t control;
  std::uint8_t logInterval;
};

PtpShape shapeOf(PtpType t) {
  switch (t) {
  case PtpType::Sync:
    return {44, 0, 0};
  case PtpType::PdelayReq:
  case PtpType::PdelayResp:
  case PtpType::PdelayRespFollowUp:
    return {54, 5, 0x7F};
  case PtpType::Announce:
    return {64, 5, 1};
  }
  return {34, 5, 0x7F};
}

Bytes ptpHeader(PtpType type, const PtpHeader& h) {
  const PtpShape shape = shapeOf(type);
  Bytes m;
  m.reserve(shape.length);
  m.push_back(static_cast<std::uint8_t>(type)); // transportSpecific 0
  m.push_back(2);                               // versionPTP
  putLE(m, shape.length, 2);
  m.push_back(0); // domainNumber
  m.push_back(0); // reserved
  putLE(m, h.flags, 2);
  // The cast keeps the two's complement bits, so a negative correction survives the trip.
  putLE(m, static_cast<std::uint64_t>(h.correction), 8);
  putLE(m, 0, 4); // reserved
  putLE(m, h.clockIdentity, 8);
  putLE(m, h.port, 2);
  putLE(m, h.sequence, 2);
  m.push_back(shape.control);
  m.push_back(shape.logInterval);
  return m;
}

void putPort(Bytes& out, PortIdentity p) {
  putLE(out, p.clockIdentity, 8);
  putLE(out, p.port, 2);
}

} // namespace

Bytes sensorReportPayload(const SensorReport& r) {
  Bytes p;
  // The short form is 8 + 3 * 12 = 44 bytes; the timing fields add 2 + 8 + 8 + 10 + 4 = 32.
  p.reserve(76);
  putLE(p, r.source, 8);
  putReading(p, r.temperature);
  putReading(p, r.voltage);
  putReading(p, r.luminance);
  if (r.withTiming) {
    putLE(p, r.master, 2);
    putLE(p, r.meanPathDelayNs, 8);
    putLE(p, static_cast<std::uint64_t>(r.lastAdjustNs), 8);
    putStamp(p, stampOf(r.lastAdjustTimeNs));
    putLE(p, r.tickSize, 4);
  }
  return p;
}

Bytes ptpSync(const PtpHeader& h, std::int64_t originNs) {
  Bytes m = ptpHeader(PtpType::Sync, h);
  putStamp(m, stampOf(originNs));
  return m;
}

Bytes ptpPdelayReq(const PtpHeader& h, std::int64_t originNs) {
  Bytes m = ptpHeader(PtpType::PdelayReq, h);
  putStamp(m, stampOf(originNs));
  // Pads the body to 20 bytes, which gives this request the same 54-byte length as the two
  // responses.
  putLE(m, 0, 8); // reserved, 10 bytes
  putLE(m, 0, 2);
  return m;
}

Bytes ptpPdelayResp(const PtpHeader& h, std::int64_t receiptNs, PortIdentity requester) {
  Bytes m = ptpHeader(PtpType::PdelayResp, h);
  putStamp(m, stampOf(receiptNs));
  putPort(m, requester);
  return m;
}

Bytes ptpPdelayRespFollowUp(const PtpHeader& h, std::int64_t originNs, PortIdentity requester) {
  Bytes m = ptpHeader(PtpType::PdelayRespFollowUp, h);
  putStamp(m, stampOf(originNs));
  putPort(m, requester);
  return m;
}

Bytes ptpAnnounce(const PtpHeader& h, std::int64_t originNs, const AnnounceBody& b) {
  Bytes m = ptpHeader(PtpType::Announce, h);
  putStamp(m, stampOf(originNs));
  putLE(m, b.currentUtcOffset, 2);
  m.push_back(0); // reserved
  m.push_back(b.priority1);
  m.push_back(b.clockClass);
  m.push_back(b.clockAccuracy);
  putLE(m, b.offsetScaledLogVariance, 2);
  m.push_back(b.priority2);
  putLE(m, b.grandmasterIdentity, 8);
  putLE(m, b.stepsRemoved, 2);
  m.push_back(b.timeSource);
  return m;
}

} // namespace motlin::nodesim
