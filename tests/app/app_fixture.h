#pragma once
// Small helpers shared by the window tests: a settable clock, a pseudo-terminal whose slave end
// is listed as a serial device in a folder of the test's own, and frame bytes.

#include "capture/local_clock.h"
#include "temp_home.h"

#include <QByteArray>
#include <QTemporaryDir>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// Read on the port's thread too, hence atomic.
struct FakeClock final : motlin::LocalClock {
  std::atomic<motlin::LocalTime> t{1734169745250}; // 14-12-24 09:49:05.250
  [[nodiscard]] motlin::LocalTime now() const override { return t.load(); }
};

// A pseudo-terminal; the test holds the master end, the window opens the slave by its link.
struct Pty {
  int master = -1;
  int slave = -1;
  std::string slavePath;
  Pty() {
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) == 0) slavePath = name;
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  }
  ~Pty() {
    closeMaster();
    if (slave >= 0) ::close(slave);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  void closeMaster() {
    if (master >= 0) ::close(master);
    master = -1;
  }
  void send(const QByteArray& bytes) const {
    qsizetype done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(master, bytes.constData() + done, size_t(bytes.size() - done));
      if (n > 0) {
        done += n;
      } else {
        pollfd p{master, POLLOUT, 0};
        ::poll(&p, 1, 50);
      }
    }
  }
  // Reads what the window wrote, waiting up to `ms` for at least `want` bytes.
  QByteArray receive(qsizetype want, int ms = 2000) const {
    QByteArray out;
    for (int waited = 0; out.size() < want && waited < ms; waited += 10) {
      char buf[512];
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) {
        out.append(buf, n);
        continue;
      }
      pollfd p{master, POLLIN, 0};
      ::poll(&p, 1, 10);
    }
    return out;
  }
  void drain() const { receive(1 << 20, 50); }
};

inline QByteArray frame(std::uint16_t command, const QByteArray& payload) {
  QByteArray f;
  f.append(char(0xFE));
  f.append(char(payload.size()));
  f.append(char(command >> 8));
  f.append(char(command & 0xFF));
  f.append(payload);
  std::uint8_t fcs = 0;
  for (qsizetype i = 1; i < f.size(); ++i) fcs ^= std::uint8_t(f[i]);
  f.append(char(fcs));
  return f;
}

inline QByteArray hex(const char* spaced) {
  return QByteArray::fromHex(QByteArray(spaced));
}
