/*
 * Opens the service's Unix and TCP listening sockets, hands out connections taken from them as
 * Peer values, and holds the token that TCP clients are compared against. openUnix probes an
 * existing socket file before it replaces it, then records the device and inode of the file it
 * bound. setSocketGroup and close touch the path only while it still has that identity, so
 * openUnix has to come first. Failures to open or read are logged where they happen and returned
 * as a status. Listening and accepted sockets are non-blocking and closed on exec.
 */
#include "service/listeners.h"

#include "service/protocol.h"
#include "service/service_log.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace motlin {

namespace {

using Clock = std::chrono::steady_clock;

// Counted on what TokenOfFile returns, not on the file's size. The message in readToken spells the
// number out, so the two change together.
constexpr std::size_t kTokenMinLength = 32;

// Compares without leaving in the time taken where the first difference is.
bool sameToken(const std::string& a, const std::string& b) {
  // The lengths have to count on their own: the loop reads missing bytes as 0, so "ab" and "ab"
  // followed by a null byte would otherwise be equal.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

std::string errnoText(int err) {
  return std::strerror(err);
}

bool loopback(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET)
    return (ntohl(reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr) >> 24) == 127;
  if (a.ss_family != AF_INET6) return false;
  const in6_addr& six = reinterpret_cast<const sockaddr_in6&>(a).sin6_addr;
  return IN6_IS_ADDR_LOOPBACK(&six) || (IN6_IS_ADDR_V4MAPPED(&six) && six.s6_addr[12] == 127);
}

// Asks the socket for its address rather than judging the configured host, which may be a name. A
// failed getsockname counts as not loopback, so openTcp then gives its warning.
bool boundToLoopback(int fd) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  return ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 && loopback(a);
}

// What the limits of unauthorised clients count by: one host's IPv6 addresses are as many as it
// likes within its /64, so there they count as one.
std::string sourceOf(const sockaddr_storage& a, const std::string& address) {
  if (a.ss_family != AF_INET6) return address;
  in6_addr six = reinterpret_cast<const sockaddr_in6&>(a).sin6_addr;
  // Mapped IPv4 addresses all begin with the same eight zero bytes; cut to a /64 they would count
  // as one single source.
  if (IN6_IS_ADDR_V4MAPPED(&six)) return address;
  // Clears the host half: 2001:db8:1:2:a:b:c:d becomes 2001:db8:1:2::/64.
  std::memset(six.s6_addr + 8, 0, 8);
  char text[INET6_ADDRSTRLEN] = "?";
  ::inet_ntop(AF_INET6, &six, text, sizeof text);
  return std::string(text) + "/64";
}

} // namespace

Listeners::~Listeners() {
  close();
}

// May be called more than once: each descriptor is set to -1 once closed, so the destructor's call
// after an explicit one does nothing.
void Listeners::close() {
  if (unixFd_ >= 0) {
    ::close(unixFd_);
    unixFd_ = -1;
    // Only the socket this service made: a later one of another service stays.
    struct stat st {};
    if (::lstat(unixPath_.c_str(), &st) == 0 && st.st_dev == unixDev_ && st.st_ino == unixIno_)
      ::unlink(unixPath_.c_str());
  }
  if (tcpFd_ >= 0) {
    ::close(tcpFd_);
    tcpFd_ = -1;
  }
}

int Listeners::readToken(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    // Saved before close() and the building of the message, either of which may change errno.
    const int err = errno;
    if (fd >= 0) ::close(fd);
    ServiceLog(3, "motlind: " + file + ": " + errnoText(err));
    return 1;
  }
  // Checked on the open descriptor, so the mode belongs to the very file that is read below. 0640
  // passes, 0644 is refused.
  if ((st.st_mode & (S_IROTH | S_IWOTH)) != 0) {
    ::close(fd);
    ServiceLog(3, "motlind: token file " + file + " is open to others");
    return 1;
  }
  std::string text;
  char buf[512];
  // The size is tested before each read, so the text stops growing at 4096 bytes or at most one
  // buffer beyond.
  for (ssize_t n; text.size() < 4096 && (n = ::read(fd, buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  token_ = TokenOfFile(text);
  if (token_.size() < kTokenMinLength) {
    token_.clear();
    ServiceLog(3, "motlind: the token in " + file + " is shorter than 32 characters");
    return 1;
  }
  return 0;
}

// Tells a live socket from a leftover one by connecting to it. Only a refused connection gives 0,
// which lets openUnix unlink the file.
int Listeners::probe(const std::string& path, const WaitForEnd& waitForEnd) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path has to be shorter than sun_path; the zeroed addr supplies the ending null.
  std::memcpy(addr.sun_path, path.data(), path.size());
  // Without blocking: a service that is stopped with a full backlog would otherwise hold this
  // one in connect(), deaf to the signals it has already blocked.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(1);
  int rc, err;
  for (;;) {
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    err = errno;
    // EAGAIN from a non-blocking Unix connect means a full backlog: somebody holds the socket but
    // is not accepting. It is tried again for up to a second, with waitForEnd between the tries so
    // that a request to end is noticed.
    if (rc == 0 || err != EAGAIN || Clock::now() >= giveUp) break;
    if (waitForEnd(10)) {
      ::close(fd);
      return -1;
    }
  }
  ::close(fd);
  if (rc == 0 || err == EINPROGRESS) {
    ServiceLog(3, "motlind: a service already listens on " + path);
    return 1;
  }
  if (err == EAGAIN) {
    ServiceLog(3, "motlind: " + path + " is in use by a process that does not answer");
    return 1;
  }
  // Any other error, such as EACCES, leaves open whether the socket is served, so the file is kept
  // and the start fails.
  if (err != ECONNREFUSED) {
    ServiceLog(3, "motlind: " + path + ": " + errnoText(err));
    return 1;
  }
  return 0;
}

int Listeners::openUnix(const std::string& path, const WaitForEnd& waitForEnd) {
  unixPath_ = path;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  struct stat st {};
  // lstat looks at the path itself: a symbolic link is refused as not a socket, even if it points
  // to one.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      ServiceLog(3, "motlind: " + path + " exists and is not a socket");
      return 1;
    }
    if (const int rc = probe(path, waitForEnd); rc != 0) return rc;
    // Left over from a service that crashed.
    ::unlink(path.c_str());
  }
  unixFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // 0660: whoever shares the group may connect, nobody else.
  const mode_t old = ::umask(0117);
  // bind creates the file with the mode the umask leaves: 0777 without 0117 is 0660. The umask
  // belongs to the whole process, so it is put back directly afterwards.
  const int rc = ::bind(unixFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  const int err = errno;
  ::umask(old);
  if (rc != 0 || ::listen(unixFd_, 64) != 0) {
    // A failed bind has its errno in err, from before umask was called; otherwise listen failed
    // and errno is still its own.
    ServiceLog(3, "motlind: " + path + ": " + errnoText(rc != 0 ? err : errno));
    ::close(unixFd_);
    unixFd_ = -1;
    return 1;
  }
  // The identity that setSocketGroup and close later compare with the file at the path.
  if (::lstat(path.c_str(), &st) == 0) {
    unixDev_ = st.st_dev;
    unixIno_ = st.st_ino;
  }
  return 0;
}

