#include "platform/console_user.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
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

// The administrators are the members that the group database lists for group sudo, as getent
// reads them, in its order.
TEST(ConsoleUser, AdministratorsAreTheSudoGroupsMembers) {
  const tavro::process::Result group = tavro::process::Run({"getent", "group", "sudo"});
  std::vector<std::string> listed;
  if (group.succeeded()) {
    std::string members = group.output.substr(group.output.rfind(':') + 1);
    while (!members.empty() && members.back() == '\n') members.pop_back();
    std::istringstream split(members);
    for (std::string member; std::getline(split, member, ',');) listed.push_back(member);
  }
  EXPECT_EQ(tavro::console_user::AdministratorGroupMembers(), listed);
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

// Sources inside `dir` only: no seat file, no display, nothing of the machine's.
Sources PrivateSources(const tavro::testing::TempDir& dir) {
  Sources sources;
  sources.seatFile = dir.file("seat0");
  sources.consoleDevice = dir.file("console");
  sources.displaySocketFolder = dir.mkdir("x11");
  sources.display.clear();
  return sources;
}

TEST(ConsoleUser, OwnerOfTheConsoleThenOfTheFirstDisplay) {
  tavro::testing::TempDir dir;
  Sources sources = PrivateSources(dir);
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

// The seat's active session wins over every file owner; its line is read strictly, and a
// line that names no user leaves the decision to the other sources.
TEST(ConsoleUser, ActiveSessionOfTheSeat) {
  struct passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const std::string nobodyUid = std::to_string(nobody->pw_uid);
  struct Case {
    std::string seat;
    std::optional<std::string> user;
  } cases[] = {
      {"ACTIVE=c2\nACTIVE_UID=0\n", std::string("root")},
      {"ACTIVE_UID=" + nobodyUid + "\n", std::string("nobody")},
      {"ACTIVE_UID=" + nobodyUid, std::string("nobody")},  // no line feed at the end
      {"ACTIVE=c2\n", std::nullopt},                       // nobody in front
      {"ACTIVE_UID=\n", std::nullopt},
      {"ACTIVE_UID=abc\n", std::nullopt},
      {"ACTIVE_UID=-1\n", std::nullopt},
      {"ACTIVE_UID= 0\n", std::nullopt},
      {"ACTIVE_UID=0;id\n", std::nullopt},
      {"ACTIVE_UID=99999999999999999999\n", std::nullopt},
      {"ACTIVE_UID=4294967294\n", std::nullopt},  // no such account
      {"ACTIVE_UID=4294967295\n", std::nullopt},  // the invalid id
      {"ACTIVE_UID=4294967296\n", std::nullopt},  // would wrap round to root
      {"ACTIVE_UID=9999999999\n", std::nullopt},
      {" ACTIVE_UID=0\n", std::nullopt},
      {std::string("ACTIVE_UID=0\0\n", 14), std::nullopt},
  };
  for (const Case& c : cases) {
    tavro::testing::TempDir dir;
    Sources sources = PrivateSources(dir);
    tavro::testing::WriteFile(sources.seatFile, c.seat);
    EXPECT_EQ(ConsoleUser(sources), c.user) << c.seat;
  }
}

// The socket of the process's own display names its user, root included; displays of
// other hosts and malformed names are not looked up.
TEST(ConsoleUser, OwnerOfTheOwnDisplay) {
  if (::geteuid() != 0) GTEST_SKIP() << "a socket of another user than root would be found anyway";
  tavro::testing::TempDir dir;
  Sources sources = PrivateSources(dir);
  tavro::testing::WriteFile(dir.file("x11/X7"), "");
  std::string owner = ::getpwuid(::geteuid())->pw_name;
  struct Case {
    const char* display;
    bool found;
  } cases[] = {
      {":7", true},   {":7.0", true},       {":7.12", true}, {"", false},
      {":", false},   {"7", false},         {":8", false},   {"host:7", false},
      {":7a", false}, {":../../X7", false}, {":-7", false},  {":123456", false},
  };
  for (const Case& c : cases) {
    sources.display = c.display;
    EXPECT_EQ(ConsoleUser(sources), c.found ? std::optional<std::string>(owner) : std::nullopt)
        << c.display;
  }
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
