#pragma once
// motlind's body: the loop that composes the listeners, the clients, the device session, the
// frame store, the summaries and systemd. One thread runs everything here in one poll loop; the
// port's thread and the recording's thread are the shared ones of the window.

#include "capture/local_clock.h"
#include "service/clients.h"
#include "service/device_session.h"
#include "service/folder_reading.h"
#include "service/frame_store.h"
#include "service/listeners.h"
#include "service/options.h"
#include "service/protocol.h"
#include "service/service_log.h"
#include "service/summaries.h"
#include "service/systemd_notifier.h"
#include "store/vell_buf_dataset.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace motlin {

class Service {
public:
  Service(ServiceOptions options, std::string release);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Everything that must work at start: the socket, the token, the device unless it is merely
  // missing. 0, or the exit status after the message on standard error.
  [[nodiscard]] int start();
  // Serves until SIGTERM or SIGINT; the exit status.
  [[nodiscard]] int run();
  // Ended by a signal while start() waited for an old socket's process to answer.
  [[nodiscard]] bool endedAtStart() const { return endedAtStart_; }

  void setTimeouts(ServiceTimeouts t) { timeouts_ = t; }
  void enableTestHooks() { testHooks_ = true; }
  // The frames a recording that cannot write keeps in memory, in bytes of rows.
  void setRecordBacklog(std::size_t bytes) { recordBacklog_ = bytes; }

  // Places for more work: called on the service's thread for every frame stored, and once a
  // second.
  using FrameObserver = std::function<void(std::int32_t id, LocalTimeNs ns, const std::uint8_t*)>;
  void addFrameObserver(FrameObserver f) { frameObservers_.push_back(std::move(f)); }
  void addEverySecond(std::function<void()> f) { everySecond_.push_back(std::move(f)); }

  [[nodiscard]] StatusReport status() const;
  // The discipline's state word, as STATUS gives it.
  [[nodiscard]] std::string clockState() const;
  // The packet table: more summaries chain themselves to its after-post hook.
  [[nodiscard]] TVellBufDataset& packetTable() { return store_.packetTable(); }
  [[nodiscard]] const LocalClock& localClock() const { return clock_; }
  [[nodiscard]] const ServiceSummaries& summaries() const { return summaries_; }

private:
  void takeFrames();
  void storeFrame(const std::uint8_t* frame, LocalTimeNs ns);
  void acceptClients(int listenFd, bool tcp);
  void readSignals(int& endedBy);
  void everySecond();
  void notifySystemd();
  // The state file, at a file change and at the end, once the folder has been read.
  void saveState();
  // The reading at start is done: its summaries, with the frames since, become the service's.
  void finishReading();
  // The socket's group, once it is known.
  void giveSocketGroup();
  // Waits up to `ms` for SIGTERM or SIGINT before the loop runs; true when one came.
  [[nodiscard]] bool endRequested(int ms);

  ServiceOptions o_;
  ServiceTimeouts timeouts_;
  bool testHooks_ = false;
  std::size_t recordBacklog_ = std::size_t{64} << 20;

  SystemLocalClock clock_;
  // Before the frame store: the recording's size limit asks it until the recording is closed.
  FolderReading reading_;
  DeviceSession device_{o_, clock_};
  FrameStore store_{clock_.now()};
  ServiceSummaries summaries_{o_.mqtt.enabled ? o_.mqtt.intervalS : kDefaultClockIntervalS};
  Listeners listeners_;
  Clients clients_;
  SystemdNotifier systemd_;
  DeviceSession::FrameSink sink_;

  int signalFd_ = -1;
  bool endedAtStart_ = false;

  std::vector<FrameObserver> frameObservers_;
  std::vector<std::function<void()>> everySecond_;
  int secondsSinceTrim_ = 0;
};

} // namespace motlin
