#include "store/capture_file.h"

#include "store/errors.h"
#include "store/input_file.h"
#include "store/safe_file.h"

#include <cstdio>

namespace motlin {

namespace {

constexpr char kSignature[] = "MOTL";

void putLE(std::string& s, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

} // namespace

std::uint32_t StoredNextPacketId(const std::string& path) {
  const FilePtr f = OpenRegularFile(path);
  unsigned char h[kCaptureNextIdOffset + 4];
  const std::string expected = CaptureHeader(0).substr(0, 8);
  if (std::fread(h, 1, sizeof h, f.get()) != sizeof h ||
      std::string(reinterpret_cast<const char*>(h), 8) != expected)
    throw FormatError("Invalid file header");
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | h[kCaptureNextIdOffset + static_cast<std::size_t>(i)];
  return v;
}

std::int32_t NextPacketId(const TVellBufDataset& bdsPackets, std::uint32_t stored) {
  const auto next = static_cast<std::int32_t>(stored);
  if (bdsPackets.isEmpty()) return next;
  // The table is in Id order, so its last row holds the highest Id.
  ActiveRowScope last(bdsPackets, bdsPackets.recordCount() - 1);
  const std::int64_t highest = bdsPackets.fieldByName("Id").asInt64();
  if (next > highest) return next;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(highest) + 1u);
}

std::string CaptureHeader(std::int32_t intPacketId) {
  std::string header;
  putLE(header, 4, 4);
  header += kSignature;
  putLE(header, kProgramVersionMajor, 2);
  putLE(header, kProgramVersionMinor, 2);
  putLE(header, static_cast<std::uint32_t>(intPacketId), 4);
  return header;
}

void WriteCapture(Stream& out, TVellBufDataset& bdsPackets, std::int32_t intPacketId) {
  out.writeBuffer(CaptureHeader(intPacketId));
  bdsPackets.AppendToStream(out);
}

void SaveCaptureFile(const std::string& path, TVellBufDataset& bdsPackets,
                     std::int32_t intPacketId) {
  SafeFileWriter file(path);
  WriteCapture(file.stream(), bdsPackets, intPacketId);
  file.commit();
}

void ReadCapture(Stream& in, TVellBufDataset& bdsPackets, std::int32_t& intPacketId,
                 const std::function<void()>& startNew, const RowFilter& keep) {
  if (in.readI32() != 4) throw FormatError("Invalid file header");
  char sig[4];
  in.readBuffer(sig, 4);
  if (std::string_view(sig, 4) != kSignature) throw FormatError("Invalid file header");
  if (in.readU16() != kProgramVersionMajor)
    throw FormatError("File version doesn't match program version");
  (void)in.readU16(); // the minor version does not matter
  if (startNew) startNew();
  const std::uint32_t next = in.readU32();
  try {
    ControlsDisabler suspended(bdsPackets);
    bdsPackets.LoadFromStreamAt(in, keep);
  } catch (...) {
    intPacketId = NextPacketId(bdsPackets, next);
    throw;
  }
  intPacketId = NextPacketId(bdsPackets, next);
}

namespace {

void readCaptureFile(const std::string& path, TVellBufDataset& bdsPackets,
                     std::int32_t& intPacketId, const std::function<void()>& startNew,
                     const RowFilter& keep) {
  FilePtr f = OpenRegularFile(path);
  // Read in large pieces and parsed where they lie: many small reads through stdio cost far more
  // than the parsing itself. Only one piece is held at a time, so a capture of any size costs the
  // memory of its rows, not of the file as well.
  FileReadStream in(::fileno(f.get()));
  ReadCapture(in, bdsPackets, intPacketId, startNew, keep);
}

} // namespace

void OpenCaptureFile(const std::string& path, TVellBufDataset& bdsPackets,
                     std::int32_t& intPacketId, const std::function<void()>& startNew,
                     const RowFilter& keep) {
  try {
    readCaptureFile(path, bdsPackets, intPacketId, startNew, keep);
  } catch (const FormatError& e) {
    throw FormatError(path + ": " + e.what());
  } catch (const Error& e) {
    // "Unable to open file" names the file already.
    if (std::string_view(e.what()).starts_with("Unable to open file")) throw;
    throw Error(path + ": " + e.what());
  }
}

} // namespace motlin
