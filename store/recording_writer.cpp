#include "store/recording_writer.h"

#include "store/capture_file.h"
#include "store/safe_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace motlin {

namespace {

// Repeats after a short write or a signal until all n bytes are out. On false, errno holds the
// reason; a write of 0 bytes sets none, so EIO is put there.
bool pwriteAll(int fd, const char* p, std::size_t n, std::uint64_t at) {
  while (n > 0) {
    const ssize_t k = ::pwrite(fd, p, n, static_cast<off_t>(at));
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      if (k == 0) errno = EIO;
      return false;
    }
    p += k;
    n -= static_cast<std::size_t>(k);
    at += static_cast<std::uint64_t>(k);
  }
  return true;
}

// A slow disk leaves the buffers as large as its backlog was; once it has passed they go back, so
// that the recording's memory follows what it writes now, not the worst moment of a long run.
template <class Buffer> void releaseIfOversized(Buffer& b, std::size_t used) {
  constexpr std::size_t kKeptBytes = std::size_t{256} << 10;
  if (b.capacity() * sizeof(typename Buffer::value_type) > kKeptBytes && b.capacity() > 4 * used)
    Buffer().swap(b);
}

std::string withReason(std::string message, const std::string& path, int err) {
  return message + "\n" + path + ": " + std::strerror(err);
}

// The folder, made when it is missing; 0, or why it cannot hold files.
int makeFolder(const std::string& folder, struct stat& st) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (::stat(folder.c_str(), &st) != 0) return ec ? ec.value() : errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

} // namespace

// Start 0 with number 1 gives motlin-19700101T000000Z-000001.mtq. The number wraps at a million to
// keep six digits.
std::string RecordingWriter::FileName(std::time_t start, unsigned number) {
  std::tm t{};
  ::gmtime_r(&start, &t);
  char name[64];
  std::snprintf(name, sizeof name, "motlin-%04d%02d%02dT%02d%02d%02dZ-%06u.mtq", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, number % 1000000);
  return name;
}

RecordingWriter::RecordingWriter(const TVellBufDataset& table, RecordingOptions options)
    : options_(std::move(options)) {
  if (options_.startTime == 0) options_.startTime = std::time(nullptr);
  if (options_.packetsPerFile == 0) options_.packetsPerFile = 1;
  MemoryStream head;
  // Taken before the thread starts, so that each file can repeat the field list without the thread
  // reading the table.
  table.AppendStreamHead(head);
  head_ = std::move(head.data());
  // A folder named on the command line may not exist yet; if it cannot be made, the first file
  // reports why.
  std::error_code ec;
  std::filesystem::create_directories(options_.folder, ec);
  thread_ = std::thread([this] { run(); });
}

RecordingWriter::~RecordingWriter() {
  close();
}

void RecordingWriter::add(const TVellBufDataset& table, std::size_t pos, std::int32_t nextId) {
  if (failed_.load(std::memory_order_relaxed)) return;
  // A row handed in after the end reaches no file: say so, so that the caller keeps it elsewhere.
  if (!thread_.joinable()) {
    fail("Stream write error\n" + options_.folder + ": the recording has ended");
    return;
  }
  scratch_.data().clear();
  table.AppendRowToStream(scratch_, pos);
  {
    const std::lock_guard lock(m_);
    pending_ += scratch_.data();
    entries_.push_back({static_cast<std::uint32_t>(scratch_.data().size()), nextId});
    ++handedIn_;
    if (!wakeWanted_ && pending_.size() >= options_.wakeBytes) {
      wakeWanted_ = true;
      wake_.notify_one();
    }
  }
  ++added_;
}

void RecordingWriter::roll() {
  if (!thread_.joinable()) return;
  const std::lock_guard lock(m_);
  // A roll carries no bytes; its place in the queue decides which rows still go to the old file.
  entries_.push_back({0, 0});
  ++handedIn_;
}

