#pragma once
// Small fakes shared by the core tests: a clock the test sets, a serial line that records frames,
// and hex helpers.

#include "capture/local_clock.h"
#include "capture/serial_writer.h"
#include "temp_home.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <grp.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace motlin::test {

struct FakeClock final : LocalClock {
  LocalTime t = 0;
  LocalTime now() const override { return t; }
};

struct RecordingSerial final : SerialWriter {
  std::vector<std::vector<std::uint8_t>> writes;
  void write(std::span<const std::uint8_t> bytes) override {
    writes.emplace_back(bytes.begin(), bytes.end());
  }
};

// "FE 01 E1" -> bytes; spaces optional.
inline std::string unhex(const std::string& hex) {
  std::string out;
  int hi = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else
      continue;
    if (hi < 0)
      hi = v;
    else {
      out.push_back(static_cast<char>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

inline std::string hex(const std::string& bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (unsigned char c : bytes) {
    if (!s.empty()) s.push_back(' ');
    s.push_back(d[c >> 4]);
    s.push_back(d[c & 15]);
  }
  return s;
}

inline std::string hex(const std::vector<std::uint8_t>& bytes) {
  return hex(std::string(bytes.begin(), bytes.end()));
}

// A frame FE LEN CMD0 CMD1 payload FCS.
inline std::string frame(std::uint16_t command, const std::string& payload) {
  std::string f;
  f.push_back(static_cast<char>(0xFE));
  f.push_back(static_cast<char>(payload.size()));
  f.push_back(static_cast<char>(command >> 8));
  f.push_back(static_cast<char>(command & 0xFF));
  f += payload;
  unsigned char fcs = 0;
  for (std::size_t i = 1; i < f.size(); ++i) fcs ^= static_cast<unsigned char>(f[i]);
  f.push_back(static_cast<char>(fcs));
  return f;
}

inline std::string le(std::uint64_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}

// A folder of the test's own, removed with everything in it.
struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/motlin-test-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] std::string file(const char* name) const { return path + "/" + name; }
  [[nodiscard]] std::size_t entries() const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(path)) ++n;
    return n;
  }
};

// A small file system of its own for fault injection: a disk that fills up at `bytes`, which can
// be made read-only. Mounting needs the rights to do so; without them ok() is false and the test
// is skipped.
struct SmallDisk {
  TempDir dir;
  bool mounted = false;
  explicit SmallDisk(std::size_t bytes) {
    const std::string opts = "size=" + std::to_string(bytes);
    mounted = ::mount("tmpfs", dir.path.c_str(), "tmpfs", 0, opts.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted) ::umount2(dir.path.c_str(), MNT_DETACH);
  }
  [[nodiscard]] bool ok() const { return mounted; }
  bool makeReadOnly() {
    return ::mount(nullptr, dir.path.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }
  bool makeWritable() {
    return ::mount(nullptr, dir.path.c_str(), nullptr, MS_REMOUNT, nullptr) == 0;
  }
  [[nodiscard]] std::string file(const char* name) const { return dir.file(name); }
};

// Runs `body` in a child process that has dropped to the unprivileged user nobody, for the cases
// where permission bits matter (the tests run as root, whom they do not stop). The child's exit
// status is body's result: 0 for success. Returns -1 when the drop is impossible here (not root),
// so the caller can skip.
template <class Body> int RunAsNobody(Body&& body) {
  constexpr uid_t kNobody = 65534;
  if (::geteuid() != 0) return -1;
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
      ::_exit(77);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return WEXITSTATUS(status) == 77 ? -1 : WEXITSTATUS(status);
}

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void spit(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Runs a command-line program with `args`; its exit status and what it wrote.
struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

inline ToolRun runTool(const std::string& program, const std::string& args, const TempDir& dir) {
  const std::string out = dir.file("stdout"), err = dir.file("stderr");
  const int rc = std::system((program + " " + args + " >" + out + " 2>" + err).c_str());
  return {WEXITSTATUS(rc), slurp(out), slurp(err)};
}

} // namespace motlin::test
