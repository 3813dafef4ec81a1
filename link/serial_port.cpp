/*
 * Opens a terminal device as a raw serial line and moves bytes through it without blocking reads.
 * Selector texts become settings, open() turns those into termios flags and speed codes, and the
 * descriptor is stored only once the line is configured, so every other operation can take a
 * negative descriptor to mean closed. A hang-up found while reading is reported to the caller, who
 * still has to call close(). The low-latency flag is remembered across open() and close() so that
 * the driver gets its old setting back.
 */
#include "link/serial_port.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <charconv>

namespace motlin {

namespace {

struct BaudEntry {
  int rate;
  speed_t code;
};

// One table serves both the check of the selector text and the translation to a termios code, so a
// rate accepted from the selector has a code.
constexpr std::array<BaudEntry, 13> kBauds{{
    {300, B300},
    {600, B600},
    {1200, B1200},
    {2400, B2400},
    {4800, B4800},
    {9600, B9600},
    {19200, B19200},
    {38400, B38400},
    {57600, B57600},
    {115200, B115200},
    {230400, B230400},
    {460800, B460800},
    {921600, B921600},
}};

speed_t speedCode(int rate) {
  for (const auto& b : kBauds)
    if (b.rate == rate) return b.code;
  return B9600;
}

// The whole text must be a number: an empty text, an overflow or trailing characters, as in "9600
// ", give -1, which matches no baud rate and no data-bit count.
int parseInt(std::string_view s) {
  int v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return -1;
  return v;
}

} // namespace

void ApplySelectorTexts(SerialSettings& settings, std::string_view baudText,
                        std::string_view dataBitsText, std::string_view parityText,
                        std::string_view stopBitsText) {
  const int baud = parseInt(baudText);
  settings.baudRate = 9600;
  for (const auto& b : kBauds)
    if (b.rate == baud) settings.baudRate = baud;

  const int bits = parseInt(dataBitsText);
  // The length test turns away texts such as "07", which would parse to 7 but is not an offered
  // item; it gives 8.
  settings.dataBits = (dataBitsText.size() == 1 && bits >= 5 && bits <= 8) ? bits : 8;

  if (parityText == "Odd")
    settings.parity = Parity::Odd;
  else if (parityText == "Even")
    settings.parity = Parity::Even;
  else if (parityText == "Mark")
    settings.parity = Parity::Mark;
  else if (parityText == "Space")
    settings.parity = Parity::Space;
  else
    settings.parity = Parity::None;

  settings.stopBits = stopBitsText == "2" ? 2 : 1;
}

std::string OpenFailureReason(int errorNumber) {
  switch (errorNumber) {
  case EACCES:
  case EPERM:
    return "Permission denied: add yourself to the group dialout, then log in again";
  case EBUSY:
    return "Device busy: another program has it open";
  default:
    return std::strerror(errorNumber);
  }
}

PosixSerialPort::~PosixSerialPort() {
  close();
}

void PosixSerialPort::open(const SerialSettings& settings) {
  close();
  settings_ = settings;
  const int fd = ::open(settings.devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    throw SerialOpenError("Unable to open serial port \"" + settings.devicePath + "\"", errno);
  // Closing the descriptor also drops the lock. The error number comes in by value, taken before
  // ::close can change errno.
  const auto fail = [&](int err) {
    ::close(fd);
    return SerialOpenError("Unable to configure serial port \"" + settings.devicePath + "\"", err);
  };
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    // flock reports a lock held elsewhere as EWOULDBLOCK; as EBUSY it gets the "Device busy" text
    // from OpenFailureReason.
    throw SerialOpenError("Unable to open serial port \"" + settings.devicePath + "\"",
                          err == EWOULDBLOCK ? EBUSY : err);
  }

  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) throw fail(errno);
  ::cfmakeraw(&tio);
  // cfmakeraw leaves CS8 set, and the size codes are values of one field, not separate bits:
  // without clearing CSIZE, OR-ing in CS5 would still mean 8 bits.
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CMSPAR);
  tio.c_cflag |= CLOCAL | CREAD;
  switch (settings.dataBits) {
  case 5:
    tio.c_cflag |= CS5;
    break;
  case 6:
    tio.c_cflag |= CS6;
    break;
  case 7:
    tio.c_cflag |= CS7;
    break;
  default:
    tio.c_cflag |= CS8;
    break;
  }
  switch (settings.parity) {
  case Parity::None:
    break;
  case Parity::Odd:
    tio.c_cflag |= PARENB | PARODD;
    break;
  case Parity::Even:
    tio.c_cflag |= PARENB;
    break;
  // CMSPAR makes the parity bit constant: 1 with PARODD (mark), 0 without it (space).
  case Parity::Mark:
    tio.c_cflag |= PARENB | PARODD | CMSPAR;
    break;
  case Parity::Space:
    tio.c_cflag |= PARENB | CMSPAR;
    break;
  }
  if (settings.stopBits == 2) tio.c_cflag |= CSTOPB;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // VMIN 1 with a non-blocking descriptor: "nothing yet" reads as EAGAIN, so a read of 0 bytes
  // can only mean end of file.
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  const speed_t speed = speedCode(settings.baudRate);
  if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0 ||
      ::tcsetattr(fd, TCSANOW, &tio) != 0)
    throw fail(errno);
  fd_ = fd;
  restoreSerialFlags_ = false;
  // From here on nothing fails the open. The old flags are saved only if this call really changed
  // them, so a port already at low latency is left alone by close().
  serial_struct serial{};
  if (::ioctl(fd, TIOCGSERIAL, &serial) == 0 && (serial.flags & ASYNC_LOW_LATENCY) == 0) {
    const int before = serial.flags;
    serial.flags |= ASYNC_LOW_LATENCY;
    if (::ioctl(fd, TIOCSSERIAL, &serial) == 0) {
      savedSerialFlags_ = before;
      restoreSerialFlags_ = true;
    }
  }
}

