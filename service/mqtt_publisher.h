#pragma once
// Publishes to an MQTT broker on a thread of its own, through libmosquitto, so that a broker that
// is down or slow costs the caller nothing: set() only stores the newest payload of a topic.
//
// What it holds is bounded by the number of topics: one payload per topic, the newest. Retained
// topics are snapshots: on every connect all of them are published again (availability first),
// so a broker that lost them, or a client that connects later, sees the newest state. Nothing is
// handed to libmosquitto while disconnected, and at most kMaxInFlight messages wait for the
// broker's acknowledgement; the rest stay here, newest only, until the broker keeps up.

#include "service/mqtt_options.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct mosquitto;

namespace motlin {

struct MqttConnection {
  MqttBroker broker;
  std::string clientId;
  std::string user;      // empty: none
  std::string password;  // only with a user
  std::string cafile;    // mqtts without it: the system's CAs
  std::string willTopic; // retained "offline" as the last will, "online" once connected
  int keepaliveS = 30;
};

class MqttPublisher {
public:
  // priority as the journal's (3 error ... 7 debug), one line per change of state.
  using Log = std::function<void(int priority, const std::string& line)>;
  static constexpr std::size_t kMaxInFlight = 256;
  static constexpr std::chrono::seconds kMaxBackoff{30};

  MqttPublisher(MqttConnection connection, Log log);
  ~MqttPublisher(); // stop()
  MqttPublisher(const MqttPublisher&) = delete;
  MqttPublisher& operator=(const MqttPublisher&) = delete;

  void start();
  // Publishes "offline" on the availability topic when connected (waiting a little for the
  // broker to take it), then disconnects. Idempotent.
  void stop();

  enum class Kind {
    kRetained, // QoS 1, retained, republished on every connect
    kClear,    // an empty retained payload (clears the topic), forgotten once sent
    kLive,     // QoS 0, not retained, dropped while disconnected
  };
  // The newest payload of a topic; an unchanged retained payload is not sent again.
  void set(const std::string& topic, std::string payload, Kind kind = Kind::kRetained);
  // A retained payload sent even when unchanged: readers that expire a state unless it comes
  // again within a while must see it renewed.
  void renew(const std::string& topic, std::string payload);
  void clear(const std::string& topic) { set(topic, std::string(), Kind::kClear); }
  // Stops holding a topic (not republished on the next connect); the broker keeps what it has.
  void forget(const std::string& topic);

  [[nodiscard]] bool connected() const;
  // How many connections the broker accepted so far.
  [[nodiscard]] std::uint64_t connects() const;
  // Messages handed to libmosquitto so far.
  [[nodiscard]] std::uint64_t published() const;

private:
  struct Entry {
    std::string payload;
    Kind kind = Kind::kRetained;
    bool dirty = true;
  };
  void store(const std::string& topic, std::string payload, Kind kind, bool again);
  void run();
  void compact(); // under mutex_
  bool connect();
  void dropConnection();
  void flush();
  void say(int priority, const std::string& state);
  void waitBackoff();
  static void onConnect(mosquitto*, void* self, int rc);
  static void onDisconnect(mosquitto*, void* self, int rc);
  static void onPublish(mosquitto*, void* self, int mid);
  static void onLog(mosquitto*, void* self, int level, const char* text);

  const MqttConnection conn_;
  const Log log_;
  std::string lastState_;
  std::chrono::seconds backoff_{1};

  mosquitto* mosq_ = nullptr;        // the worker's
  bool socketUp_ = false;            // the worker's: a TCP/TLS connection exists
  bool accepted_ = false;            // the worker's: the broker accepted this connection
  std::unordered_set<int> inFlight_; // the worker's: QoS 1 message ids not yet acknowledged
  std::string refusal_, libError_;   // the worker's: why the last try failed
  std::chrono::steady_clock::time_point connackBy_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool connected_ = false; // the broker accepted us (CONNACK 0)
  std::uint64_t connects_ = 0, published_ = 0;
  std::unordered_map<std::string, Entry> topics_;
  std::vector<std::string> order_; // topics in the order they came, for a republish
  std::deque<std::string> dirty_;  // topics to send, in order
  std::thread thread_;
};

} // namespace motlin
