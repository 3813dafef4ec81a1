#pragma once
// What the service keeps of the frames: the packet table the summaries post from, the newest
// FRAME lines for clients that ask for history, and the feed of the recording writer.

#include "capture/local_clock.h"
#include "capture/module_state.h"
#include "service/options.h"
#include "store/recording_writer.h"
#include "store/vell_buf_dataset.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace motlin {

inline constexpr std::size_t kHistoryFrames = 10000;

class FrameStore {
public:
  explicit FrameStore(LocalTime now);
  FrameStore(const FrameStore&) = delete;
  FrameStore& operator=(const FrameStore&) = delete;

  // Starts the recording when the options ask for one; one that cannot write retries every
  // `retry`, keeping up to `backlogBytes` of rows meanwhile. 0, or 1 after the message when the
  // folder is one the service may not write.
  // `mayRemove` holds back files the size limit would take (see RecordingOptions).
  [[nodiscard]] int openRecording(const ServiceOptions& o, std::chrono::milliseconds retry,
                                  std::size_t backlogBytes,
                                  std::function<bool(const RecordingFileName&)> mayRemove);

  // Ids go on from the recording in `folder`: the next packet number its newest file stores.
  // Before the first frame.
  void continueIds(const std::string& folder);

  // Posts the frame to the table and the recording; its packet Id.
  std::int32_t store(const std::uint8_t* frame, LocalTimeNs ns);
  // The frame's FRAME line, kept among the newest.
  void remember(std::string frameLine);
  [[nodiscard]] const std::deque<std::string>& history() const { return history_; }

  [[nodiscard]] TVellBufDataset& packetTable() { return bdsPackets_; }

  // The file being written, or the folder while none is open; none without a recording.
  [[nodiscard]] std::optional<std::string> recordingStatus() const;
  // Why the recording cannot write now; none while it can.
  [[nodiscard]] std::optional<std::string> recordingError() const;
  [[nodiscard]] std::uint64_t framesNotRecorded() const;
  // A new recording file, as SIGHUP asks.
  void rollRecording();
  // Whether a recording file was completed since the last call: every stored frame is in it or
  // in those before it.
  [[nodiscard]] bool takeFileChange();
  // The name of the newest recording file, once every frame stored is in it or before it and it
  // is closed; empty while that cannot be told (no file yet, rows not written, one still open).
  // Waits for the writer.
  [[nodiscard]] std::string completedFile();
  // Says that frames reached no file: at once, then at most once a minute.
  void checkRecording();
  // Closes the recording at the end: 0, or 1 after its error.
  [[nodiscard]] int closeRecording();

private:
  ModuleState state_;
  TVellBufDataset bdsCommands_{"bdsCommands"};
  TVellBufDataset bdsPackets_{"bdsPackets"};
  std::unique_ptr<RecordingWriter> recorder_;
  std::uint64_t notRecordedLogged_ = 0;
  std::chrono::steady_clock::time_point notRecordedLoggedAt_{};
  std::deque<std::string> history_; // FRAME lines, newest last
  std::size_t rowsInFile_ = 0;
  bool fileChanged_ = false;
};

} // namespace motlin
