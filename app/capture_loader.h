#pragma once
// Reads capture files into the window, one file per pass of the event loop, so that the window
// repaints and takes input meanwhile: several files chosen in Open, or a recording folder's files
// for a time range. Every row read reaches the summaries (the Network and Synchronisation pages
// and the measurement tables); the packet table keeps its newest rows. The status bar shows a
// progress line and a Cancel button, and Cancel keeps what was read.

#include "store/time_range.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QWidget;

namespace motlin {

class TfrmMain;
struct CaptureSession;

class CaptureLoader final : public QObject {
  Q_OBJECT
public:
  struct Job {
    std::vector<std::string> files; // in the order to read, as the system names them
    // The first files are in the table already (Open read the first file chosen); they count
    // for regroupClocks() only.
    std::size_t alreadyRead = 0;
    TimeRange range; // the rows kept; open: all
    // The rows go after those already in the table (the files after the first of Open); false:
    // the capture starts anew with the first file.
    bool append = false;
    // Names the recording in the caption ("ttyUSB0 recording"); empty for files of Open.
    QString recordingName;
  };

  explicit CaptureLoader(TfrmMain& w);
  ~CaptureLoader() override;

  void start(Job job);
  [[nodiscard]] bool loading() const { return loading_; }
  // Stops after the file being read; what was read stays.
  void cancel();
  // New: stops at once and reports nothing, and forgets the files read: the capture that they
  // make up is gone.
  void abandon();

  // The clock summary regrouped (at its interval) from every row the files read gave, where the
  // table holds fewer than they did; false when the table holds them all, and rebuilding from it
  // is the same.
  bool regroupClocks();

  // Rows read since the capture started anew, and the first one's time; what the coverage line
  // and the caption report.
  [[nodiscard]] std::uint64_t rowsRead() const { return rowsRead_; }

signals:
  // A file was read (or failed); `filesRead` counts them from the start of the load.
  void fileRead(std::size_t filesRead);
  void finished();

private:
  void step();
  void scheduleStep(); // the next file on the next pass, unless the load was abandoned
  void finish();
  void appendRows();
  void showProgress();
  void showResult();

  TfrmMain& w_;
  Job job_;
  std::unique_ptr<CaptureSession> session_; // one table for every file, as the tools read them
  std::size_t next_ = 0;
  bool loading_ = false;
  bool cancelled_ = false;
  bool coversMore_ = false;      // the files read gave more rows than the table keeps
  std::uint64_t generation_ = 0; // passes scheduled for an abandoned load do nothing
  std::uint64_t rowsRead_ = 0;
  std::optional<std::int64_t> firstMs_, lastMs_; // row times of the first and last rows read
  std::vector<std::string> failures_;            // the messages of files that failed
  QWidget* progress_ = nullptr;                  // in the status bar while reading
  QLabel* progressText_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
};

} // namespace motlin