void Listeners::setSocketGroup(gid_t gid, bool quietIfNotPermitted) {
  // Whoever may write the socket's folder may have put something else in its place by now: the
  // file is opened without following a link and changed through that one descriptor, so that
  // what is checked is what is changed.
  const int fd = ::open(unixPath_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_dev != unixDev_ ||
      st.st_ino != unixIno_) {
    if (fd >= 0) ::close(fd);
    ServiceLog(4, "motlind: " + unixPath_ +
                      " is no longer the service's socket; its group is "
                      "left alone");
    return;
  }
  // An owner of -1 leaves the owner as it is. The empty path with AT_EMPTY_PATH means the
  // descriptor's own file; plain fchown does not accept an O_PATH descriptor.
  if (::fchownat(fd, "", static_cast<uid_t>(-1), gid, AT_EMPTY_PATH) != 0 &&
      !(quietIfNotPermitted && errno == EPERM))
    ServiceLog(4,
               "cannot give the socket the group " + std::to_string(gid) + ": " + errnoText(errno));
  ::close(fd);
}

int Listeners::openTcp(const std::string& host, std::uint16_t listenPort) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(listenPort);
  const std::string where = host + ":" + port;
  if (const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    ServiceLog(3, "motlind: cannot listen on " + where + ": " + ::gai_strerror(rc));
    return 1;
  }
  int err = 0;
  // Addresses are tried in the order resolved until one listens. Only one socket is kept, so a
  // name with both IPv4 and IPv6 addresses is served on the first that works; err keeps the last
  // failure for the message.
  for (addrinfo* a = found; a != nullptr && tcpFd_ < 0; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      err = errno;
      continue;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 16) == 0) {
      tcpFd_ = fd;
    } else {
      err = errno;
      ::close(fd);
    }
  }
  ::freeaddrinfo(found);
  if (tcpFd_ < 0) {
    ServiceLog(3, "motlind: cannot listen on " + where + ": " + errnoText(err));
    return 1;
  }
  if (!boundToLoopback(tcpFd_))
    ServiceLog(4, "TCP on " + where +
                      " is not encrypted: across a network use an SSH tunnel "
                      "(ssh -L " +
                      port + ":localhost:" + port + " gateway-host)");
  return 0;
}

std::optional<Peer> Listeners::accept(int listenFd, bool tcp) {
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  const int fd =
      ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
  // Covers the ordinary case of no connection waiting as well as a failed accept; the caller
  // cannot tell them apart.
  if (fd < 0) return std::nullopt;
  Peer p;
  // The descriptor passes to the caller with the Peer; close() here deals with the listening
  // sockets only.
  p.fd = fd;
  p.tcp = tcp;
  if (tcp) {
    char host[INET6_ADDRSTRLEN] = "?";
    if (peer.ss_family == AF_INET)
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, host, sizeof host);
    else if (peer.ss_family == AF_INET6)
      ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr, host, sizeof host);
    p.address = host;
    p.source = sourceOf(peer, p.address);
    p.who = std::string("TCP ") + host;
  } else {
    // The kernel supplies these credentials, not the client. address and source stay empty for a
    // Unix peer.
    ucred cred{};
    socklen_t n = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &n) == 0)
      p.who = "uid " + std::to_string(cred.uid) + " pid " + std::to_string(cred.pid);
    else
      p.who = "unknown peer";
  }
  return p;
}

// Meaningful only once readToken has returned 0, as token_ is empty until then.
bool Listeners::tokenMatches(const std::string& token) const {
  return sameToken(token, token_);
}

} // namespace motlin
