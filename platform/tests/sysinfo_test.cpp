#include "platform/sysinfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

TEST(SysInfo, KernelReleaseForProductVersionTable) {
  struct Case { const char* product; const char* kernel; };
  const Case cases[] = {
      {"10.6.8", "10.7.0"},  {"10.7", "11.0.0"},   {"10.15.7", "19.6.0"}, {"11.3", "20.2.0"},
      {"14.2.1", "23.1.0"},  {"", ""},              {"banana", ""},         {"9.2", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tavro::sysinfo::KernelReleaseForProductVersion(c.product), c.kernel) << c.product;
}

TEST(SysInfo, ReadsTheVersionFileBeneathTheSystemRoot) {
  char dir[] = "/tmp/sysinfotestXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::filesystem::path core = std::filesystem::path(dir) / "System/Library/CoreServices";
  std::filesystem::create_directories(core);
  const char* old = std::getenv("TAVRO_SYSTEM_ROOT");
  std::string saved = old ? old : "";
  setenv("TAVRO_SYSTEM_ROOT", dir, 1);

  EXPECT_EQ(tavro::sysinfo::ProductVersion(), "");
  EXPECT_EQ(tavro::sysinfo::KernelOsRelease(), "");

  std::ofstream(core / "SystemVersion.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>ProductName</key><string>Mac OS X</string>"
         "<key>ProductVersion</key><string>10.13.6</string></dict></plist>\n";
  EXPECT_EQ(tavro::sysinfo::ProductVersion(), "10.13.6");
  EXPECT_EQ(tavro::sysinfo::KernelOsRelease(), "17.5.0");

  if (old) setenv("TAVRO_SYSTEM_ROOT", saved.c_str(), 1); else unsetenv("TAVRO_SYSTEM_ROOT");
  std::filesystem::remove_all(dir);
}

}  // namespace
