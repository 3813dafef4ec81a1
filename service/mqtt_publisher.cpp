/*
 * Keeps the newest payload of each topic and lets one thread bring the broker up to date through
 * libmosquitto. Callers change topics_ and queue names in dirty_ under mutex_; run() connects,
 * turns the network loop and, while connected, has flush() send what is queued. The callbacks run
 * inside library calls on that same thread, so inFlight_, refusal_ and libError_ need no lock.
 * Some callbacks take mutex_ themselves, so the library must be called with it released.
 */
#include "service/mqtt_publisher.h"

#include <mosquitto.h>

#include <cerrno>
#include <cstring>

namespace motlin {

namespace {

constexpr std::chrono::seconds kConnackTimeout{10};
constexpr std::chrono::seconds kGoodbyeTimeout{2};

// mosquitto_lib_init() is not thread-safe, so all publishers in a process share a single call.
void initLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

} // namespace

MqttPublisher::MqttPublisher(MqttConnection connection, Log log)
    : conn_(std::move(connection)), log_(std::move(log)) {
  initLibrary();
  if (!conn_.willTopic.empty()) set(conn_.willTopic, "online");
}

MqttPublisher::~MqttPublisher() {
  stop();
}

void MqttPublisher::start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { run(); });
}

void MqttPublisher::stop() {
  {
    const std::lock_guard lock(mutex_);
    // Set under the mutex, so that waitBackoff() cannot miss it between testing the flag and going
    // to sleep.
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void MqttPublisher::set(const std::string& topic, std::string payload, Kind kind) {
  store(topic, std::move(payload), kind, false);
}

void MqttPublisher::renew(const std::string& topic, std::string payload) {
  store(topic, std::move(payload), Kind::kRetained, true);
}

// A retained payload equal to the last one is dropped unless it is a renewal; live values always
// go on. A topic still waiting only has its entry replaced, so three updates before a flush send
// one message, the newest.
void MqttPublisher::store(const std::string& topic, std::string payload, Kind kind, bool again) {
  const std::lock_guard lock(mutex_);
  auto [it, added] = topics_.try_emplace(topic);
  Entry& e = it->second;
  if (added) {
    order_.push_back(topic);
  } else if (!again && kind == Kind::kRetained && e.kind == Kind::kRetained &&
             e.payload == payload) {
    return;
  }
  e.payload = std::move(payload);
  e.kind = kind;
  if (!e.dirty || added) {
    e.dirty = true;
    dirty_.push_back(topic);
  }
  // Topics forgotten while the broker is away (nodes coming and going) leave their names in the
  // lists; they are swept before the lists outgrow the topics held.
  if (order_.size() + dirty_.size() > 4 * topics_.size() + 1024) compact();
}

// Needs mutex_ held. Afterwards each list names a topic at most once, so both together stay within
// twice topics_.size(), well below the limit in store(), and the next sweep is not due at once.
void MqttPublisher::compact() {
  std::unordered_set<std::string_view> seen;
  std::vector<std::string> order;
  for (std::string& t : order_) {
    const auto it = topics_.find(t); // the map's keys stay put; the views point at them
    if (it != topics_.end() && seen.insert(it->first).second) order.push_back(std::move(t));
  }
  seen.clear();
  std::deque<std::string> dirty;
  for (std::string& t : dirty_) {
    const auto it = topics_.find(t);
    if (it != topics_.end() && it->second.dirty && seen.insert(it->first).second)
      dirty.push_back(std::move(t));
  }
  order_ = std::move(order);
  dirty_ = std::move(dirty);
}

// Sends nothing: a retained message already at the broker stays there.
void MqttPublisher::forget(const std::string& topic) {
  const std::lock_guard lock(mutex_);
  topics_.erase(topic); // its places in order_ and dirty_ are skipped from now on
}

bool MqttPublisher::connected() const {
  const std::lock_guard lock(mutex_);
  return connected_;
}

std::uint64_t MqttPublisher::connects() const {
  const std::lock_guard lock(mutex_);
  return connects_;
}

std::uint64_t MqttPublisher::published() const {
  const std::lock_guard lock(mutex_);
  return published_;
}

// Logs a state when it differs from the last one, so a broker that stays away for the same reason
// gives one line, not one per attempt.
void MqttPublisher::say(int priority, const std::string& state) {
  if (state == lastState_) return;
  lastState_ = state;
  if (log_) log_(priority, state);
}

void MqttPublisher::waitBackoff() {
  std::unique_lock lock(mutex_);
  // stop() cuts the wait short. After an accepted connection the waits run 1, 2, 4 seconds and so
  // on up to kMaxBackoff.
  wake_.wait_for(lock, backoff_, [this] { return stopping_; });
  backoff_ = std::min(backoff_ * 2, std::chrono::seconds(kMaxBackoff));
}

// True means that the socket is up, not that the broker agreed: that answer reaches onConnect()
// from a later mosquitto_loop(). User, will and TLS must be set before mosquitto_connect(), which
// uses them.
bool MqttPublisher::connect() {
  refusal_.clear();
  libError_.clear();
  mosq_ = mosquitto_new(conn_.clientId.c_str(), true, this);
  if (!mosq_) {
    say(3, "MQTT: cannot make a client: " + std::string(std::strerror(errno)));
    return false;
  }
  mosquitto_connect_callback_set(mosq_, &MqttPublisher::onConnect);
  mosquitto_disconnect_callback_set(mosq_, &MqttPublisher::onDisconnect);
  mosquitto_publish_callback_set(mosq_, &MqttPublisher::onPublish);
  mosquitto_log_callback_set(mosq_, &MqttPublisher::onLog);
  mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  const auto fail = [&](const std::string& why) {
    say(3, "MQTT: " + why);
    dropConnection();
    return false;
  };
  if (!conn_.user.empty() &&
      mosquitto_username_pw_set(mosq_, conn_.user.c_str(),
                                conn_.password.empty() ? nullptr : conn_.password.c_str()) !=
          MOSQ_ERR_SUCCESS)
    return fail("bad user name");
  // The broker publishes this retained "offline" itself when the connection ends without a
  // DISCONNECT, as in a crash.
  if (!conn_.willTopic.empty() &&
      mosquitto_will_set(mosq_, conn_.willTopic.c_str(), 7, "offline", 1, true) != MOSQ_ERR_SUCCESS)
    return fail("bad availability topic");
  if (conn_.broker.tls) {
    // The server's certificate and name are always checked; there is no way to turn that off.
    int rc = MOSQ_ERR_SUCCESS;
    if (!conn_.cafile.empty())
      rc = mosquitto_tls_set(mosq_, conn_.cafile.c_str(), nullptr, nullptr, nullptr, nullptr);
    else
      rc = mosquitto_int_option(mosq_, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_opts_set(mosq_, 1, nullptr, nullptr);
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_insecure_set(mosq_, false);
    if (rc != MOSQ_ERR_SUCCESS)
      return fail("TLS: " + std::string(rc == MOSQ_ERR_ERRNO ? std::strerror(errno)
                                                             : mosquitto_strerror(rc)));
  }
  const int rc =
      mosquitto_connect(mosq_, conn_.broker.host.c_str(), conn_.broker.port, conn_.keepaliveS);
  if (rc != MOSQ_ERR_SUCCESS) {
    std::string why = rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc);
    if (!libError_.empty()) why += " (" + libError_ + ")";
    say(4, "MQTT: cannot reach the broker " + conn_.broker.host + ":" +
               std::to_string(conn_.broker.port) + ": " + why);
    dropConnection();
    return false;
  }
  socketUp_ = true;
  accepted_ = false;
  connackBy_ = std::chrono::steady_clock::now() + kConnackTimeout;
  return true;
}

// Message ids belong to the client destroyed here, so inFlight_ is emptied with it; old ids would
// otherwise take up flush()'s room for good.
void MqttPublisher::dropConnection() {
  if (mosq_) mosquitto_destroy(mosq_);
  mosq_ = nullptr;
  socketUp_ = false;
  inFlight_.clear();
  const std::lock_guard lock(mutex_);
  connected_ = false;
}

void MqttPublisher::run() {
  const std::string where = conn_.broker.host + ":" + std::to_string(conn_.broker.port);
  for (;;) {
    {
      const std::lock_guard lock(mutex_);
      if (stopping_) break;
    }
    if (!socketUp_ && !connect()) {
      waitBackoff();
      continue;
    }
    // Waits at most 100 ms for traffic, so a stop or a new payload is soon noticed; callbacks run
    // in here, so connected_ is read afterwards.
    const int rc = mosquitto_loop(mosq_, 100, 1);
    bool up = false;
    {
      const std::lock_guard lock(mutex_);
      up = connected_;
    }
    std::string lost;
    if (rc != MOSQ_ERR_SUCCESS)
      lost = rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc);
    else if (!up && std::chrono::steady_clock::now() > connackBy_)
      lost = "no answer";
    if (!lost.empty()) {
      if (!libError_.empty()) lost += " (" + libError_ + ")";
      // The broker's own reason goes first, since the loop's error then says only that the
      // connection ended.
      if (!refusal_.empty())
        say(3, "MQTT: the broker " + where + " refused the connection: " + refusal_);
      else if (accepted_)
        say(4, "MQTT: lost the broker " + where + ": " + lost);
      else // TLS is refused here, after the TCP connect
        say(4, "MQTT: cannot reach the broker " + where + ": " + lost);
      dropConnection();
      waitBackoff();
      continue;
    }
    if (up) {
      accepted_ = true;
      say(6, "MQTT: connected to the broker " + where);
      flush();
    }
  }
  // A clean stop: the availability says so before the connection ends, as the will would.
  bool up = false;
  {
    const std::lock_guard lock(mutex_);
    up = connected_;
  }
  // After mosquitto_disconnect() the broker discards the will, so "offline" has to be published
  // before it. The loop turns until the broker acknowledges that message or two seconds are over;
  // payloads still queued are not sent.
  if (up && !conn_.willTopic.empty()) {
    int mid = 0;
    if (mosquitto_publish(mosq_, &mid, conn_.willTopic.c_str(), 7, "offline", 1, true) ==
        MOSQ_ERR_SUCCESS) {
      inFlight_.insert(mid);
      const auto until = std::chrono::steady_clock::now() + kGoodbyeTimeout;
      while (inFlight_.count(mid) && std::chrono::steady_clock::now() < until)
        if (mosquitto_loop(mosq_, 50, 1) != MOSQ_ERR_SUCCESS) break;
    }
    mosquitto_disconnect(mosq_);
    mosquitto_loop(mosq_, 10, 1);
  }
  dropConnection();
}

void MqttPublisher::flush() {
  struct Out {
    std::string topic, payload;
    Kind kind;
  };
  std::vector<Out> batch;
  {
    const std::lock_guard lock(mutex_);
    while (!dirty_.empty() && inFlight_.size() + batch.size() < kMaxInFlight) {
      std::string topic = std::move(dirty_.front());
      dirty_.pop_front();
      const auto it = topics_.find(topic);
      if (it == topics_.end() || !it->second.dirty) continue;
      // Lowered before sending, so a payload stored meanwhile raises it again and follows. A name
      // queued twice, by forget() and a new set(), finds it down the second time and is skipped.
      it->second.dirty = false;
      batch.push_back({std::move(topic), it->second.payload, it->second.kind});
      if (it->second.kind == Kind::kClear) topics_.erase(it);
    }
  }
  for (Out& o : batch) {
    int mid = 0;
    const bool live = o.kind == Kind::kLive;
    // Live values go at QoS 0, not retained, and do not count as in flight; the rest go retained
    // at QoS 1. A clear was erased from topics_ above, so on failure it has to be stored anew.
    const int rc =
        mosquitto_publish(mosq_, &mid, o.topic.c_str(), static_cast<int>(o.payload.size()),
                          o.payload.data(), live ? 0 : 1, !live);
    if (rc == MOSQ_ERR_SUCCESS) {
      if (!live) inFlight_.insert(mid);
      const std::lock_guard lock(mutex_);
      ++published_;
    } else if (o.kind == Kind::kClear) {
      set(o.topic, std::string(), Kind::kClear); // try again once connected
    }
  }
}

void MqttPublisher::onConnect(mosquitto*, void* self, int rc) {
  auto* p = static_cast<MqttPublisher*>(self);
  if (rc != 0) {
    p->refusal_ = mosquitto_connack_string(rc);
    return;
  }
  const std::lock_guard lock(p->mutex_);
  p->connected_ = true;
  ++p->connects_;
  p->backoff_ = std::chrono::seconds(1);
  // Every retained snapshot again, the availability first; cleared topics still to clear.
  p->dirty_.clear();
  std::vector<std::string> order;
  order.reserve(p->topics_.size());
  const auto take = [&](const std::string& topic) {
    const auto it = p->topics_.find(topic);
    if (it == p->topics_.end()) return;
    Entry& e = it->second;
    // A live value already sent is not repeated on a new connection; one still waiting is.
    if (e.kind == Kind::kLive && !e.dirty) return;
    e.dirty = true;
    p->dirty_.push_back(topic);
  };
  if (!p->conn_.willTopic.empty()) take(p->conn_.willTopic);
  // After forget(), order_ may name a topic that is gone, or twice one that was set again; the
  // first place counts and the others are swept here.
  std::unordered_set<std::string> seen;
  for (std::string& topic : p->order_) {
    if (!p->topics_.count(topic) || !seen.insert(topic).second) continue;
    if (topic != p->conn_.willTopic) take(topic);
    order.push_back(std::move(topic));
  }
  p->order_ = std::move(order);
}

void MqttPublisher::onDisconnect(mosquitto*, void* self, int) {
  auto* p = static_cast<MqttPublisher*>(self);
  const std::lock_guard lock(p->mutex_);
  p->connected_ = false;
}

// For QoS 1 this comes with the broker's acknowledgement and makes room for flush(); an id not in
// the set changes nothing.
void MqttPublisher::onPublish(mosquitto*, void* self, int mid) {
  static_cast<MqttPublisher*>(self)->inFlight_.erase(mid);
}

// Keeps the latest error text to explain a failure; connect() empties it, so it belongs to the
// current attempt.
void MqttPublisher::onLog(mosquitto*, void* self, int level, const char* text) {
  if ((level & MOSQ_LOG_ERR) != 0 && text) static_cast<MqttPublisher*>(self)->libError_ = text;
}

} // namespace motlin
