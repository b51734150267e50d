/*
 * Gives the foundation tests a scratch folder that deletes itself, whole-file read and write
 * helpers, and a gtest environment that starts the wx base library without a display. TempDir
 * builds a unique folder from a mkdtemp template under TMPDIR, or under /tmp when TMPDIR is unset
 * or empty. It appends the optional suffix to that folder's name, creates the result, and removes
 * the template folder when it goes out of scope. WxBaseEnvironment keeps one wxInitializer alive
 * from SetUp to TearDown.
 */
#ifndef TAVRO_UPDATER_FOUNDATION_TEST_SUPPORT_H
#define TAVRO_UPDATER_FOUNDATION_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <wx/init.h>
#include <wx/string.h>

#include "testsupport/scoped_env.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace foundation_test {

using EnvGuard = tavro::testing::ScopedEnv;

// A fresh folder removed with everything in it at the end of the scope.
class TempDir {
 public:
  explicit TempDir(const std::string& suffix = "") {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/foundation_test_XXXXXX";
    // mkdtemp rewrites the trailing XXXXXX of tmpl in place and creates the folder; failure aborts
    // the run, since no test can work without it.
    if (mkdtemp(&tmpl[0]) == nullptr) std::abort();
    path_ = tmpl + suffix;
    std::filesystem::create_directories(path_);
    root_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(root_, ec);
  }
  const std::string& path() const { return path_; }
  wxString wxpath() const { return wxString::FromUTF8(path_.c_str()); }

 private:
  std::string root_;
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// The toolkit's base library, without a display.
class WxBaseEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { init_ = std::make_unique<wxInitializer>(); ASSERT_TRUE(init_->IsOk()); }
  void TearDown() override { init_.reset(); }

 private:
  std::unique_ptr<wxInitializer> init_;
};

}  // namespace foundation_test

#endif
