// The publisher against a real Mosquitto started by each test.
#include "mosquitto_rig.h"
#include "service/mqtt_publisher.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace motlin {
namespace {

using test::MosquittoBroker;
using test::Subscriber;
using test::WaitFor;

// Holds log lines for a test that may read them while the publisher is still writing. Each access
// to lines_ takes the mutex; count() and all() work on the copy from lines().
class LogLines {
public:
  MqttPublisher::Log sink() {
    // The function returned keeps a bare pointer to this object, so the LogLines must outlive the
    // publisher. The tests declare the log first, which makes it the later of the two to be
    // destroyed.
    return [this](int priority, const std::string& line) {
      const std::lock_guard lock(mutex_);
      lines_.push_back("<" + std::to_string(priority) + ">" + line);
    };
  }
  [[nodiscard]] std::vector<std::string> lines() const {
    const std::lock_guard lock(mutex_);
    return lines_;
  }
  [[nodiscard]] std::size_t count(const std::string& part) const {
    std::size_t n = 0;
    for (const auto& l : lines()) n += l.find(part) != std::string::npos;
    return n;
  }
  [[nodiscard]] std::string all() const {
    std::string s;
    for (const auto& l : lines()) s += l + "\n";
    return s;
  }

private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The fixed client id means one publisher per broker at a time: an MQTT broker drops the older
// connection when a second one arrives with the same id.
MqttConnection connectionTo(const std::string& host, int port) {
  MqttConnection c;
  c.broker.host = host;
  c.broker.port = port;
  c.clientId = "motlind-test";
  c.willTopic = "motlin/test/availability";
  return c;
}

// Opens the file afresh on each call, so polling sees what was added since. A file that cannot be
// opened counts as 0.
std::size_t fileCount(const std::string& path, const std::string& part) {
  std::ifstream in(path);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) n += line.find(part) != std::string::npos;
  return n;
}

TEST(MqttPublisher, RetainedLiveClearedAndCleanStop) {
  MosquittoBroker broker;
  // Subscribed before the publisher starts, because a message that is not retained reaches only
  // those already subscribed.
  Subscriber sub(broker.port(), "#");
  LogLines log;
  MqttPublisher p(connectionTo("127.0.0.1", broker.port()), log.sink());
  p.set("motlin/test/node/A", "{\"a\": 1}");
  p.set("motlin/test/node/A", "{\"a\": 2}"); // only the newest counts
  p.set("motlin/test/line", "{\"n\":1}", MqttPublisher::Kind::kLive);
  p.start();
  ASSERT_TRUE(sub.waitLatest("motlin/test/availability", "online"));
  ASSERT_TRUE(sub.waitLatest("motlin/test/node/A", "{\"a\": 2}"));
  ASSERT_TRUE(sub.waitLatest("motlin/test/line", "{\"n\":1}"));
  p.set("motlin/test/gone", "x");
  ASSERT_TRUE(sub.waitLatest("motlin/test/gone", "x"));
  p.clear("motlin/test/gone");
  ASSERT_TRUE(sub.waitLatest("motlin/test/gone", ""));
  p.stop();
  ASSERT_TRUE(sub.waitLatest("motlin/test/availability", "offline"));

  // Looks through each message received, not just the newest per topic, so the overwritten value
  // would be caught even if it had been sent for a moment.
  for (const auto& m : sub.messages()) {
    SCOPED_TRACE(m.topic);
    EXPECT_NE(m.payload, "{\"a\": 1}");
  }
  // What a client that connects now is handed: the retained states, not the live line, not the
  // cleared topic.
  Subscriber late(broker.port(), "#");
  // Both retained topics must have arrived before the absences below mean anything; a map still
  // empty would pass them too.
  ASSERT_TRUE(late.waitLatest("motlin/test/node/A", "{\"a\": 2}"));
  ASSERT_TRUE(late.waitLatest("motlin/test/availability", "offline"));
  const auto kept = late.latest();
  EXPECT_EQ(kept.count("motlin/test/line"), 0u);
  EXPECT_EQ(kept.count("motlin/test/gone"), 0u);
  EXPECT_EQ(log.count("connected to the broker 127.0.0.1:" + std::to_string(broker.port())), 1u)
      << log.all();
}

// Down at start, up later, lost and back: the states reach the new broker (which kept nothing),
// one log line per change of state, however many tries.
TEST(MqttPublisher, BrokerDownAtStartThenLostAndBack) {
  MosquittoBroker broker;
  // Starting and killing the broker yields a port with nothing listening. The publisher gets that
  // port once, so the test relies on a later start() using the same one.
  broker.kill();
  LogLines log;
  MqttPublisher p(connectionTo("127.0.0.1", broker.port()), log.sink());
  p.set("motlin/test/node/A", "1");
  p.start();
  ASSERT_TRUE(WaitFor([&] { return log.count("cannot reach") >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(3500)); // a few tries with backoff
  EXPECT_EQ(log.count("cannot reach"), 1u) << log.all();
  EXPECT_FALSE(p.connected());

  broker.start();
  {
    Subscriber sub(broker.port(), "#");
    ASSERT_TRUE(sub.waitLatest("motlin/test/node/A", "1", std::chrono::seconds(40)));
    ASSERT_TRUE(sub.waitLatest("motlin/test/availability", "online"));
  }
  broker.kill(SIGKILL);
  // The new values are set only once the loss has been noticed, so both fall in the time without a
  // connection.
  ASSERT_TRUE(WaitFor([&] { return !p.connected(); }));
  p.set("motlin/test/node/A", "2"); // while away: kept, newest only
  p.set("motlin/test/node/A", "3");
  broker.start();
  Subscriber sub(broker.port(), "#");
  ASSERT_TRUE(sub.waitLatest("motlin/test/node/A", "3", std::chrono::seconds(40)));
  ASSERT_TRUE(sub.waitLatest("motlin/test/availability", "online"));
  // Counts connections made, not tries: one after the late start and one after the kill, though
  // tries failed before the first.
  EXPECT_EQ(p.connects(), 2u);
  for (const auto& m : sub.messages()) EXPECT_NE(m.payload, "2") << m.topic;
  EXPECT_EQ(log.count("lost the broker"), 1u) << log.all();
  EXPECT_EQ(log.count("connected to the broker"), 2u) << log.all();
}

TEST(MqttPublisher, PasswordRightAndWrong) {
  const std::string user = "gateway";
  const std::string password = "Tr0ub4dor-and-3";
  MosquittoBroker open; // only for its folder
  const std::string file = open.dir() + "/passwords";
  // The arguments go to the shell unquoted, so the folder, user and password must hold no spaces
  // or shell characters.
  ASSERT_EQ(test::RunCommand("mosquitto_passwd -c -b " + file + " " + user + " " + password +
                             " >/dev/null 2>&1"),
            0);
  ::chmod(file.c_str(), 0644); // the broker runs as this user
  MosquittoBroker broker("allow_anonymous false\npassword_file " + file + "\n");
  {
    LogLines log;
    MqttConnection c = connectionTo("127.0.0.1", broker.port());
    c.user = user;
    c.password = password;
    MqttPublisher p(c, log.sink());
    p.start();
    ASSERT_TRUE(WaitFor([&] { return p.connected(); }));
    EXPECT_EQ(log.all().find(password), std::string::npos);
  }
  LogLines log;
  MqttConnection c = connectionTo("127.0.0.1", broker.port());
  c.clientId = "motlind-wrong";
  c.user = user;
  c.password = password + "x";
  MqttPublisher p(c, log.sink());
  p.start();
  const std::string brokerLog = broker.dir() + "/broker.log";
  // The publisher logs a refusal once, so its own log cannot show that it keeps trying. Three
  // refusals in the broker's log do, and the checks below then prove that the repeats stayed
  // silent.
  ASSERT_TRUE(WaitFor([&] { return fileCount(brokerLog, "disconnected, not authorised") >= 3; },
                      std::chrono::seconds(30)));
  EXPECT_FALSE(p.connected());
  EXPECT_EQ(log.count("refused the connection: Connection Refused: not authorised"), 1u)
      << log.all();
  EXPECT_EQ(log.lines().size(), 1u) << log.all();
  EXPECT_EQ(log.all().find(password), std::string::npos);
}

// A CA, and server certificates for "localhost" and for another name, made here.
class TlsFiles {
public:
  // Runs one chain of commands joined by &&, so the first failure stops it and leaves ok() false.
  // The folder must exist already.
  explicit TlsFiles(const std::string& dir) : dir_(dir) {
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    std::string cmd = "cd " + dir + " && openssl req -x509 " + ec +
                      " -keyout ca.key -out ca.crt -days 2 -subj /CN=motlin-test-ca";
    for (const char* name : {"localhost", "other.example"}) {
      const std::string n = name;
      cmd += " && openssl req " + ec + " -keyout " + n + ".key -out " + n + ".csr -subj /CN=" + n +
             " && printf 'subjectAltName=DNS:" + n + "\\n' > " + n +
             ".ext && openssl x509 -req -in " + n + ".csr -CA ca.crt -CAkey ca.key " +
             "-CAcreateserial -days 2 -extfile " + n + ".ext -out " + n + ".crt";
    }
    ok_ = test::RunCommand("(" + cmd + ") >/dev/null 2>&1") == 0;
  }
  [[nodiscard]] bool ok() const { return ok_; }
  // Broker settings for one of the two names made by the constructor. Anonymous clients are let
  // in, so no login can be the cause of a failed connection.
  [[nodiscard]] std::string listener(const std::string& name) const {
    return "allow_anonymous true\ncafile " + dir_ + "/ca.crt\ncertfile " + dir_ + "/" + name +
           ".crt\nkeyfile " + dir_ + "/" + name + ".key\n";
  }
  [[nodiscard]] std::string ca() const { return dir_ + "/ca.crt"; }

private:
  std::string dir_;
  bool ok_ = false;
};

TEST(MqttPublisher, TlsChecksTheServersCertificateAndName) {
  MosquittoBroker scratch;
  const TlsFiles tls(scratch.dir());
  ASSERT_TRUE(tls.ok());
  struct Case {
    const char* certificate;
    bool connects;
  };
  for (const Case c : {Case{"localhost", true}, Case{"other.example", false}}) {
    SCOPED_TRACE(c.certificate);
    MosquittoBroker broker(tls.listener(c.certificate));
    LogLines log;
    // The name dialled is what the certificate is checked against, so it has to be localhost, not
    // 127.0.0.1. Both certificates come from the same CA; with other.example the name alone is
    // wrong.
    MqttConnection conn = connectionTo("localhost", broker.port());
    conn.broker.tls = true;
    conn.cafile = tls.ca();
    MqttPublisher p(conn, log.sink());
    p.set("motlin/test/node/A", "1");
    p.start();
    if (c.connects) {
      ASSERT_TRUE(WaitFor([&] { return p.connected(); })) << log.all();
      Subscriber sub(broker.port(), "#", tls.ca(), "localhost");
      EXPECT_TRUE(sub.waitLatest("motlin/test/node/A", "1"));
    } else {
      ASSERT_TRUE(WaitFor([&] { return !log.lines().empty(); }));
      std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // a retry
      EXPECT_FALSE(p.connected());
      EXPECT_EQ(p.connects(), 0u);
      EXPECT_EQ(log.lines().size(), 1u) << log.all();
      EXPECT_NE(log.all().find("cannot reach the broker localhost:"), std::string::npos)
          << log.all();
    }
  }
  // Without a CA file the system's CAs are used, which do not know the test's CA.
  MosquittoBroker broker(tls.listener("localhost"));
  LogLines log;
  MqttConnection conn = connectionTo("localhost", broker.port());
  conn.broker.tls = true;
  MqttPublisher p(conn, log.sink());
  p.start();
  ASSERT_TRUE(WaitFor([&] { return !log.lines().empty(); }));
  EXPECT_FALSE(p.connected()) << log.all();
}

// kill -9 of the process that publishes: the broker publishes its last will.
TEST(MqttPublisher, LastWillOnKill) {
  MosquittoBroker broker;
  const pid_t child = ::fork();
  // The publisher is made after the fork because threads do not carry over into a child. The
  // endless pause() keeps the child from returning into the test runner.
  if (child == 0) {
    MqttPublisher p(connectionTo("127.0.0.1", broker.port()), nullptr);
    p.start();
    for (;;) ::pause();
  }
  // Must come before Reap: with a failed fork the pid would be -1, and kill(-1) signals every
  // process this user may signal.
  ASSERT_GT(child, 0);
  // Ends the child on each way out, a failed ASSERT included, since that returns from the test.
  // The second kill after the test's own is harmless: the pid stays taken until waitpid collects
  // it.
  struct Reap {
    pid_t pid;
    ~Reap() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{child};
  Subscriber sub(broker.port(), "motlin/#");
  // The broker learns the will when the client connects, so a kill before online could leave it
  // with nothing to publish.
  ASSERT_TRUE(sub.waitLatest("motlin/test/availability", "online"));
  ::kill(child, SIGKILL);
  // The broker notices the closed socket at once and publishes the will.
  ASSERT_TRUE(sub.waitLatest("motlin/test/availability", "offline"));
  const auto m = sub.messages();
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m.back().payload, "offline");
}

} // namespace
} // namespace motlin

namespace motlin {
namespace {

// Nodes coming and going while the broker is away (a flood of new devices): what reaches the
// broker later is exactly what is still held.
TEST(MqttPublisher, TopicsForgottenWhileAwayAreNotSent) {
  test::MosquittoBroker broker;
  broker.kill();
  MqttPublisher p(connectionTo("127.0.0.1", broker.port()), nullptr);
  p.start();
  // Keeps every hundredth topic: 0, 100 and so on to 19900, which makes 200 of 20000.
  for (int i = 0; i < 20000; ++i) {
    const std::string topic = "motlin/test/node/" + std::to_string(i);
    p.set(topic, std::to_string(i));
    if (i % 100 != 0) p.forget(topic);
  }
  broker.start();
  test::Subscriber sub(broker.port(), "motlin/test/node/#");
  ASSERT_TRUE(test::WaitFor([&] { return sub.latest().size() >= 200; }, std::chrono::seconds(40)));
  // Gives surplus topics time to arrive; without the pause the exact count could pass too early.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto got = sub.latest();
  EXPECT_EQ(got.size(), 200u);
  // Each payload repeats the number in its topic, so a remainder shows a forgotten one. An empty
  // payload would make stoi throw and fail the test as well.
  for (const auto& [topic, payload] : got) EXPECT_EQ(std::stoi(payload) % 100, 0) << topic;
}

} // namespace
} // namespace motlin
