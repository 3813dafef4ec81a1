#pragma once
// Every test and benchmark process that includes this runs with configuration and state folders
// of its own, made before main() and removed after it: nothing it starts (the window, the tools)
// reads or writes the user's settings, and no run sees what another left.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace motlin::test {

class TempXdgHome {
public:
  TempXdgHome() {
    // A child of a test process (the window run again as a child, say) keeps its parent's
    // folders, so that the parent finds what the child left there.
    if (std::getenv(kMarker) != nullptr) return;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/motlin-home-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort(); // never fall back to the real ones
    root_ = pattern;
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
      const std::string dir = root_ + "/" + name;
      std::filesystem::create_directories(dir);
      ::setenv(name, dir.c_str(), 1);
    }
    ::setenv(kMarker, root_.c_str(), 1);
  }
  ~TempXdgHome() {
    if (root_.empty()) return; // a child's: its parent removes them
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempXdgHome(const TempXdgHome&) = delete;
  TempXdgHome& operator=(const TempXdgHome&) = delete;
  [[nodiscard]] const std::string& root() const { return root_; }

private:
  static constexpr const char* kMarker = "MOTLIN_TEST_XDG_HOME";
  std::string root_;
};

// One per process, whichever files include this.
inline const TempXdgHome kTempXdgHome;

} // namespace motlin::test
