#include "service/folder_reading.h"

#include "capture/capture_session.h"
#include "service/service_log.h"
#include "survey/summary_message.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <algorithm>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace motlin {

namespace {

// The state file whole, refused past the longest SUMMARY a writer makes.
std::string readStateFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) throw Error(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) > kMaxSummaryMessageBytes + 1) {
    ::close(fd);
    throw Error(S_ISREG(st.st_mode) ? "longer than a summary" : "not a regular file");
  }
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(got);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

} // namespace

// One file's rows as the summaries take them, their Data bytes copied: the loader's table is
// cleared for the next file while the two summaries still post this one.
struct FolderReading::Batch {
  std::vector<SummaryRow> rows;
  std::vector<std::uint8_t> bytes;

  void fill(TVellBufDataset& t) {
    rows.clear();
    bytes.clear();
    const SummaryFieldRefs fields(t);
    for (t.First(); !t.eof(); t.Next()) {
      rows.push_back(fields.row());
      bytes.insert(bytes.end(), rows.back().data.begin(), rows.back().data.end());
    }
    std::size_t at = 0;
    for (SummaryRow& r : rows) {
      const std::size_t n = r.data.size();
      r.data = std::span<const std::uint8_t>(bytes.data() + at, n);
      at += n;
    }
  }
};

FolderReading::FolderReading() = default;

FolderReading::~FolderReading() {
  stop();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void FolderReading::start(std::string folder, std::vector<RecordingFileName> files,
                          std::int64_t intervalS, bool stepped) {
  folder_ = std::move(folder);
  files_ = std::move(files);
  intervalS_ = intervalS;
  stepped_ = stepped;
  started_ = true;
  filesToRead_ = files_.size();
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::thread([this] { run(); });
}

void FolderReading::step() {
  const std::lock_guard lock(m_);
  ++allowed_;
  cv_.notify_all();
}

void FolderReading::stop() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(m_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

FolderReading::Result FolderReading::take() {
  if (thread_.joinable()) thread_.join();
  taken_ = true;
  return std::move(result_);
}

bool FolderReading::mayRemove(const RecordingFileName& name) const {
  if (!started_ || done_.load()) return true;
  const std::size_t next = next_.load();
  return next >= files_.size() || name < files_[next];
}

void FolderReading::loadState(std::size_t& first) {
  const std::string path = folder_ + "/" + kSummaryStateName;
  first = 0;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
    ServiceLog(6, "summary: no state in " + folder_ + "; reading every recording file");
    return;
  }
  try {
    SummaryMessage m = ReadSummaryMessage(readStateFile(path));
    if (m.intervalS != intervalS_)
      throw Error("grouped by " + std::to_string(m.intervalS) + " s, not " +
                  std::to_string(intervalS_) + " s");
    const auto keys = nlohmann::json::parse("{" + m.extra + "}", nullptr, false);
    const auto file = keys.is_object() ? keys.find("file") : keys.end();
    RecordingFileName covered;
    if (file == keys.end() || !file->is_string() ||
        !ParseRecordingFileName(file->get<std::string>(), covered))
      throw Error("names no recording file");
    while (first < files_.size() && !(covered < files_[first])) ++first;
    result_.nodes = std::make_unique<NodeSummary>(std::move(m.nodes));
    result_.clock = std::make_unique<ClockSummary>(std::move(m.clock));
    ServiceLog(6, "summary: state read, covering " + covered.name + " and every file before");
  } catch (const std::exception& e) {
    first = 0;
    ServiceLog(4,
               "summary: " + path + " unreadable: " + e.what() + "; reading every recording file");
  }
}

void FolderReading::run() {
  loadState(first_);
  if (!result_.nodes) {
    result_.nodes = std::make_unique<NodeSummary>(kSummaryNodeCap);
    result_.clock = std::make_unique<ClockSummary>(intervalS_);
  }
  filesToRead_ = files_.size() - first_;
  next_ = first_;
  {
    const std::lock_guard lock(m_);
    slots_.resize(files_.size());
    base_ = nodesNext_ = clockNext_ = first_;
    allowed_ += first_; // steps taken before the state was read count from its first file
  }
  // Two threads read the files, every other one each, and the node summary and the clock summary
  // post every file's rows in order on a thread of their own, a few files behind at most. Reading
  // a file and taking its rows costs about as much as either summary's posting, so the four
  // overlap.
  std::thread nodes([this] { post(Side::Nodes); });
  std::thread clock([this] { post(Side::Clock); });
  std::thread second([this] { load(first_ + 1); });
  load(first_);
  second.join();
  nodes.join();
  clock.join();
  if (stop_.load()) return;
  done_ = true;
  const std::uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
}

void FolderReading::load(std::size_t from) {
  // One table for every file this thread reads: its memory is not given back and taken again.
  CaptureSession s(0);
  for (std::size_t i = from; i < files_.size(); i += kLoaders) {
    std::unique_ptr<Batch> batch;
    {
      std::unique_lock lock(m_);
      cv_.wait(lock, [&] {
        return stop_.load() || ((!stepped_ || i < allowed_) && i < base_ + kBatchesInFlight);
      });
      if (stop_.load()) return;
      if (!spare_.empty()) {
        batch = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    if (!batch) batch = std::make_unique<Batch>();
    s.bdsPackets.ClearData(); // a file refused at its header must not count the last one
    try {
      s.open(folder_ + "/" + files_[i].name);
    } catch (const std::exception& e) {
      // The rows read before the fault still count.
      ServiceLog(4, std::string("summary: ") + e.what());
    }
    batch->fill(s.bdsPackets);
    const std::lock_guard lock(m_);
    slots_[i] = std::move(batch);
    cv_.notify_all();
  }
}

void FolderReading::post(Side side) {
  std::size_t& mine = side == Side::Nodes ? nodesNext_ : clockNext_;
  for (;;) {
    const Batch* batch = nullptr;
    {
      std::unique_lock lock(m_);
      cv_.wait(lock, [&] { return stop_.load() || mine >= slots_.size() || slots_[mine]; });
      if (stop_.load() || mine >= slots_.size()) return;
      batch = slots_[mine].get(); // stays put until both sides have posted it
    }
    if (side == Side::Nodes) {
      for (const SummaryRow& r : batch->rows) result_.nodes->post(r);
    } else {
      for (const SummaryRow& r : batch->rows) result_.clock->post(r);
    }
    const std::lock_guard lock(m_);
    ++mine;
    // A file is read once both summaries have it; until then the size limit keeps it.
    while (std::min(nodesNext_, clockNext_) > base_) {
      frames_ += slots_[base_]->rows.size();
      spare_.push_back(std::move(slots_[base_]));
      ++base_;
      next_ = base_;
      ++filesRead_;
    }
    cv_.notify_all();
  }
}

} // namespace motlin
