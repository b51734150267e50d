// The one temporary folder of the test suites: made fresh, removed with everything in it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace tavro::testing {

// A new folder beneath $TMPDIR (or /tmp), removed with its whole content at the end of
// the scope. Aborts the test program when no folder can be made: every later step of a
// test would otherwise write somewhere unintended.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "tavro-test") {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of `name` inside the folder (nothing is made).
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Makes `name` (and its parents) inside the folder and answers its path.
  std::string mkdir(const std::string& name) const {
    std::string dir = file(name);
    std::filesystem::create_directories(dir);
    return dir;
  }

 private:
  std::string path_;
};

}  // namespace tavro::testing
