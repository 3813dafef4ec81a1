#pragma once
// The reading of the recording folder at start, on a thread of its own: the summary state the
// last run left, then the recording files newer than the one it names, into fresh summaries.
// The port is answered meanwhile; the service's thread takes the result once it is done.

#include "store/recording_folder.h"
#include "survey/clock_summary.h"
#include "survey/node_summary.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace motlin {

struct CaptureSession;

inline constexpr const char* kSummaryStateName = "motlin-summary.json";

class FolderReading {
public:
  struct Result {
    std::unique_ptr<NodeSummary> nodes;
    std::unique_ptr<ClockSummary> clock;
  };

  FolderReading();
  ~FolderReading(); // stop()
  FolderReading(const FolderReading&) = delete;
  FolderReading& operator=(const FolderReading&) = delete;

  // Starts reading `files` of `folder` (its recording files, listed before this run wrote any),
  // on the clock grid of `intervalS`. `stepped`: the thread waits for step() before each file.
  void start(std::string folder, std::vector<RecordingFileName> files, std::int64_t intervalS,
             bool stepped);
  // Lets a stepped reading take its next file.
  void step();
  // Ends the thread, done or not.
  void stop();

  // Whether a reading was started and has not been taken yet.
  [[nodiscard]] bool active() const { return started_ && !taken_; }
  // Written to once the thread is done; the service's loop polls it.
  [[nodiscard]] int wakeFd() const { return wakeFd_; }
  [[nodiscard]] bool done() const { return done_.load(); }
  // The summaries read; once, after done().
  [[nodiscard]] Result take();

  [[nodiscard]] std::uint64_t filesRead() const { return filesRead_.load(); }
  [[nodiscard]] std::uint64_t filesToRead() const { return filesToRead_.load(); }
  [[nodiscard]] std::uint64_t frames() const { return frames_.load(); }

  // Whether the size limit may remove this file now: not before the reading has passed it.
  [[nodiscard]] bool mayRemove(const RecordingFileName& name) const;

private:
  struct Batch;
  enum class Side { Nodes, Clock };
  static constexpr std::size_t kLoaders = 2;
  static constexpr std::size_t kBatchesInFlight = 4;
  void run();
  void loadState(std::size_t& first);
  void load(std::size_t from); // every kLoaders-th file from `from`, one batch each
  void post(Side side);        // the batches in file order, into one summary

  std::string folder_;
  std::vector<RecordingFileName> files_;
  std::int64_t intervalS_ = kDefaultClockIntervalS;
  bool stepped_ = false;
  bool started_ = false, taken_ = false;
  int wakeFd_ = -1;

  Result result_;
  std::atomic<bool> done_{false}, stop_{false};
  std::atomic<std::uint64_t> filesRead_{0}, filesToRead_{0}, frames_{0};
  // Index in files_ of the next file to read: the ones before it may go.
  std::atomic<std::size_t> next_{0};

  std::size_t first_ = 0; // the first file the state does not cover

  std::mutex m_;
  std::condition_variable cv_;
  std::size_t allowed_ = 0; // stepped: files the loader may read
  // By file: the ones loaded and not yet posted by both summaries (from base_ on) are set.
  std::vector<std::unique_ptr<Batch>> slots_;
  std::vector<std::unique_ptr<Batch>> spare_;
  std::size_t base_ = 0, nodesNext_ = 0, clockNext_ = 0;

  std::thread thread_;
};

} // namespace motlin
