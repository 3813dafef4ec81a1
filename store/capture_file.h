#pragma once
// The capture file (.mtq): i32 4, "MOTL", u16 major, u16 minor, u32 next packet number, then the
// table stream of the packet table.

#include "store/vell_buf_dataset.h"

#include <cstdint>
#include <functional>
#include <string>

namespace motlin {

inline constexpr std::uint16_t kProgramVersionMajor = MOTLIN_VERSION_MAJOR;
inline constexpr std::uint16_t kProgramVersionMinor = MOTLIN_VERSION_MINOR;

// The header of a capture file; the next packet number sits at kCaptureNextIdOffset.
[[nodiscard]] std::string CaptureHeader(std::int32_t intPacketId);
inline constexpr std::size_t kCaptureNextIdOffset = 12;

// The whole capture file as bytes.
void WriteCapture(Stream& out, TVellBufDataset& bdsPackets, std::int32_t intPacketId);

// Saves through a temporary file renamed over `path` once complete, so a failed save leaves the
// previous file as it was.
void SaveCaptureFile(const std::string& path, TVellBufDataset& bdsPackets,
                     std::int32_t intPacketId);

// The counter after loading: the stored next packet number, unless a row already holds that Id
// or a higher one (an edited or damaged file); then one past the highest Id, so that new packets
// never repeat an Id.
[[nodiscard]] std::int32_t NextPacketId(const TVellBufDataset& bdsPackets, std::uint32_t stored);

// The next packet number stored in the header of the capture at `path`, reading nothing past
// the header. Raises "Unable to open file ..." or FormatError "Invalid file header" (a file
// too short for a header among them).
[[nodiscard]] std::uint32_t StoredNextPacketId(const std::string& path);

// Opens a capture: checks the header ("Invalid file header", "File version doesn't match program
// version"; a read error is raised as "<path>: <reason>", one that stops the open as "Unable to
// open file "<path>": <reason>"), then runs `startNew` (which empties the capture and sets the
// counter to 1), reads the next packet number and loads the rows with the table's views suspended;
// the rows end up in Id order whatever their order in the file. `intPacketId` gets NextPacketId
// once the number has been read, also when loading the rows fails. Rows that `keep` refuses are
// left out as they are read.
void OpenCaptureFile(const std::string& path, TVellBufDataset& bdsPackets,
                     std::int32_t& intPacketId, const std::function<void()>& startNew,
                     const RowFilter& keep = {});
void ReadCapture(Stream& in, TVellBufDataset& bdsPackets, std::int32_t& intPacketId,
                 const std::function<void()>& startNew, const RowFilter& keep = {});

} // namespace motlin
