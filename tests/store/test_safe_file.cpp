// Saving over what is already there: protections, owners, links, limits and the messages.

#include "store/errors.h"
#include "store/input_file.h"
#include "store/safe_file.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

#include <vector>

using namespace motlin;
using namespace motlin::test;

namespace {

constexpr uid_t kNobody = 65534;

// Saves `bytes` to `path`; the error message, empty on success.
std::string save(const std::string& path, const std::string& bytes) {
  try {
    SafeFileWriter w(path);
    w.stream().writeBuffer(bytes);
    w.commit();
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

std::string unableToCreate(const std::string& path) {
  return "Unable to create file \"" + path + "\"";
}

// Every refusal names the file and the system's reason.
std::string refused(const std::string& path, int err) {
  return unableToCreate(path) + ": " + std::strerror(err);
}

struct stat statOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

} // namespace

// Permission bits bind only an unprivileged user: these cases run in a child that is nobody.
TEST(SafeFile, ProtectionsOfTheFileAndItsFolderAsNobody) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path.c_str(), 0777), 0);
  // A write-protected file in a folder anyone may write to is refused, as a plain create would.
  const std::string locked = dir.file("locked.mtq");
  spit(locked, "old");
  ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
  const int lockedResult =
      RunAsNobody([&] { return save(locked, "new") == refused(locked, EACCES) ? 0 : 1; });
  if (lockedResult < 0) GTEST_SKIP() << "cannot drop to an unprivileged user here";
  EXPECT_EQ(lockedResult, 0);
  EXPECT_EQ(slurp(locked), "old");

  // A file we may write, in a folder we may not: written in place.
  TempDir ro;
  const std::string mine = ro.file("mine.mtq");
  spit(mine, "an older and longer content");
  ASSERT_EQ(::chown(mine.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(mine.c_str(), 0640), 0);
  ASSERT_EQ(::chmod(ro.path.c_str(), 0755), 0); // root's folder: nobody cannot add a file
  EXPECT_EQ(RunAsNobody([&] { return save(mine, "new").empty() ? 0 : 1; }), 0);
  EXPECT_EQ(slurp(mine), "new");
  EXPECT_EQ(ro.entries(), 1u);
  EXPECT_EQ(statOf(mine).st_mode & 07777, 0640u);
  // Where nothing may be written at all, the message is the one of a plain create.
  const std::string absent = ro.file("absent.mtq");
  EXPECT_EQ(RunAsNobody([&] { return save(absent, "x") == refused(absent, EACCES) ? 0 : 1; }), 0);
}

// Only a regular file is ever replaced: whatever else stands at the target stays what it was, and
// the message says why. Devices and FIFOs are refused, not written in place.
TEST(SafeFile, TargetsThatAreNoRegularFileAreRefused) {
  TempDir dir;
  const std::string fifo = dir.file("pipe.mtq");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string loop = dir.file("loop.mtq");
  ASSERT_EQ(::symlink("loop.mtq", loop.c_str()), 0);
  const std::string folder = dir.file("folder.mtq");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string sock = dir.file("sock.mtq");
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(sock.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
  ASSERT_EQ(::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  // A null device of our own where the system allows making one (as root, outside containers
  // that forbid it).
  const std::string node = dir.file("null.mtq");
  const bool haveNode = ::mknod(node.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
  // Write-protected: no write bit at all stops root too.
  const std::string locked = dir.file("locked.mtq");
  spit(locked, "old");
  ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);

  struct Case {
    std::string path;
    std::string message;
    mode_t type; // what must still be there afterwards (lstat)
  };
  std::vector<Case> cases = {
      {fifo, unableToCreate(fifo) + ": Not a regular file", S_IFIFO},
      {sock, refused(sock, ENXIO), S_IFSOCK},
      {loop, refused(loop, ELOOP), S_IFLNK},
      {folder, refused(folder, EISDIR), S_IFDIR},
      {locked, refused(locked, EACCES), S_IFREG},
      {"/dev/null", unableToCreate("/dev/null") + ": Not a regular file", S_IFCHR},
  };
  if (haveNode) cases.push_back({node, unableToCreate(node) + ": Not a regular file", S_IFCHR});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(save(c.path, "new"), c.message);
    EXPECT_EQ(statOf(c.path).st_mode & S_IFMT, c.type);
  }
  EXPECT_EQ(slurp(locked), "old");
  // No temporary file left behind by any of them.
  EXPECT_EQ(dir.entries(), haveNode ? 6u : 5u);
  ::close(s);
  if (!haveNode) GTEST_SKIP() << "device nodes cannot be made here; the rest was checked";
}

TEST(SafeFile, ReplacementKeepsOwnerAndOnlyThePermissionBits) {
  if (::geteuid() != 0) GTEST_SKIP() << "setting another user's ownership needs root";
  TempDir dir;
  const std::string path = dir.file("theirs.mtq");
  spit(path, "old");
  ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(path.c_str(), 06755), 0);
  ASSERT_EQ(save(path, "new"), "");
  const struct stat st = statOf(path);
  EXPECT_EQ(slurp(path), "new");
  EXPECT_EQ(st.st_mode & 07777, 0755u); // no set-user or set-group bit on the new file
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_gid, kNobody);
}

