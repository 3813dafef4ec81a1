#include "store/recording_writer.h"

#include "store/capture_file.h"
#include "store/safe_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace motlin {

namespace {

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

} // namespace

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
  entries_.push_back({0, 0});
  ++handedIn_;
}

void RecordingWriter::sync() {
  std::unique_lock lock(m_);
  if (!thread_.joinable()) return;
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
  out.reserve(files_.size());
  for (const auto& f : files_) out.push_back(pathOf(f.number));
  return out;
}

std::string RecordingWriter::currentFile() const {
  const std::lock_guard lock(m_);
  return files_.empty() ? std::string() : pathOf(files_.back().number);
}

std::string RecordingWriter::pathOf(unsigned number) const {
  return options_.folder + "/" + FileName(options_.startTime, number);
}

void RecordingWriter::run() {
  std::string bytes;
  std::vector<Entry> entries;
  using SteadyClock = std::chrono::steady_clock;
  SteadyClock::time_point lastSync = SteadyClock::now();
  std::unique_lock lock(m_);
  for (;;) {
    wake_.wait_until(lock, lastSync + options_.flushInterval,
                     [&] { return stop_ || syncWanted_ || wakeWanted_; });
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
    if (!failed_.load()) write(bytes, entries, sync);
    releaseIfOversized(bytes, bytes.size());
    releaseIfOversized(entries, entries.size());
    lock.lock();
    written_ = generation;
    done_.notify_all();
    if (stopping) break;
  }
  lock.unlock();
  closeFile();
}

void RecordingWriter::write(const std::string& bytes, const std::vector<Entry>& entries,
                            bool sync) {
  std::size_t off = 0;
  for (const Entry& e : entries) {
    if (failed_.load()) return;
    if (e.size == 0) {
      if (flushChunk()) closeFile();
      continue;
    }
    if (fd_ < 0 && !openNext(e.nextId)) return;
    chunk_.append(bytes, off, e.size);
    off += e.size;
    chunkNextId_ = e.nextId;
    if (++rowsInFile_ >= options_.packetsPerFile && flushChunk()) closeFile();
  }
  flushChunk(sync);
}

bool RecordingWriter::openNext(std::int32_t nextId) {
  for (int tries = 0; tries < 1000; ++tries) {
    ++number_;
    path_ = pathOf(number_);
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0 || errno != EEXIST) break; // a name taken by an earlier recording is skipped
  }
  if (fd_ < 0) {
    fail(quotedFileMessage("Unable to create file", path_, std::strerror(errno)));
    return false;
  }
  std::string start = CaptureHeader(nextId) + head_;
  start.push_back(static_cast<char>(kTableStreamEnd));
  if (!pwriteAll(fd_, start.data(), start.size(), 0) || ::fsync(fd_) != 0) {
    const int err = errno;
    ::close(fd_);
    fd_ = -1;
    ::unlink(path_.c_str()); // a file without even its header would only mislead
    fail(withReason("Stream write error", path_, err));
    return false;
  }
  syncFolder();
  rowsInFile_ = 0;
  endPos_ = start.size() - 1;
  {
    const std::lock_guard lock(m_);
    files_.push_back({number_, start.size()});
  }
  total_ += start.size();
  enforceLimit();
  return true;
}

bool RecordingWriter::flushChunk(bool sync) {
  if (fd_ < 0) return false;
  const bool rows = !chunk_.empty();
  if (!rows && !(sync && unsynced_)) return true;
  bool ok = true;
  if (rows) {
    chunk_.push_back(static_cast<char>(kTableStreamEnd));
    const std::string next = CaptureHeader(chunkNextId_).substr(kCaptureNextIdOffset, 4);
    ok = pwriteAll(fd_, chunk_.data(), chunk_.size(), endPos_) &&
         pwriteAll(fd_, next.data(), next.size(), kCaptureNextIdOffset);
  }
  ok = ok && (!sync || ::fsync(fd_) == 0);
  if (!ok) {
    const int err = errno;
    // Give the file back its end marker after the rows of the last good flush: that byte was
    // written before, so it needs no new space.
    const char end = static_cast<char>(kTableStreamEnd);
    (void)::ftruncate(fd_, static_cast<off_t>(endPos_ + 1));
    (void)pwriteAll(fd_, &end, 1, endPos_);
    (void)::fsync(fd_);
    chunk_.clear();
    ::close(fd_);
    fd_ = -1;
    fail(withReason("Stream write error", path_, err));
    return false;
  }
  unsynced_ = !sync;
  if (!rows) return true;
  endPos_ += chunk_.size() - 1;
  total_ += chunk_.size() - 1;
  {
    const std::lock_guard lock(m_);
    files_.back().size = endPos_ + 1;
  }
  releaseIfOversized(chunk_, chunk_.size());
  chunk_.clear();
  enforceLimit();
  return true;
}

void RecordingWriter::closeFile() {
  if (fd_ < 0) return;
  flushChunk();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void RecordingWriter::enforceLimit() {
  if (options_.sizeLimit == 0) return;
  bool removed = false;
  for (;;) {
    std::string victim;
    {
      const std::lock_guard lock(m_);
      // The file being written stays, whatever the limit.
      if (total_ <= options_.sizeLimit || files_.size() < 2) break;
      victim = pathOf(files_.front().number);
      total_ -= files_.front().size;
      files_.pop_front();
    }
    ::unlink(victim.c_str());
    removed = true;
  }
  if (removed) syncFolder();
}

void RecordingWriter::fail(std::string message) {
  const std::lock_guard lock(m_);
  if (error_.empty()) error_ = std::move(message);
  failed_.store(true);
}

void RecordingWriter::syncFolder() const {
  const int dir = ::open(options_.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  (void)::fsync(dir);
  ::close(dir);
}

} // namespace motlin
