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
//
// The size limit covers every recording file directly in the folder, whichever run wrote it: the
// folder's list is read once at start and kept as files come and go. A file deleted by hand, or a
// folder removed or replaced, is noticed at the next flush and the rows go on in a new file in the
// folder, made again.

#include "store/recording_folder.h"
#include "store/vell_buf_dataset.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace motlin {

inline constexpr std::uint64_t kDefaultRecordingLimit = 10'000'000'000; // bytes, 10 GB

struct RecordingEvent {
  enum class Kind { CannotWrite, Resumed };
  Kind kind = Kind::CannotWrite;
  std::string text;         // CannotWrite: the reason; Resumed: the file it went on in
  std::uint64_t frames = 0; // Resumed: the rows kept meanwhile, written first
};

struct RecordingOptions {
  std::string folder;
  std::uint64_t sizeLimit = kDefaultRecordingLimit; // over the folder's recording files; 0: none
  std::size_t packetsPerFile = 10000;
  std::chrono::milliseconds flushInterval{500};
  // Rows waiting that make the writer take them before its interval ends: they go to the file
  // then (synced with the next flush), so the buffers stay this small whatever the line's rate
  // and however long a sync takes.
  std::size_t wakeBytes = 64 * 1024;
  std::time_t startTime = 0; // names the files; 0: now
  // Zero: the first write error ends the recording (failed()). Otherwise the writer keeps the
  // rows it cannot write, up to `backlogBytes` of them (the rest are only counted), and tries
  // again this often, a new file each time, until they are on disk.
  std::chrono::milliseconds retryInterval{0};
  std::size_t backlogBytes = std::size_t{64} << 20;
  // Whether the size limit may remove this file now (called on the writer's thread, oldest
  // first); a file it keeps keeps every newer one too. Null: any recording file may go.
  std::function<bool(const RecordingFileName&)> mayRemove;
  // Told on the writer's thread when a retrying writer stops writing and when it writes again.
  std::function<void(const RecordingEvent&)> onEvent;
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
  // With a retry interval: why the writer cannot write now, or empty while it can.
  [[nodiscard]] std::string writeError() const;
  // Rows that reached no file because the backlog was full (or still waited at close).
  [[nodiscard]] std::uint64_t notRecorded() const { return notRecorded_.load(); }
  [[nodiscard]] std::uint64_t packets() const { return added_; }
  [[nodiscard]] const std::string& folder() const { return options_.folder; }
  // The folder's recording files now on disk as the writer knows them, oldest first.
  [[nodiscard]] std::vector<std::string> files() const;
  // The newest file this writer made (the one being written, or the last one closed); empty
  // before the first.
  [[nodiscard]] std::string currentFile() const;
  // The file being written now; empty while none is open.
  [[nodiscard]] std::string openFile() const;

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
  // Files that were in the folder before this writer started (other runs, other programs).
  struct EarlierFile {
    RecordingFileName name;
    std::uint64_t size;
  };

  void run();
  void write(const std::string& bytes, const std::vector<Entry>& entries, bool sync);
  // Keeps rows from entries[from] (at `off` in `bytes`) for a later try; `capped`: only while
  // the backlog has room.
  void hold(const std::string& bytes, const std::vector<Entry>& entries, std::size_t from,
            std::size_t off, bool capped);
  void resume();
  bool openNext(std::int32_t nextId);
  // Writes the chunk and the end marker, synced unless `sync` is false. False on an error.
  bool flushChunk(bool sync = true);
  void closeFile();
  // Whether the open file is still linked in the folder it was made in.
  [[nodiscard]] bool stillInFolder() const;
  // The folder is gone or another one took its place: the file is left where it is.
  void leaveOrphanedFile();
  void scanFolder();
  void enforceLimit();
  // A write error: the end of the recording, or with a retry interval, rows kept and retried.
  void writeFailed(std::string message);
  void fail(std::string message);
  void syncFolder() const;
  [[nodiscard]] std::string pathOf(unsigned number) const;
  [[nodiscard]] RecordingFileName nameOf(unsigned number) const;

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
  std::string stallReason_; // while a retrying writer cannot write
  std::atomic<std::uint64_t> notRecorded_{0};
  std::deque<EarlierFile> earlier_;
  std::deque<FileOnDisk> files_;
  bool fileOpen_ = false;

  // The writer thread's own.
  int fd_ = -1;
  std::string path_;
  unsigned number_ = 0;
  std::size_t rowsInFile_ = 0;
  std::uint64_t endPos_ = 0; // where the end marker is
  bool unsynced_ = false;    // rows written since the last sync
  std::string chunk_;        // rows not yet written to the current file
  std::vector<Entry> chunkEntries_;
  std::int32_t chunkNextId_ = 0;
  std::int32_t nextId_ = 1; // what an empty file's header says
  std::uint64_t total_ = 0; // bytes of earlier_ and files_
  dev_t folderDev_ = 0;
  ino_t folderIno_ = 0;
  // Retrying.
  bool stalled_ = false;
  bool resuming_ = false;
  std::chrono::steady_clock::time_point nextRetry_{};
  std::string backlog_;
  std::vector<Entry> backlogEntries_;

  std::thread thread_;
};

} // namespace motlin