// Safe to repeat: open() and the destructor both call it. The flags go back before ::close because
// the ioctl needs the descriptor, and the structure is read afresh so that only its flags change.
void PosixSerialPort::close() {
  if (fd_ >= 0) {
    if (restoreSerialFlags_) {
      serial_struct serial{};
      if (::ioctl(fd_, TIOCGSERIAL, &serial) == 0) {
        serial.flags = savedSerialFlags_;
        (void)::ioctl(fd_, TIOCSSERIAL, &serial);
      }
      restoreSerialFlags_ = false;
    }
    ::close(fd_);
    fd_ = -1;
  }
}

PosixSerialPort::ReadResult PosixSerialPort::readAvailable(std::string& out) {
  ReadResult r;
  if (fd_ < 0) return r;
  // With 16 rounds a call takes at most 16 x 16384 = 262144 bytes; an interrupted read uses up a
  // round too.
  char buf[16384];
  // A bounded helping per call: a sender faster than the program must not keep it here; what is
  // left makes the device readable again at once.
  for (int chunk = 0; chunk < 16; ++chunk) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      r.bytes += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // End of file, EIO and the like: the device is gone (a pseudo-terminal whose other end
    // closed, an unplugged adapter).
    r.hungUp = true;
    // Bytes read in earlier rounds stay in the buffer and in the count, so the caller can still
    // use what came before the hang-up.
    return r;
  }
  if (r.bytes == 0) {
    // Readable but nothing to read: only a hang-up or an error condition explains that, and
    // ignoring it would wake the caller again at once.
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) r.hungUp = true;
  }
  return r;
}

std::size_t PosixSerialPort::bytesWaiting() const {
  int n = 0;
  if (fd_ < 0 || ::ioctl(fd_, FIONREAD, &n) != 0 || n < 0) return 0;
  return static_cast<std::size_t>(n);
}

void PosixSerialPort::write(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return;
  std::size_t done = 0;
  // Counts waits over the whole frame and is not reset by progress: ten polls of up to 10 ms bound
  // the waiting at about 100 ms.
  int waits = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waits++ < 10) {
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, 10);
      continue;
    }
    return; // not checked by the callers; the receive side notices a device that is gone
  }
}

} // namespace motlin
