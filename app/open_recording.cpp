/*
 * Turns a folder and two time texts into a job for the window's capture loader. The command asks
 * the user for them and hands over to OpenRecording(), which reads the times, picks the files and
 * starts the loader last.
 */
#include "app/open_recording.h"

#include "app/capture_loader.h"
#include "app/main_window.h"
#include "app/path_text.h"
#include "store/errors.h"
#include "store/recording_folder.h"
#include "survey/range_files.h"
#include "survey/time_arg.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace motlin {

namespace {

// An empty text is an open end; any other text must parse or the call throws.
std::optional<std::int64_t> rangeEnd(const std::string& text, LocalTime now) {
  if (text.empty()) return std::nullopt;
  const auto t = ParseToolTime(text, now);
  if (!t) throw Error("bad time \"" + text + "\"");
  return t;
}

} // namespace

void OpenRecordingCommand(TfrmMain& w) {
  RecordingRangeChoice proposed;
  proposed.folder = w.folders.recording.isEmpty()
                        ? QFile::decodeName(QByteArray::fromStdString(w.recordFolder()))
                        : w.folders.recording;
  const auto choice = w.AskRecordingRange(proposed);
  if (!choice || choice->folder.isEmpty()) return;
  w.folders.recording = choice->folder;
  OpenRecording(w, LocalPath(choice->folder), choice->since.toStdString(),
                choice->until.toStdString());
}

void OpenRecording(TfrmMain& w, const std::string& folder, const std::string& since,
                   const std::string& until) {
  // One clock reading serves both ends, so they are read against the same moment.
  const LocalTime now = w.clock().now();
  TimeRange range;
  range.since = rangeEnd(since, now);
  range.until = rangeEnd(until, now);
  CaptureLoader::Job job;
  job.files = FilesOfRange(RecordingFolderPaths(folder), range, w.bdsPackets);
  job.range = range;
  // The folder's own name: the service records each device into a folder named after it.
  job.recordingName =
      QFileInfo(QDir::cleanPath(QFile::decodeName(QByteArray::fromStdString(folder)))).fileName();
  w.Loader->start(std::move(job));
}

} // namespace motlin
