#include "service/frame_store.h"

#include "capture/packet_table.h"
#include "capture/process_packet.h"
#include "service/service_log.h"

#include <exception>
#include <filesystem>
#include <system_error>

namespace motlin {

FrameStore::FrameStore(LocalTime now) {
  state_.reset(now);
  SetupCommandTable(bdsCommands_);
  SetupPacketTable(bdsPackets_, bdsCommands_, state_);
  bdsCommands_.Open();
  bdsPackets_.Open();
  FillMDSCommands(bdsCommands_);
}

void FrameStore::openRecording(const ServiceOptions& o) {
  if (o.recordFolder.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(o.recordFolder, ec);
  RecordingOptions ro;
  ro.folder = o.recordFolder;
  if (o.recordLimit) ro.sizeLimit = *o.recordLimit;
  recorder_ = std::make_unique<RecordingWriter>(bdsPackets_, ro);
}

std::int32_t FrameStore::store(const std::uint8_t* frame, LocalTimeNs ns) {
  // Ids run from 1 and start again at 1 after 2147483647, a new recording file with them.
  if (state_.intPacketId <= 0) {
    if (recorder_) recorder_->roll();
    state_.intPacketId = 1;
    ServiceLog(5, "Packet Ids restarted at 1 after 2147483647");
  }
  const std::int32_t id = state_.intPacketId;
  try {
    const std::size_t pos = StoreFrame(frame, millisFromNs(ns), bdsPackets_, false);
    if (recorder_) recorder_->add(bdsPackets_, pos, state_.intPacketId);
  } catch (const std::exception& e) {
    ServiceLog(3, std::string("a frame could not be stored: ") + e.what());
  }
  return id;
}

void FrameStore::remember(std::string frameLine) {
  if (history_.size() >= kHistoryFrames) history_.pop_front();
  history_.push_back(std::move(frameLine));
}

std::optional<std::string> FrameStore::recordingStatus() const {
  if (!recorder_ || recorder_->failed()) return std::nullopt;
  std::string file = recorder_->currentFile();
  return file.empty() ? recorder_->folder() : std::move(file);
}

void FrameStore::rollRecording() {
  if (!recorder_) return;
  recorder_->roll();
  ServiceLog(6, "new recording file on SIGHUP");
}

void FrameStore::checkRecording() {
  if (recorder_ && recorder_->failed() && !recordingFailedLogged_) {
    recordingFailedLogged_ = true;
    ServiceLog(3, "recording stopped: " + recorder_->takeError());
  }
}

int FrameStore::closeRecording() {
  if (!recorder_) return 0;
  recorder_->close();
  if (std::string e = recorder_->takeError(); !e.empty()) {
    ServiceLog(3, "recording: " + e);
    return 1;
  }
  return 0;
}

} // namespace motlin
