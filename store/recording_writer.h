#pragma once
// Continuous recording: every row handed in goes to numbered capture files in one folder,
// motlin-<start, UTC>-<n>.mtq, each an ordinary capture of at most `packetsPerFile` rows. A thread
// of its own does the file work from copies of the rows, so the caller's table is never read
// from another thread.
//
// At every flush (at least once per `flushInterval`) the new rows and the end marker go after the
// rows already written, the header's next packet number is rewritten and the file is synced; the
// next flush starts writing where that end marker is. A file cut off by a crash is therefore a
// complete capture of every earlier flush, followed at most by part of the flush under way.

#include "store/vell_buf_dataset.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace motlin {

inline constexpr std::uint64_t kDefaultRecordingLimit = 10'000'000'000; // bytes, 10 GB

struct RecordingOptions {
  std::string folder;
  std::uint64_t sizeLimit = kDefaultRecordingLimit; // over all files of the recording; 0: none
  std::size_t packetsPerFile = 10000;
  std::chrono::milliseconds flushInterval{500};
  // Rows waiting that make the writer take them before its interval ends: they go to the file
  // then (synced with the next flush), so the buffers stay this small whatever the line's rate
  // and however long a sync takes.
  std::size_t wakeBytes = 64 * 1024;
  std::time_t startTime = 0; // names the files; 0: now
};

class RecordingWriter {
public:
  // `table` gives the field list the files declare; its rows are handed in later by add().
  RecordingWriter(const TVellBufDataset& table, RecordingOptions options);
  ~RecordingWriter(); // close()
  RecordingWriter(const RecordingWriter&) = delete;
  RecordingWriter& operator=(const RecordingWriter&) = delete;

  // Copies row `pos` of `table` for the writer; `nextPacketId` is what the file's header will
  // say after this row. Nothing happens once the recording has failed; a row handed in after
  // close() fails the recording (failed() turns true), since it reaches no file.
  void add(const TVellBufDataset& table, std::size_t pos, std::int32_t nextPacketId);
  // Ends the current file; the next row starts a new one (packet numbers restart).
  void roll();
  // Waits until everything handed in so far is on disk.
  void sync();
  // Writes what is left, leaves the last file complete and stops the thread. Idempotent.
  void close();

  [[nodiscard]] bool failed() const { return failed_.load(); }
  // The first error, once (the recording stops at it); empty otherwise.
  [[nodiscard]] std::string takeError();
  [[nodiscard]] std::uint64_t packets() const { return added_; }
  [[nodiscard]] const std::string& folder() const { return options_.folder; }
  // Files of this recording now on disk, oldest first.
  [[nodiscard]] std::vector<std::string> files() const;
  // The newest of them (the one being written, or the last one closed); empty before the first.
  [[nodiscard]] std::string currentFile() const;

  // "motlin-YYYYMMDDTHHMMSSZ-nnnnnn.mtq" for a recording started at `start` (UTC).
  [[nodiscard]] static std::string FileName(std::time_t start, unsigned number);

private:
  struct Entry {
    std::uint32_t size; // bytes of the row in the pending buffer; 0: a roll
    std::int32_t nextId;
  };
  // A recording that runs for weeks has thousands of files: each is held by its number alone.
  struct FileOnDisk {
    unsigned number;
    std::uint64_t size;
  };

  void run();
  void write(const std::string& bytes, const std::vector<Entry>& entries, bool sync);
  bool openNext(std::int32_t nextId);
  // Writes the chunk and the end marker, synced unless `sync` is false.
  bool flushChunk(bool sync = true);
  void closeFile();
  void enforceLimit();
  void fail(std::string message);
  void syncFolder() const;
  [[nodiscard]] std::string pathOf(unsigned number) const;

  RecordingOptions options_;
  std::string head_; // capture header's tail: the table stream's version and field list
  MemoryStream scratch_;
  std::uint64_t added_ = 0;

  // Shared with the writer thread.
  mutable std::mutex m_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::string pending_;
  std::vector<Entry> entries_;
  std::uint64_t handedIn_ = 0; // generations: rows and rolls handed in ...
  std::uint64_t written_ = 0;  // ... and taken care of by the thread
  bool syncWanted_ = false;
  bool wakeWanted_ = false; // wakeBytes are waiting
  bool stop_ = false;
  std::string error_;
  bool errorTaken_ = false;
  std::atomic<bool> failed_{false};
  std::deque<FileOnDisk> files_;

  // The writer thread's own.
  int fd_ = -1;
  std::string path_;
  unsigned number_ = 0;
  std::size_t rowsInFile_ = 0;
  std::uint64_t endPos_ = 0; // where the end marker is
  bool unsynced_ = false;    // rows written since the last sync
  std::string chunk_;        // rows not yet written to the current file
  std::int32_t chunkNextId_ = 0;
  std::uint64_t total_ = 0; // bytes of files_

  std::thread thread_;
};

} // namespace motlin