void RecordingWriter::sync() {
  std::unique_lock lock(m_);
  if (!thread_.joinable()) return;
  // Rows handed in later do not lengthen the wait. written_ also advances after a failure, so the
  // wait ends then too, and failed() tells the outcome.
  const std::uint64_t target = handedIn_;
  syncWanted_ = true;
  wake_.notify_one();
  done_.wait(lock, [&] { return written_ >= target; });
}

void RecordingWriter::close() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(m_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

std::string RecordingWriter::takeError() {
  const std::lock_guard lock(m_);
  if (error_.empty() || errorTaken_) return {};
  errorTaken_ = true;
  return error_;
}

std::vector<std::string> RecordingWriter::files() const {
  const std::lock_guard lock(m_);
  std::vector<std::string> out;
  out.reserve(earlier_.size() + files_.size());
  auto e = earlier_.begin();
  for (const auto& f : files_) {
    const RecordingFileName own = nameOf(f.number);
    for (; e != earlier_.end() && e->name < own; ++e)
      out.push_back(options_.folder + "/" + e->name.name);
    out.push_back(options_.folder + "/" + own.name);
  }
  for (; e != earlier_.end(); ++e) out.push_back(options_.folder + "/" + e->name.name);
  return out;
}

std::string RecordingWriter::currentFile() const {
  const std::lock_guard lock(m_);
  return files_.empty() ? std::string() : pathOf(files_.back().number);
}

std::string RecordingWriter::openFile() const {
  const std::lock_guard lock(m_);
  return fileOpen_ && !files_.empty() ? pathOf(files_.back().number) : std::string();
}

std::string RecordingWriter::writeError() const {
  const std::lock_guard lock(m_);
  return stallReason_;
}

std::string RecordingWriter::pathOf(unsigned number) const {
  return options_.folder + "/" + FileName(options_.startTime, number);
}

RecordingFileName RecordingWriter::nameOf(unsigned number) const {
  RecordingFileName name;
  (void)ParseRecordingFileName(FileName(options_.startTime, number), name);
  return name;
}

void RecordingWriter::run() {
  const bool retrying = options_.retryInterval.count() > 0;
  if (retrying) {
    // A folder that cannot take files is told at once, not at the first row.
    struct stat st {};
    int err = makeFolder(options_.folder, st);
    if (err == 0 && ::access(options_.folder.c_str(), W_OK | X_OK) != 0) err = errno;
    if (err != 0)
      writeFailed(
          quotedFileMessage("Unable to create file", pathOf(number_ + 1), std::strerror(err)));
  }
  scanFolder();
  std::string bytes;
  std::vector<Entry> entries;
  using SteadyClock = std::chrono::steady_clock;
  SteadyClock::time_point lastSync = SteadyClock::now();
  std::unique_lock lock(m_);
  for (;;) {
    SteadyClock::time_point until = lastSync + options_.flushInterval;
    if (stalled_) until = std::min(until, nextRetry_);
    wake_.wait_until(lock, until, [&] { return stop_ || syncWanted_ || wakeWanted_; });
    const bool asked = syncWanted_;
    syncWanted_ = false;
    wakeWanted_ = false;
    const bool stopping = stop_;
    const std::uint64_t generation = handedIn_;
    bytes.clear();
    entries.clear();
    bytes.swap(pending_);
    entries.swap(entries_);
    lock.unlock();
    // Rows taken early are written at once and synced with the interval's flush.
    const SteadyClock::time_point now = SteadyClock::now();
    const bool sync = asked || stopping || now - lastSync >= options_.flushInterval;
    if (sync) lastSync = now;
    if (!failed_.load()) {
      if (stalled_) {
        hold(bytes, entries, 0, 0, true);
        if (stopping || now >= nextRetry_) resume();
      } else {
        write(bytes, entries, sync);
      }
    }
    releaseIfOversized(bytes, bytes.size());
    releaseIfOversized(entries, entries.size());
    lock.lock();
    written_ = generation;
    done_.notify_all();
    if (stopping) break;
  }
  lock.unlock();
  closeFile();
  // The last try at the end failed: what is still kept reaches no file.
  notRecorded_ += static_cast<std::uint64_t>(std::count_if(
      backlogEntries_.begin(), backlogEntries_.end(), [](const Entry& e) { return e.size != 0; }));
  backlog_.clear();
  backlogEntries_.clear();
}

void RecordingWriter::write(const std::string& bytes, const std::vector<Entry>& entries,
                            bool sync) {
  // Rows a resumed writer kept were kept already: they go back whatever the backlog's room.
  const bool capped = !resuming_;
  std::size_t off = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (failed_.load() || stalled_) return hold(bytes, entries, i, off, capped);
    if (e.size == 0) {
      if (!flushChunk()) return hold(bytes, entries, i, off, capped);
      closeFile();
      nextId_ = 1;
      continue;
    }
    if (fd_ < 0 && !openNext(e.nextId)) return hold(bytes, entries, i, off, capped);
    chunk_.append(bytes, off, e.size);
    chunkEntries_.push_back(e);
    off += e.size;
    chunkNextId_ = e.nextId;
    nextId_ = e.nextId;
    if (++rowsInFile_ >= options_.packetsPerFile) {
      if (!flushChunk()) return hold(bytes, entries, i + 1, off, capped);
      closeFile();
    }
  }
  (void)flushChunk(sync);
}

