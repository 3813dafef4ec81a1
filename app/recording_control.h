#pragma once
// The window's side of a recording: starts and stops the writer, keeps the status-bar field
// "Recording: <folder> (N packets)" current a few times a second, and turns a write error into
// one failed() signal after which the recording has stopped.

#include "store/recording_writer.h"
#include "store/vell_buf_dataset.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <string>

class QLabel;

namespace motlin {

class RecordingControl final : public QObject {
  Q_OBJECT
public:
  // `field` is the status-bar field the control owns while recording (hidden otherwise).
  RecordingControl(const TVellBufDataset& packets, QLabel* field, QObject* parent = nullptr);
  ~RecordingControl() override;

  // Starts a new recording in `folder`, bytes as the system names it (any running one is
  // stopped first).
  void start(const std::string& folder, std::uint64_t sizeLimit);
  // Leaves the last file complete. Nothing happens when no recording runs.
  void stop();
  // The capture restarts its Ids: the current file ends, the next packet starts a new one.
  void roll();

  [[nodiscard]] bool active() const { return writer_ != nullptr; }
  // Where the receive path hands the rows; null when no recording runs.
  [[nodiscard]] RecordingWriter* writer() const { return writer_.get(); }
  [[nodiscard]] const QString& folder() const { return folder_; }
  [[nodiscard]] QString statusText() const;
  // Checks for a write error and refreshes the status field; the timer runs it, tests may too.
  void tick();

signals:
  void failed(const QString& message);
  void activeChanged(bool active);

private:
  const TVellBufDataset& packets_;
  QLabel* field_;
  QTimer timer_;
  QString folder_;
  std::unique_ptr<RecordingWriter> writer_;
};

} // namespace motlin
