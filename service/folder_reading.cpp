#include "service/folder_reading.h"

#include "capture/capture_session.h"
#include "service/service_log.h"
#include "survey/summary_message.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <future>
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
  ++steps_;
  stepped_cv_.notify_one();
}

void FolderReading::stop() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(m_);
    stop_ = true;
  }
  stepped_cv_.notify_one();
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

bool FolderReading::waitForStep() {
  if (!stepped_) return !stop_.load();
  std::unique_lock lock(m_);
  stepped_cv_.wait(lock, [&] { return steps_ > 0 || stop_.load(); });
  if (stop_.load()) return false;
  --steps_;
  return true;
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

void FolderReading::readFile(CaptureSession& forNodes, CaptureSession& forClock,
                             const std::string& path) {
  // Each summary from a table of its own, the two at once: the clock's posting costs as much
  // again as the nodes', and reading the file twice costs less than either.
  auto clockPart = std::async(std::launch::async, [&] {
    forClock.bdsPackets.ClearData();
    try {
      forClock.open(path);
    } catch (const std::exception&) {
      // Told once, by the nodes' side; the rows read before the fault still count.
    }
    const ClockRowFields fields(forClock.bdsPackets);
    for (forClock.bdsPackets.First(); !forClock.bdsPackets.eof(); forClock.bdsPackets.Next())
      result_.clock->post(fields);
  });
  forNodes.bdsPackets.ClearData(); // a file refused at its header must not count the last one
  try {
    forNodes.open(path);
  } catch (const std::exception& e) {
    ServiceLog(4, std::string("summary: ") + e.what());
  }
  const SummaryFieldRefs fields(forNodes.bdsPackets);
  for (forNodes.bdsPackets.First(); !forNodes.bdsPackets.eof(); forNodes.bdsPackets.Next())
    result_.nodes->post(fields.row());
  clockPart.get();
  frames_ += forNodes.bdsPackets.recordCount();
}

void FolderReading::run() {
  std::size_t first = 0;
  loadState(first);
  if (!result_.nodes) {
    result_.nodes = std::make_unique<NodeSummary>(kSummaryNodeCap);
    result_.clock = std::make_unique<ClockSummary>(intervalS_);
  }
  filesToRead_ = files_.size() - first;
  next_ = first;
  // One table each for every file: their memory is not given back and taken again.
  CaptureSession forNodes(0), forClock(0);
  for (std::size_t i = first; i < files_.size(); ++i) {
    if (!waitForStep()) return;
    readFile(forNodes, forClock, folder_ + "/" + files_[i].name);
    next_ = i + 1;
    ++filesRead_;
  }
  done_ = true;
  const std::uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
}

} // namespace motlin