void RecordingWriter::hold(const std::string& bytes, const std::vector<Entry>& entries,
                           std::size_t from, std::size_t off, bool capped) {
  if (!stalled_) return; // the recording has ended: the caller keeps its rows elsewhere
  for (std::size_t i = from; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (e.size != 0 && capped && backlog_.size() + e.size > options_.backlogBytes) {
      ++notRecorded_;
    } else {
      backlog_.append(bytes, off, e.size);
      backlogEntries_.push_back(e);
    }
    off += e.size;
  }
}

void RecordingWriter::resume() {
  std::string rows;
  std::vector<Entry> entries;
  rows.swap(backlog_);
  entries.swap(backlogEntries_);
  const auto frames = static_cast<std::uint64_t>(
      std::count_if(entries.begin(), entries.end(), [](const Entry& e) { return e.size != 0; }));
  stalled_ = false;
  resuming_ = true;
  // A new file at once, so that the recording names where it goes on even with nothing kept.
  std::string first;
  if (openNext(nextId_)) {
    first = path_;
    write(rows, entries, true);
  } else {
    hold(rows, entries, 0, 0, false);
  }
  resuming_ = false;
  if (stalled_) return; // writeFailed set the next try
  {
    const std::lock_guard lock(m_);
    stallReason_.clear();
  }
  if (options_.onEvent) options_.onEvent({RecordingEvent::Kind::Resumed, first, frames});
}

bool RecordingWriter::openNext(std::int32_t nextId) {
  struct stat dir {};
  if (const int err = makeFolder(options_.folder, dir); err != 0) {
    writeFailed(
        quotedFileMessage("Unable to create file", pathOf(number_ + 1), std::strerror(err)));
    return false;
  }
  // A folder made again (or another in its place) holds none of the files listed before.
  if (dir.st_dev != folderDev_ || dir.st_ino != folderIno_) scanFolder();
  for (int tries = 0; tries < 1000; ++tries) {
    ++number_;
    path_ = pathOf(number_);
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0 || errno != EEXIST) break; // a name taken by an earlier recording is skipped
  }
  if (fd_ < 0) {
    const int err = errno;
    --number_; // no file has it: the next try takes the same name
    writeFailed(quotedFileMessage("Unable to create file", path_, std::strerror(err)));
    return false;
  }
  std::string start = CaptureHeader(nextId) + head_;
  start.push_back(static_cast<char>(kTableStreamEnd));
  if (!pwriteAll(fd_, start.data(), start.size(), 0) || ::fsync(fd_) != 0) {
    const int err = errno;
    ::close(fd_);
    fd_ = -1;
    ::unlink(path_.c_str()); // a file without even its header would only mislead
    --number_;
    writeFailed(withReason("Stream write error", path_, err));
    return false;
  }
  syncFolder();
  rowsInFile_ = 0;
  unsynced_ = false;
  endPos_ = start.size() - 1;
  {
    const std::lock_guard lock(m_);
    files_.push_back({number_, start.size()});
    fileOpen_ = true;
    total_ += start.size();
  }
  enforceLimit();
  return true;
}