TEST(SafeFile, LongNamesAndLinks) {
  TempDir dir;
  // A name of 250 bytes, close to the usual limit of 255: the temporary name must not add to it.
  const std::string longName = dir.path + "/" + std::string(246, 'n') + ".mtq";
  EXPECT_EQ(save(longName, "long"), "");
  EXPECT_EQ(slurp(longName), "long");
  EXPECT_EQ(dir.entries(), 1u);

  // A link to a file that does not exist yet creates that file and stays a link.
  const std::string target = dir.file("target.mtq");
  const std::string link = dir.file("link.mtq");
  ASSERT_EQ(::symlink("target.mtq", link.c_str()), 0);
  EXPECT_EQ(save(link, "through"), "");
  EXPECT_TRUE(S_ISLNK(statOf(link).st_mode));
  EXPECT_EQ(slurp(target), "through");
  // And an existing target is replaced through it, the link again untouched.
  EXPECT_EQ(save(link, "again"), "");
  EXPECT_TRUE(S_ISLNK(statOf(link).st_mode));
  EXPECT_EQ(slurp(target), "again");
}

// Under a file-size limit the save fails with the write error, naming the file and the reason,
// and leaves neither a temporary file nor a changed target. The child keeps the default action
// of SIGXFSZ, which would kill it if the writer did not set it aside.
TEST(SafeFile, FileSizeLimitIsAWriteError) {
  TempDir dir;
  const std::string path = dir.file("limited.mtq");
  spit(path, "before");
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_DFL);
    rlimit lim{1000, 1000};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    const std::string msg = save(path, std::string(200000, 'x'));
    const std::string want = "Stream write error\n" + path + ": " + std::strerror(EFBIG);
    ::_exit(msg == want ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(slurp(path), "before");
  EXPECT_EQ(dir.entries(), 1u);
}

// Inputs read as a whole are regular files; anything else is refused at once, a named pipe
// without a writer included (it used to block for ever: the child's alarm turns that into a
// failure).
TEST(InputFile, OnlyRegularFiles) {
  TempDir dir;
  const std::string fifo = dir.file("pipe.mtq");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  spit(dir.file("plain.mtq"), "x");
  struct Case {
    std::string path;
    bool accepted;
    std::string reason;
  };
  const Case cases[] = {{fifo, false, "Not a regular file"},
                        {dir.path, false, std::strerror(EISDIR)},
                        {"/dev/zero", false, "Not a regular file"},
                        {"/dev/urandom", false, "Not a regular file"},
                        {dir.file("none"), false, std::strerror(ENOENT)},
                        {dir.file("plain.mtq"), true, ""}};
  for (const Case& c : cases) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::alarm(10);
      try {
        (void)OpenRegularFile(c.path);
        ::_exit(0);
      } catch (const Error& e) {
        ::_exit(std::string(e.what()) == "Unable to open file \"" + c.path + "\": " + c.reason ? 1
                                                                                               : 2);
      }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << c.path << " hung or crashed";
    EXPECT_EQ(WEXITSTATUS(status), c.accepted ? 0 : 1) << c.path;
  }
}
