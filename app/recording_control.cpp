/*
 * Owns the RecordingWriter for as long as a recording runs; writer_ being set is what counts as
 * active. start() checks the folder and creates the writer, and the timer calls tick() to refresh
 * the field or report a write error. A restart, a write error and the destructor all go through
 * stop(), which closes the writer before destroying it.
 */
#include "app/recording_control.h"

#include "app/path_text.h"
#include "store/safe_file.h"

#include <QLabel>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace motlin {

namespace {

// Often enough to look live, rarely enough to cost nothing at full line rate.
constexpr int kStatusIntervalMs = 250;

} // namespace

RecordingControl::RecordingControl(const TVellBufDataset& packets, QLabel* field, QObject* parent)
    : QObject(parent), packets_(packets), field_(field) {
  timer_.setInterval(kStatusIntervalMs);
  connect(&timer_, &QTimer::timeout, this, &RecordingControl::tick);
  if (field_) field_->setVisible(false);
}

RecordingControl::~RecordingControl() {
  stop();
}

void RecordingControl::start(const std::string& folder, std::uint64_t sizeLimit) {
  stop();
  // The folder's bytes go to the system as given; only its text for the user is converted.
  std::string absolute = folder;
  // A relative folder is taken from the current directory: "rec" started in /data becomes
  // /data/rec, and an empty one becomes /data once the trailing slash is cut.
  if (absolute.empty() || absolute[0] != '/') {
    std::error_code ec;
    absolute = (std::filesystem::current_path(ec) / folder).lexically_normal().string();
  }
  while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
  // A folder that cannot take files is told now, not at the first packet.
  std::error_code ec;
  std::filesystem::create_directories(absolute, ec);
  struct stat st {};
  int reason = 0;
  if (::stat(absolute.c_str(), &st) != 0)
    reason = errno;
  else if (!S_ISDIR(st.st_mode))
    reason = ENOTDIR;
  else if (::access(absolute.c_str(), W_OK | X_OK) != 0)
    reason = errno;
  if (reason != 0) {
    const std::string first = absolute + "/" + RecordingWriter::FileName(std::time(nullptr), 1);
    emit failed(PathText(quotedFileMessage("Unable to create file", first, std::strerror(reason))));
    // Sent even when no recording ran before, so a listener learns that this start came to
    // nothing.
    emit activeChanged(false);
    return;
  }
  RecordingOptions o;
  o.folder = absolute;
  o.sizeLimit = sizeLimit;
  folder_ = PathText(absolute);
  writer_ = std::make_unique<RecordingWriter>(packets_, o);
  timer_.start();
  if (field_) field_->setVisible(true);
  tick();
  emit activeChanged(true);
}

void RecordingControl::stop() {
  if (!writer_) return;
  timer_.stop();
  writer_->close();
  writer_.reset();
  if (field_) {
    field_->clear();
    field_->setVisible(false);
  }
  emit activeChanged(false);
}

void RecordingControl::roll() {
  if (writer_) writer_->roll();
}

QString RecordingControl::statusText() const {
  if (!writer_) return {};
  return QStringLiteral("Recording: %1 (%2 packets)")
      .arg(folder_)
      .arg(static_cast<qulonglong>(writer_->packets()));
}

void RecordingControl::tick() {
  if (!writer_) return;
  if (writer_->failed()) {
    // The text is taken before stop() destroys the writer, and failed() goes out after it, so a
    // listener already finds the control inactive.
    const QString message = PathText(writer_->takeError());
    stop();
    emit failed(message);
    return;
  }
  if (field_) field_->setText(statusText());
}

} // namespace motlin