bool RecordingWriter::flushChunk(bool sync) {
  if (fd_ < 0) return true;
  if (chunk_.empty()) {
    if (!sync) return true;
    if (unsynced_ && ::fsync(fd_) != 0) {
      const int err = errno;
      ::close(fd_);
      fd_ = -1;
      {
        const std::lock_guard lock(m_);
        fileOpen_ = false;
      }
      writeFailed(withReason("Stream write error", path_, err));
      return false;
    }
    unsynced_ = false;
    // Checked while the line is calm too, so that the file named as being written exists.
    if (!stillInFolder()) leaveOrphanedFile();
    return true;
  }
  const char end = static_cast<char>(kTableStreamEnd);
  chunk_.push_back(end);
  for (bool rehomed = false;;) {
    const std::string next = CaptureHeader(chunkNextId_).substr(kCaptureNextIdOffset, 4);
    const bool ok = pwriteAll(fd_, chunk_.data(), chunk_.size(), endPos_) &&
                    pwriteAll(fd_, next.data(), next.size(), kCaptureNextIdOffset) &&
                    (!sync || ::fsync(fd_) == 0);
    if (!ok) {
      const int err = errno;
      // Give the file back its end marker after the rows of the last good flush: that byte was
      // written before, so it needs no new space.
      (void)::ftruncate(fd_, static_cast<off_t>(endPos_ + 1));
      (void)pwriteAll(fd_, &end, 1, endPos_);
      (void)::fsync(fd_);
      chunk_.pop_back();
      ::close(fd_);
      fd_ = -1;
      const bool noRows = rowsInFile_ == chunkEntries_.size();
      if (noRows) ::unlink(path_.c_str()); // a retry would otherwise leave a header each time
      {
        const std::lock_guard lock(m_);
        fileOpen_ = false;
        if (noRows) {
          total_ -= files_.back().size;
          files_.pop_back();
          --number_; // the file is gone: the next one takes its name
        }
      }
      writeFailed(withReason("Stream write error", path_, err));
      return false;
    }
    if (rehomed || stillInFolder()) break;
    // The folder went (or another took its place) while the file was open: these rows reached
    // no file anyone will find, so they go again into a new one in the folder as it is now.
    leaveOrphanedFile();
    chunk_.pop_back();
    if (!openNext(chunkEntries_.front().nextId)) return false;
    rowsInFile_ = chunkEntries_.size();
    chunk_.push_back(end);
    rehomed = true;
  }
  unsynced_ = !sync;
  endPos_ += chunk_.size() - 1;
  {
    const std::lock_guard lock(m_);
    total_ += chunk_.size() - 1;
    files_.back().size = endPos_ + 1;
  }
  releaseIfOversized(chunk_, chunk_.size());
  chunk_.clear();
  releaseIfOversized(chunkEntries_, chunkEntries_.size());
  chunkEntries_.clear();
  enforceLimit();
  return true;
}

void RecordingWriter::closeFile() {
  if (fd_ < 0) return;
  (void)flushChunk();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  const std::lock_guard lock(m_);
  fileOpen_ = false;
}

