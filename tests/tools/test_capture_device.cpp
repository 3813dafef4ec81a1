// mtqtool capture reading a serial device live: a pseudo-terminal left in cooked mode stands for
// the gateway. The capture ends normally on a hang-up or a signal, with every frame written.

#include "capture/capture_session.h"
#include "link/serial_port.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace motlin;
using namespace motlin::test;

namespace {

struct Pty {
  int master = -1, slave = -1;
  std::string path;
  Pty() {
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) == 0) path = name;
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    // The tool must not inherit the gateway's side: it would keep the line from hanging up.
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  }
  ~Pty() {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
  }
  [[nodiscard]] termios settings() const {
    termios t{};
    ::tcgetattr(slave, &t);
    return t;
  }
  void send(const std::string& bytes) const {
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::write(master, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += std::size_t(n);
      } else {
        pollfd p{master, POLLOUT, 0};
        ::poll(&p, 1, 50);
      }
    }
  }
  // Whatever came back from the device side (an echo).
  [[nodiscard]] std::string received() const {
    std::string out;
    char buf[512];
    for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) out.append(buf, std::size_t(n));
    return out;
  }
};

// mtqtool running in the background, its standard error in a file.
struct Tool {
  pid_t pid = -1;
  std::string errPath;
  Tool(const std::vector<std::string>& args, const TempDir& dir) : errPath(dir.file("err")) {
    std::vector<std::string> all{MTQTOOL_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
  }
  // Exit status, -1 when it did not end within 60 s (then it is killed).
  int wait() {
    for (int i = 0; i < 600; ++i) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid)
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  [[nodiscard]] std::string err() const { return slurp(errPath); }
};

// Waits until `done` holds, up to 60 s.
template <class F> bool waitFor(F done) {
  for (int i = 0; i < 600; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

std::size_t rowsIn(const std::string& path) {
  try {
    CaptureSession s(0);
    s.open(path);
    return s.bdsPackets.recordCount();
  } catch (const std::exception&) {
    return 0;
  }
}

std::string frames(int n) {
  std::string out;
  // Bytes a cooked terminal would mangle: CR, XON/XOFF, DEL, Ctrl+C, Ctrl+D.
  for (int i = 0; i < n; ++i) out += frame(0xE102, std::string("\r\x11\x13\x7f\x03\x04", 6));
  return out;
}

} // namespace

TEST(MtqtoolCaptureDevice, EndsNormallyOnHangUpAndSignals) {
  struct Case {
    const char* name;
    int signal; // 0: the other side closes
    const char* baud;
    speed_t speed;
    const char* reason;
  };
  const Case cases[] = {
      {"hang-up", 0, nullptr, B9600, "mtqtool capture: the device hung up\n"},
      {"SIGINT", SIGINT, "115200", B115200, "mtqtool capture: ended by Interrupt\n"},
      {"SIGTERM", SIGTERM, "921600", B921600, "mtqtool capture: ended by Terminated\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Pty pty; // cooked, echoing, as the system makes it
    ASSERT_TRUE(pty.settings().c_lflag & ECHO);
    const termios before = pty.settings();
    const std::string out = dir.file("live.mtq");
    std::vector<std::string> args{"capture"};
    if (c.baud) args.insert(args.end(), {"--baud", c.baud});
    args.insert(args.end(), {pty.path, out});
    Tool tool(args, dir);
    // Raw, at the speed asked, before anything is sent.
    ASSERT_TRUE(waitFor([&] {
      const termios t = pty.settings();
      return !(t.c_lflag & (ECHO | ICANON)) && cfgetispeed(&t) == c.speed;
    })) << tool.err();
    pty.send(frames(300));
    // Written as it goes: the file holds every frame before the capture ends.
    ASSERT_TRUE(waitFor([&] { return rowsIn(out) == 300; })) << tool.err();
    pty.send(frames(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(pty.received(), ""); // nothing echoed back to the gateway
    if (c.signal != 0) {
      ::kill(tool.pid, c.signal);
    } else {
      ::close(pty.master);
      pty.master = -1;
    }
    EXPECT_EQ(tool.wait(), 0) << tool.err();
    // The reason it ended, then the line's counters.
    EXPECT_EQ(tool.err(), std::string(c.reason) +
                              "mtqtool capture: bytes 3520, frames 320, bad check 0, "
                              "skipped 0, time reports 0, reconnects 0\n");
    EXPECT_EQ(rowsIn(out), 320u);
    if (c.signal != 0) {
      // The terminal's own settings are back.
      const termios after = pty.settings();
      EXPECT_EQ(after.c_lflag, before.c_lflag);
      EXPECT_EQ(cfgetispeed(&after), cfgetispeed(&before));
    }
    EXPECT_EQ(dir.entries(), 2u); // the capture and the error file: no temporary file left
  }
}

TEST(MtqtoolCaptureDevice, SplitEndsWithStatus0AndABusyDeviceIsRefused) {
  TempDir dir;
  Pty pty;
  {
    Tool tool({"capture", "--split", pty.path, dir.file("split")}, dir);
    ASSERT_TRUE(waitFor([&] { return !(pty.settings().c_lflag & ECHO); }));
    pty.send(frames(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ::kill(tool.pid, SIGINT);
    EXPECT_EQ(tool.wait(), 0) << tool.err();
  }
  // Held by another program (the window): refused at once, as the window is told.
  PosixSerialPort held;
  SerialSettings s;
  s.devicePath = pty.path;
  held.open(s);
  Tool tool({"capture", pty.path, dir.file("busy.mtq")}, dir);
  EXPECT_EQ(tool.wait(), 1);
  EXPECT_NE(tool.err().find("Device busy"), std::string::npos) << tool.err();
  // Speeds the window does not offer are a usage error.
  Tool odd({"capture", "--baud", "12345", pty.path, dir.file("odd.mtq")}, dir);
  EXPECT_EQ(odd.wait(), 2);
}
