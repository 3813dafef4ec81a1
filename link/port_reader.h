#pragma once
// The port's own thread. While the port is open it waits (at most 100 ms at a time) for the
// device to become readable, reads, takes one clock reading per read, cuts the frames, answers
// the node's time reports with the clock discipline, and queues the frames with their reading
// for the window's thread. The discipline's state lives here: only this thread runs it, so
// whatever the window's thread is busy with, a report is stamped when it is read.
//
// The window talks to the thread by messages (port opened, Set Clock) and reads what it
// publishes (the frames, the discipline's last commands, the line counters) under short locks.
// Everything written to the port, by this thread or the window's device actions, goes through
// the one writer, so two frames never interleave on the line.

#include "capture/frame_queue.h"
#include "capture/line_counters.h"
#include "capture/local_clock.h"
#include "capture/module_state.h"
#include "capture/serial_writer.h"
#include "link/serial_port.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace motlin {

class PortReader final : public SerialWriter {
public:
  explicit PortReader(const LocalClock& clock);
  ~PortReader() override;
  PortReader(const PortReader&) = delete;
  PortReader& operator=(const PortReader&) = delete;

  // Starts the thread over an open port. `buffer` is the receive buffer, which outlives the
  // connection; the thread alone touches it until stop() returns. `onWaiting` is called on the
  // thread when frames (or a hang-up) wait and the window has not been told since it last took,
  // for frames no sooner than `tellGap` after the last call (see TellPacer).
  void start(PosixSerialPort& port, std::string& buffer, std::function<void()> onWaiting,
             std::chrono::milliseconds tellGap = {});
  // Ends the thread and waits for it (within 100 ms); frames it queued stay in queue().
  void stop();
  [[nodiscard]] bool running() const { return thread_.joinable(); }

  // --- Messages to the thread ---
  // Set Clock: the set-clock frame written and the reference dropped in one step on the thread
  // (here, when no thread runs).
  void setClock();
  // A frame from someone other than the discipline (a client of the service): it waits in one
  // short queue and the thread writes it after its own answers, so no sender can hold up the
  // answer to a time report. False when the queue is full or no thread runs.
  [[nodiscard]] bool queueFrame(std::span<const std::uint8_t> frame);
  static constexpr std::size_t kMaxQueuedFrames = 16;

  // --- For the window's thread ---
  [[nodiscard]] FrameQueue& queue() { return queue_; }
  // Call before taking from the queue: a later push tells the window again.
  void noticeTaken() { told_.store(false, std::memory_order_release); }
  // The device went away; the thread has ended after queueing everything it read.
  [[nodiscard]] bool hungUp() const { return hungUp_.load(std::memory_order_acquire); }
  [[nodiscard]] ClockCommandsSent clockSent() const;
  [[nodiscard]] LineCounters counters() const;
  void resetCounters();  // a user's Connect starts a new set
  void countReconnect(); // an automatic reconnection
  // Grows every time the thread goes round its loop (at least every 100 ms while it runs): a
  // watchdog that sees it stand still knows the thread is stuck.
  [[nodiscard]] std::uint64_t heartbeat() const {
    return heartbeat_.load(std::memory_order_relaxed);
  }
  // For tests of such a watchdog only: the thread stops going round until stop(); returns once
  // it has.
  void stallForTest();
  // The discipline's state; for tests and the tools' view of it.
  [[nodiscard]] ClockDisciplineState discipline() const;

  // The one writer: one frame per call, whole, from any thread.
  void write(std::span<const std::uint8_t> bytes) override;

private:
  void run();
  void handleMessages();
  void readOnce(LocalTimeNs readableSince);
  void tellWindow();
  void writeQueued();

  const LocalClock& clock_;
  std::thread thread_;
  int wakeFd_ = -1; // an eventfd: messages and stop reach a thread waiting in poll at once

  // Set by start(), used by the thread only while it runs (and by write() under writeMutex_).
  PosixSerialPort* port_ = nullptr;
  std::string* buffer_ = nullptr;
  std::function<void()> onWaiting_;
  TellPacer pacer_;
  std::size_t waitingAtOpen_ = 0;

  std::mutex writeMutex_;

  mutable std::mutex disciplineMutex_;
  ClockDisciplineState discipline_;

  mutable std::mutex countersMutex_;
  LineCounters counters_;

  std::mutex inboxMutex_;
  enum class Message { PortOpened, SetClock };
  std::vector<Message> inbox_;
  std::vector<std::string> outbox_; // clients' frames, written after the thread's own

  FrameQueue queue_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> hungUp_{false};
  std::atomic<bool> told_{false};
  std::atomic<bool> stall_{false};
  std::atomic<bool> stalled_{false};
  std::atomic<std::uint64_t> heartbeat_{0};
};

} // namespace motlin
