#include "paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

class EnvGuard {
 public:
  EnvGuard(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value) setenv(name, value, 1); else unsetenv(name);
  }
  ~EnvGuard() {
    if (had_) setenv(name_, old_.c_str(), 1); else unsetenv(name_);
  }
 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

TEST(Paths, MapPathTable) {
  EnvGuard root("TAVRO_SYSTEM_ROOT", "/tmp/sysroot/");
  EnvGuard home("HOME", "/home/ann");
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      {"/Library/Caches/ZUV", "/tmp/sysroot/Library/Caches/ZUV"},
      {"/Applications/Tavro Driver Updater.app", "/tmp/sysroot/Applications/Tavro Driver Updater.app"},
      {"~/Library/Preferences", "/home/ann/Library/Preferences"},
      {"~", "/home/ann"},
      {"relative/file", "relative/file"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tavro::paths::MapPath(c.in), c.out) << c.in;
}

TEST(Paths, DefaultRootIsTheRealRoot) {
  EnvGuard root("TAVRO_SYSTEM_ROOT", nullptr);
  EXPECT_EQ(tavro::paths::SystemRoot(), "");
  EXPECT_EQ(tavro::paths::MapPath("/Library/Caches"), "/Library/Caches");
  EnvGuard slash("TAVRO_SYSTEM_ROOT", "/");
  EXPECT_EQ(tavro::paths::MapPath("/Library/Caches"), "/Library/Caches");
}

TEST(Paths, HomeFallsBackToPasswordDatabase) {
  EnvGuard home("HOME", nullptr);
  EXPECT_FALSE(tavro::paths::HomeDirectory().empty());
}

}  // namespace
