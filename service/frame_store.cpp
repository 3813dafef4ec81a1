#include "service/frame_store.h"

#include "capture/packet_table.h"
#include "capture/process_packet.h"
#include "service/service_log.h"
#include "store/capture_file.h"
#include "store/recording_folder.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace motlin {

namespace {

// The recording's messages name the file on a second line; the log has one line per event.
std::string oneLine(std::string text) {
  for (std::size_t at; (at = text.find('\n')) != std::string::npos;) text.replace(at, 1, ": ");
  return text;
}

std::string everyText(std::chrono::milliseconds t) {
  return t.count() % 1000 == 0 ? std::to_string(t.count() / 1000) + " s"
                               : std::to_string(t.count()) + " ms";
}

} // namespace

FrameStore::FrameStore(LocalTime now) {
  state_.reset(now);
  SetupCommandTable(bdsCommands_);
  SetupPacketTable(bdsPackets_, bdsCommands_, state_);
  bdsCommands_.Open();
  bdsPackets_.Open();
  FillMDSCommands(bdsCommands_);
}

int FrameStore::openRecording(const ServiceOptions& o, std::chrono::milliseconds retry,
                              std::size_t backlogBytes,
                              std::function<bool(const RecordingFileName&)> mayRemove) {
  if (o.recordFolder.empty()) return 0;
  // A folder the service may never write is a mistake in its setup, told at start. A full disk
  // is not: the clock is kept in step meanwhile and the recording catches up once there is room.
  std::error_code ec;
  std::filesystem::create_directories(o.recordFolder, ec);
  struct stat st {};
  int err = 0;
  if (::stat(o.recordFolder.c_str(), &st) != 0)
    err = ec ? ec.value() : errno;
  else if (!S_ISDIR(st.st_mode))
    err = ENOTDIR;
  else if (::access(o.recordFolder.c_str(), W_OK | X_OK) != 0)
    err = errno;
  if (err != 0 && err != ENOSPC && err != EDQUOT && !o.recordOptional) {
    ServiceLog(3, "motlind: cannot record into " + o.recordFolder + ": " + std::strerror(err));
    return 1;
  }
  RecordingOptions ro;
  ro.folder = o.recordFolder;
  if (o.recordLimit) ro.sizeLimit = *o.recordLimit;
  ro.retryInterval = retry;
  ro.backlogBytes = backlogBytes;
  ro.mayRemove = std::move(mayRemove);
  ro.onEvent = [every = everyText(retry)](const RecordingEvent& e) {
    if (e.kind == RecordingEvent::Kind::CannotWrite)
      ServiceLog(3, "recording cannot write: " + oneLine(e.text) + "; retrying every " + every);
    else
      ServiceLog(5, "recording resumed in " + e.text + " (" + std::to_string(e.frames) +
                        " frames kept in memory written first)");
  };
  recorder_ = std::make_unique<RecordingWriter>(bdsPackets_, ro);
  return 0;
}

void FrameStore::continueIds(const std::string& folder) {
  std::vector<RecordingFileName> files;
  try {
    files = ListRecordingFolder(folder);
  } catch (const std::exception&) {
    return; // no folder yet: nothing to go on from; openRecording says what else is wrong
  }
  if (files.empty()) return;
  const std::string& name = files.back().name;
  std::uint32_t next = 0;
  try {
    next = StoredNextPacketId(folder + "/" + name);
  } catch (const std::exception& e) {
    ServiceLog(4, std::string("Packet Ids start at 1: ") + e.what());
    return;
  }
  if (next == 0 || next > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
    ServiceLog(5, "Packet Ids start at 1 after " + name);
    return;
  }
  state_.intPacketId = static_cast<std::int32_t>(next);
  ServiceLog(6, "Packet Ids go on from " + std::to_string(next) + " after " + name);
}

std::int32_t FrameStore::store(const std::uint8_t* frame, LocalTimeNs ns) {
  // Ids run from 1 and start again at 1 after 2147483647, a new recording file with them.
  if (state_.intPacketId <= 0) {
    if (recorder_) recorder_->roll();
    rowsInFile_ = 0;
    state_.intPacketId = 1;
    ServiceLog(5, "Packet Ids restarted at 1 after 2147483647");
  }
  const std::int32_t id = state_.intPacketId;
  try {
    const std::size_t pos = StoreFrame(frame, millisFromNs(ns), bdsPackets_, false);
    if (recorder_) {
      recorder_->add(bdsPackets_, pos, state_.intPacketId);
      // The file changes here rather than at the writer's own count, so that the service knows
      // which frames a completed file holds; after a retry, files may be cut shorter than it.
      if (++rowsInFile_ >= RecordingOptions{}.packetsPerFile) {
        recorder_->roll();
        rowsInFile_ = 0;
        fileChanged_ = true;
      }
    }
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
  if (!recorder_) return std::nullopt;
  std::string file = recorder_->openFile();
  return file.empty() ? recorder_->folder() : std::move(file);
}

std::optional<std::string> FrameStore::recordingError() const {
  if (!recorder_) return std::nullopt;
  std::string e = recorder_->writeError();
  if (e.empty()) return std::nullopt;
  return oneLine(std::move(e));
}

std::uint64_t FrameStore::framesNotRecorded() const {
  return recorder_ ? recorder_->notRecorded() : 0;
}

void FrameStore::rollRecording() {
  if (!recorder_) return;
  recorder_->roll();
  rowsInFile_ = 0;
  fileChanged_ = true;
  ServiceLog(6, "new recording file on SIGHUP");
}

bool FrameStore::takeFileChange() {
  return std::exchange(fileChanged_, false);
}

std::string FrameStore::completedFile() {
  if (!recorder_ || !recorder_->writeError().empty()) return {};
  recorder_->sync();
  if (!recorder_->openFile().empty() || !recorder_->writeError().empty()) return {};
  const std::string path = recorder_->currentFile();
  return path.substr(path.rfind('/') + 1);
}

void FrameStore::checkRecording() {
  const std::uint64_t lost = framesNotRecorded();
  const auto now = std::chrono::steady_clock::now();
  if (lost == notRecordedLogged_ ||
      (notRecordedLogged_ != 0 && now - notRecordedLoggedAt_ < std::chrono::minutes(1)))
    return;
  ServiceLog(4, "recording: " + std::to_string(lost) +
                    " frames not recorded: more waited than the memory kept for them holds");
  notRecordedLogged_ = lost;
  notRecordedLoggedAt_ = now;
}

int FrameStore::closeRecording() {
  if (!recorder_) return 0;
  const std::uint64_t lostBefore = recorder_->notRecorded();
  recorder_->close();
  int status = 0;
  if (std::string e = recorder_->takeError(); !e.empty()) {
    ServiceLog(3, "recording: " + oneLine(e));
    status = 1;
  }
  // The last try failed: the frames still kept in memory reach no file.
  if (const std::uint64_t lost = recorder_->notRecorded() - lostBefore; lost > 0) {
    ServiceLog(3, "recording cannot write: " + oneLine(recorder_->writeError()) + "; " +
                      std::to_string(lost) + " frames not recorded");
    status = 1;
  }
  return status;
}

} // namespace motlin
