#pragma once
// The window's long session: frames from the source stored as rows (and recorded), the
// recording, which packets are in no file and the question before they are dropped, the Id
// counter's rollover, and the end without a question (a signal), which keeps every packet. The
// window's handlers of the same names call these.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>

namespace motlin {

class TfrmMain;

class WindowSession {
public:
  explicit WindowSession(TfrmMain& w) : w_(w) {}

  void actFileRecordExecute();
  void StartRecording(const std::string& folder, std::uint64_t sizeLimit);
  void StartRecording(const QString& folder, std::uint64_t sizeLimit);
  void recordingFailed(const QString& message);
  [[nodiscard]] bool HasUnsavedPackets() const;
  bool ConfirmDiscard();
  // The program is about to end without a question (a signal, Cancel on the error report): the
  // port is closed, the frames its thread still queues are stored and recorded, the recording's
  // last file closed, and what is then in no file kept in a recovery capture.
  void keepEverythingBeforeEnd();
  [[noreturn]] void EndWithoutQuestion(int signal);
  QString KeepUnsavedPackets();
  bool RollOverIdsBefore(std::size_t frames);
  // Stores up to about `maxFrames` waiting frames; returns how many were stored.
  std::size_t appendWaiting(std::size_t maxFrames);
  void AppendWaitingFrames();

private:
  TfrmMain& w_;
};

} // namespace motlin
