#include "app/recording_control.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>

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

void RecordingControl::start(const QString& folder, std::uint64_t sizeLimit) {
  stop();
  // A folder that cannot take files is told now, not at the first packet.
  const QString absolute = QDir(folder).absolutePath();
  QDir().mkpath(absolute);
  const QFileInfo dir(absolute);
  if (!dir.isDir() || !dir.isWritable()) {
    emit failed(QStringLiteral("Unable to create file \"%1\"")
                    .arg(QDir(absolute).filePath(
                        QString::fromStdString(RecordingWriter::FileName(std::time(nullptr), 1)))));
    emit activeChanged(false);
    return;
  }
  RecordingOptions o;
  o.folder = QFile::encodeName(absolute).toStdString();
  o.sizeLimit = sizeLimit;
  folder_ = QDir::toNativeSeparators(QDir(folder).absolutePath());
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
    const QString message = QString::fromStdString(writer_->takeError());
    stop();
    emit failed(message);
    return;
  }
  if (field_) field_->setText(statusText());
}

} // namespace motlin
