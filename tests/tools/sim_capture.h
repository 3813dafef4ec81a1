#pragma once
// A capture of the node simulator, made through the receive path as the window makes one.

#include "capture/capture_session.h"
#include "capture/process_packet.h"
#include "store/capture_file.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace motlin::test {

// Runs the simulator with the given options and records what it sends through the receive path,
// stamped with the computer's clock as the window stamps it, until it ends.
inline std::string captureSimulator(const TempDir& dir, const std::vector<std::string>& options) {
  const std::string link = dir.file("tty.sim");
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    std::vector<std::string> args{NODESIM_PATH, "--link", link, "--quiet"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(NODESIM_PATH, argv.data());
    ::_exit(127);
  }
  int fd = -1;
  for (int i = 0; i < 500 && fd < 0; ++i) {
    fd = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) ::usleep(10000);
  }
  EXPECT_GE(fd, 0);
  termios tio{};
  ::tcgetattr(fd, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(fd, TCSANOW, &tio);
  // The simulator holds its output until the program speaks: nothing is made before we listen.
  EXPECT_EQ(::write(fd, "", 1), 1);
  SystemLocalClock clock;
  CaptureSession s(clock.now());
  ReceiveContext ctx{s.state, s.discipline, clock, nullptr};
  char buf[4096];
  bool running = true;
  int status = 0;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, 20);
    if (ready > 0) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        s.state.strRxBuf.append(buf, static_cast<std::size_t>(n));
        ProcessPacket(s.state.strRxBuf, s.bdsPackets, false, ctx);
        continue;
      }
      if (!running) break; // the terminal went with the simulator
    } else if (!running) {
      break;
    }
    if (running && ::waitpid(pid, &status, WNOHANG) == pid) running = false;
  }
  ::close(fd);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string path = dir.file("sim.mtq");
  SaveCaptureFile(path, s.bdsPackets, s.state.intPacketId);
  return path;
}

} // namespace motlin::test
