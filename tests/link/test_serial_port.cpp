// Why a port could not be opened: the system's reason turned into words the user can act on, and
// the real failures that produce them (a second opener, a user without the right group).

#include "link/serial_port.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <pty.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace motlin {
namespace {

struct Pty {
  int master = -1;
  int slave = -1;
  std::string path;
  Pty() {
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    path = name;
  }
  ~Pty() {
    ::close(slave);
    ::close(master);
  }
};

SerialSettings settingsFor(const std::string& path) {
  SerialSettings s;
  s.devicePath = path;
  return s;
}

TEST(SerialOpenFailure, ReasonNamesTheFixWhereThereIsOne) {
  const std::string permission =
      "Permission denied: add yourself to the group dialout, then log in again";
  const std::string busy = "Device busy: another program has it open";
  const struct {
    int err;
    std::string reason;
  } cases[] = {
      {EACCES, permission},
      {EPERM, permission},
      {EBUSY, busy},
      {ENOENT, std::strerror(ENOENT)},
      {ENOTTY, std::strerror(ENOTTY)},
      {EIO, std::strerror(EIO)},
  };
  for (const auto& c : cases) EXPECT_EQ(OpenFailureReason(c.err), c.reason) << c.err;
}

TEST(SerialOpenFailure, MissingDeviceAndNonTerminalKeepTheSystemsNumber) {
  PosixSerialPort port;
  try {
    port.open(settingsFor("/nonexistent/tty.none"));
    FAIL() << "opened a missing device";
  } catch (const SerialOpenError& e) {
    EXPECT_EQ(e.errorNumber(), ENOENT);
    EXPECT_STREQ(e.what(), "Unable to open serial port \"/nonexistent/tty.none\"");
  }
  EXPECT_FALSE(port.isOpen());

  char file[] = "/tmp/motlin-notty-XXXXXX";
  const int fd = mkstemp(file);
  ASSERT_GE(fd, 0);
  try {
    port.open(settingsFor(file));
    FAIL() << "opened a regular file as a serial port";
  } catch (const SerialOpenError& e) {
    EXPECT_EQ(e.errorNumber(), ENOTTY);
  }
  EXPECT_FALSE(port.isOpen());
  ::close(fd);
  ::unlink(file);
}

TEST(SerialOpenFailure, SecondOpenerIsToldThePortIsBusyUntilTheFirstCloses) {
  Pty pty;
  PosixSerialPort first;
  first.open(settingsFor(pty.path));
  ASSERT_TRUE(first.isOpen());

  PosixSerialPort second;
  try {
    second.open(settingsFor(pty.path));
    FAIL() << "two programs hold one port";
  } catch (const SerialOpenError& e) {
    EXPECT_EQ(e.errorNumber(), EBUSY);
    EXPECT_EQ(OpenFailureReason(e.errorNumber()), "Device busy: another program has it open");
  }
  EXPECT_FALSE(second.isOpen());

  first.close();
  second.open(settingsFor(pty.path));
  EXPECT_TRUE(second.isOpen());
}

// Tests run as root, for whom permission bits do not apply; the case runs in a child that gives
// up root for the user nobody, as a user outside the device's group would be.
TEST(SerialOpenFailure, UserOutsideTheDevicesGroupIsToldToJoinIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;

  Pty pty; // root's: like /dev/ttyUSB0 to a user outside dialout
  ASSERT_EQ(::chmod(pty.path.c_str(), 0600), 0); // whatever mode the system gave it

  constexpr int kPassed = 0, kFailed = 1, kCannotDrop = 77;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
      ::_exit(kCannotDrop);
    PosixSerialPort port;
    try {
      port.open(settingsFor(pty.path));
    } catch (const SerialOpenError& e) {
      const bool right =
          e.errorNumber() == EACCES &&
          OpenFailureReason(e.errorNumber()) ==
              "Permission denied: add yourself to the group dialout, then log in again" &&
          !port.isOpen();
      ::_exit(right ? kPassed : kFailed);
    }
    ::_exit(kFailed);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kCannotDrop) GTEST_SKIP() << "cannot change user here";
  EXPECT_EQ(WEXITSTATUS(status), kPassed);
}

} // namespace
} // namespace motlin
