#include "platform/console_user.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testsupport/file_util.h"
#include "testsupport/temp_dir.h"

namespace {

using tavro::console_user::ConsoleUser;
using tavro::console_user::Sources;

TEST(ConsoleUser, PlainUserNames) {
  struct Case {
    const char* name;
    bool plain;
  } cases[] = {
      {"alice", true},      {"j.doe_2", true},  {"a-b", true},
      {"a;touch X", false}, {"", false},        {"-rf", false},
      {"../etc", false},    {".hidden", false}, {"a b", false},
      {"a/b", false},       {"$(id)", false},   {"0123456789012345678901234567890123", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tavro::console_user::IsPlainUserName(c.name), c.plain) << c.name;
}

// Makes `path` a file owned by a user of the password database other than root.
bool OwnedByOther(const std::string& path, std::string* name) {
  tavro::testing::WriteFile(path, "");
  for (const char* candidate : {"nobody", "daemon", "lp"}) {
    struct passwd* pw = ::getpwnam(candidate);
    if (pw != nullptr && pw->pw_uid != 0 && ::lchown(path.c_str(), pw->pw_uid, pw->pw_gid) == 0) {
      *name = pw->pw_name;
      return true;
    }
  }
  return false;
}

TEST(ConsoleUser, OwnerOfTheConsoleThenOfTheFirstDisplay) {
  tavro::testing::TempDir dir;
  Sources sources{dir.file("console"), dir.mkdir("x11")};
  EXPECT_EQ(ConsoleUser(sources), std::nullopt) << "nothing there";
  std::string other;
  if (::geteuid() != 0 || !OwnedByOther(dir.file("x11/X1"), &other))
    GTEST_SKIP() << "giving a file to another user needs root";
  tavro::testing::WriteFile(dir.file("console"), "");  // root's (or ours): no session user
  tavro::testing::WriteFile(dir.file("x11/X0"), "");
  EXPECT_EQ(ConsoleUser(sources), other) << "X0 is root's, X1 the user's";
  std::string consoleOwner;
  ASSERT_TRUE(OwnedByOther(dir.file("console"), &consoleOwner));
  EXPECT_EQ(ConsoleUser(sources), consoleOwner);
}

TEST(ConsoleUser, TestDouble) {
  tavro::console_user::ScopedConsoleUser user(std::string("alice"));
  EXPECT_EQ(ConsoleUser(), "alice");
  {
    tavro::console_user::ScopedConsoleUser none(std::nullopt);
    EXPECT_EQ(ConsoleUser(), std::nullopt);
  }
  EXPECT_EQ(ConsoleUser(), "alice");
}

}  // namespace