bool RecordingWriter::stillInFolder() const {
  struct stat file {
  }, dir{};
  if (::fstat(fd_, &file) != 0 || file.st_nlink == 0) return false;
  return ::stat(options_.folder.c_str(), &dir) == 0 && dir.st_dev == folderDev_ &&
         dir.st_ino == folderIno_;
}

void RecordingWriter::leaveOrphanedFile() {
  ::close(fd_);
  fd_ = -1;
  unsynced_ = false;
  {
    const std::lock_guard lock(m_);
    fileOpen_ = false;
  }
  scanFolder();
}

void RecordingWriter::scanFolder() {
  std::deque<EarlierFile> found;
  std::uint64_t total = 0;
  struct stat dir {};
  const bool there = ::stat(options_.folder.c_str(), &dir) == 0;
  try {
    for (RecordingFileName& f : ListRecordingFolder(options_.folder)) {
      // Only regular files count, and only they are ever removed.
      struct stat st {};
      const std::string path = options_.folder + "/" + f.name;
      if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      total += static_cast<std::uint64_t>(st.st_size);
      found.push_back({std::move(f), static_cast<std::uint64_t>(st.st_size)});
    }
  } catch (const std::exception&) {
    // A folder that is not there (yet) holds nothing.
  }
  const std::lock_guard lock(m_);
  earlier_ = std::move(found);
  files_.clear();
  total_ = total;
  folderDev_ = there ? dir.st_dev : 0;
  folderIno_ = there ? dir.st_ino : 0;
}

void RecordingWriter::enforceLimit() {
  if (options_.sizeLimit == 0) return;
  bool removed = false;
  // Only this thread changes the lists; others read them under the lock.
  while (total_ > options_.sizeLimit) {
    // The newest file of this writer (the one being written, or about to be) always stays.
    const bool own = files_.size() >= 2;
    if (!own && earlier_.empty()) break;
    RecordingFileName ownName;
    if (own) ownName = nameOf(files_.front().number);
    const bool takeOwn = own && (earlier_.empty() || ownName < earlier_.front().name);
    const RecordingFileName& victim = takeOwn ? ownName : earlier_.front().name;
    if (options_.mayRemove && !options_.mayRemove(victim)) break;
    const std::string path = options_.folder + "/" + victim.name;
    {
      const std::lock_guard lock(m_);
      if (takeOwn) {
        total_ -= files_.front().size;
        files_.pop_front();
      } else {
        total_ -= earlier_.front().size;
        earlier_.pop_front();
      }
    }
    ::unlink(path.c_str());
    removed = true;
  }
  if (removed) syncFolder();
}

void RecordingWriter::writeFailed(std::string message) {
  if (options_.retryInterval.count() <= 0) {
    chunk_.clear();
    chunkEntries_.clear();
    fail(std::move(message));
    return;
  }
  // The rows of the failed flush are older than any that wait.
  backlog_.append(chunk_);
  backlogEntries_.insert(backlogEntries_.end(), chunkEntries_.begin(), chunkEntries_.end());
  chunk_.clear();
  chunkEntries_.clear();
  const bool news = !stalled_ && !resuming_;
  stalled_ = true;
  nextRetry_ = std::chrono::steady_clock::now() + options_.retryInterval;
  {
    const std::lock_guard lock(m_);
    stallReason_ = message;
  }
  if (news && options_.onEvent)
    options_.onEvent({RecordingEvent::Kind::CannotWrite, std::move(message), 0});
}

// Takes m_, so the caller must not hold it. The message is stored before failed_ turns true, and
// later errors do not replace it.
void RecordingWriter::fail(std::string message) {
  const std::lock_guard lock(m_);
  if (error_.empty()) error_ = std::move(message);
  failed_.store(true);
}

// Syncing a file does not ensure that its name survives a crash; that takes a sync of the folder.
// Failure here is ignored.
void RecordingWriter::syncFolder() const {
  const int dir = ::open(options_.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  (void)::fsync(dir);
  ::close(dir);
}

} // namespace motlin
