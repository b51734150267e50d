// The installer stand-in's hand on the system root as root uses it: what it makes takes the
// package's modes whatever the caller's umask, and what another user put on the way (a link
// where the payload has a folder, a folder of theirs, a link swapped in mid-run) never moves
// a file of the payload elsewhere.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "testsupport/as_nobody.h"
#include "testsupport/file_util.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"

namespace {

namespace fs = std::filesystem;
using tavro::testing::ReadFile;
using tavro::testing::TempDir;
using tavro::testing::WriteFile;

const std::string kInstaller = std::string(TAVRO_TOOLS_DIR) + "/installer";

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The caller's umask for as long as the object lives: the tool started meanwhile inherits it.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : before_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(before_); }

 private:
  mode_t before_;
};

// Makes the folder `path` (its parents with 0755) with exactly `mode`.
void MakeFolder(const std::string& path, mode_t mode) {
  fs::create_directories(path);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

void MakeFile(const std::string& path, const std::string& text, mode_t mode) {
  fs::create_directories(fs::path(path).parent_path());
  ASSERT_TRUE(WriteFile(path, text)) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

tavro::process::Result Install(const std::string& root, const std::string& pkg,
                               const std::vector<std::string>& environment = {}) {
  tavro::process::Options options;
  options.captureError = true;
  options.environment = environment;
  options.environment.push_back("TAVRO_SYSTEM_ROOT=" + root);
  return tavro::process::Run({kInstaller, "-pkg", pkg, "-target", "/", "-verboseR"}, options);
}

// Every folder and file beneath `top` and its mode, as "0755".
std::vector<std::pair<std::string, std::string>> ModesBeneath(const std::string& top) {
  std::vector<std::pair<std::string, std::string>> modes;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(ModeOf(entry.path())));
    modes.emplace_back(entry.path().lexically_relative(top).string(), octal);
  }
  std::sort(modes.begin(), modes.end());
  return modes;
}

// The driver package installed by a caller whose umask is 000, as a folder and as an archive
// that lists its folders only through their files: every folder and file installed has the
// package's mode (a folder the package makes group-writable stays so, no other does), and the
// folders the tool makes for itself (the receipts') are no one else's to write.
TEST(InstallerTool, WhatItMakesUnderUmask000HasThePackagesModesTable) {
  struct Case {
    const char* name;
    bool archive;
  };
  for (const Case& c : {Case{"a package folder", false}, Case{"a package archive", true}}) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    const std::string root = temp.mkdir("root");
    const std::string pkg = temp.mkdir("pkg");
    MakeFile(pkg + "/PackageInfo", "identifier=com.zuv.driver.ZU731406\nversion=6.3.1\n", 0644);
    const std::string pdes = pkg + "/Payload/Library/Printers/Tavro/PDEs/ZU731406";
    MakeFolder(pdes, 0755);
    for (const char* folder :
         {"/Payload/Library", "/Payload/Library/Printers", "/Payload/Library/Printers/Tavro",
          "/Payload/Library/Printers/Tavro/PDEs"})
      ASSERT_EQ(::chmod((pkg + folder).c_str(), 0755), 0);
    MakeFile(pdes + "/tavrocupsfilter", "#!/bin/sh\n", 0755);
    MakeFile(pdes + "/about.png", "png", 0644);
    // What the package means to share with a group, it says.
    MakeFolder(pkg + "/Payload/Library/Printers/Tavro/Spool", 0775);
    MakeFile(pkg + "/Payload/Library/Printers/Tavro/Spool/queue.txt", "q", 0664);
    std::string package = pkg;
    if (c.archive) {
      package = temp.file("driver.pkg.tar");
      // Files only: the archive gives no folder a mode of its own.
      const tavro::process::Result tar =
          tavro::process::Run({"tar", "-cf", package, "-C", pkg, "--no-recursion", "PackageInfo",
                               "Payload/Library/Printers/Tavro/PDEs/ZU731406/tavrocupsfilter",
                               "Payload/Library/Printers/Tavro/PDEs/ZU731406/about.png",
                               "Payload/Library/Printers/Tavro/Spool",
                               "Payload/Library/Printers/Tavro/Spool/queue.txt"});
      ASSERT_TRUE(tar.succeeded()) << tar.error;
    }
    tavro::process::Result r;
    {
      ScopedUmask open(0);
      r = Install(root, package);
    }
    ASSERT_EQ(r.exitCode(), 0) << r.output << r.error;
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Printers", "0755"},
        {"Printers/Tavro", "0755"},
        {"Printers/Tavro/PDEs", "0755"},
        {"Printers/Tavro/PDEs/ZU731406", "0755"},
        {"Printers/Tavro/PDEs/ZU731406/about.png", "0644"},
        {"Printers/Tavro/PDEs/ZU731406/tavrocupsfilter", "0755"},
        {"Printers/Tavro/Spool", "0775"},
        {"Printers/Tavro/Spool/queue.txt", "0664"},
    };
    EXPECT_EQ(ModesBeneath(root + "/Library"), expected);
    EXPECT_EQ(ModeOf(root + "/Library"), 0755u);
    for (const char* folder :
         {"/private", "/private/var", "/private/var/db", "/private/var/db/receipts"})
      EXPECT_EQ(ModeOf(root + folder), 0755u) << folder;
    EXPECT_EQ(ModeOf(root + "/private/var/db/receipts/com.zuv.driver.ZU731406.plist"), 0644u);
  }
}

// A link where the payload has a folder, to a folder of root's alone: another user's link in
// the shared Users/Shared, a link at the top, or one where the receipts go. The install fails
// on it, with the failure line on standard output and the reason on standard error, nothing
// is written through it, and no receipt says the package was installed.
TEST(InstallerTool, ALinkWhereThePayloadHasAFolderIsRefusedTable) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's link needs root";
  struct Case {
    const char* name;
    std::string at;  // beneath the system root, where the payload has a folder
  };
  const std::vector<Case> cases = {
      {"nobody's link in Users/Shared", "Users/Shared/ZUV"},
      {"a link at the top", "Users"},
      {"a link at the receipts' folder", "private/var/db/receipts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    const std::string root = temp.mkdir("root");
    MakeFolder(root + "/Users/Shared", 01777);
    // Root's folder of its own, with a file of root's alone.
    const std::string roots = temp.mkdir("roots");
    ASSERT_EQ(::chmod(roots.c_str(), 0700), 0);
    MakeFolder(roots + "/Shared/ZUV", 0700);
    MakeFile(roots + "/Shared/ZUV/notes.txt", "root's", 0600);
    const std::string place = root + "/" + c.at;
    fs::remove_all(place);
    fs::create_directories(fs::path(place).parent_path());
    fs::create_directory_symlink(c.at == "Users" ? roots : roots + "/Shared/ZUV", place);
    ASSERT_EQ(::lchown(place.c_str(), tavro::testing::kNobody, tavro::testing::kNobody), 0);
    const std::string pkg = temp.mkdir("pkg");
    MakeFile(pkg + "/PackageInfo", "identifier=com.zuv.shared\nversion=1.0\n", 0644);
    MakeFile(pkg + "/Payload/Users/Shared/ZUV/notes.txt", "the package's", 0644);
    MakeFile(pkg + "/Payload/Users/Shared/ZUV/newfile.txt", "the package's", 0644);
    const auto rootsBefore = ModesBeneath(roots);
    tavro::process::Result r;
    {
      ScopedUmask open(0);
      r = Install(root, pkg);
    }
    EXPECT_NE(r.exitCode(), 0) << r.output;
    EXPECT_NE(r.output.find("installer: The install failed ("), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("successful"), std::string::npos) << r.output;
    EXPECT_NE(r.error.find("is a link, not followed"), std::string::npos) << r.error;
    EXPECT_EQ(ReadFile(roots + "/Shared/ZUV/notes.txt"), "root's");
    EXPECT_EQ(ModesBeneath(roots), rootsBefore) << "something was made or changed through it";
    EXPECT_FALSE(fs::exists(root + "/private/var/db/receipts/com.zuv.shared.plist"));
  }
}

// Another user's own folder where the payload has one (nobody made Users/Shared/ZUV first,
// and put there a link to a file of root's alone at a name of the payload's): the package's
// files go in as the package says, the link replaced by the package's file, never followed.
TEST(InstallerTool, AnotherUsersFolderOnTheWayTakesThePayloadNeverThroughItsLinks) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's folder needs root";
  TempDir temp;
  const std::string root = temp.mkdir("root");
  MakeFolder(root + "/Users/Shared", 01777);
  const std::string theirs = root + "/Users/Shared/ZUV";
  MakeFolder(theirs, 0755);
  const std::string roots = temp.mkdir("roots");
  ASSERT_EQ(::chmod(roots.c_str(), 0700), 0);
  MakeFile(roots + "/notes.txt", "root's", 0600);
  fs::create_symlink(roots + "/notes.txt", theirs + "/notes.txt");
  for (const std::string& made : {theirs, theirs + "/notes.txt"})
    ASSERT_EQ(::lchown(made.c_str(), tavro::testing::kNobody, tavro::testing::kNobody), 0);
  const std::string pkg = temp.mkdir("pkg");
  MakeFile(pkg + "/PackageInfo", "identifier=com.zuv.shared\nversion=1.0\n", 0644);
  MakeFile(pkg + "/Payload/Users/Shared/ZUV/notes.txt", "the package's", 0644);
  MakeFile(pkg + "/Payload/Users/Shared/ZUV/newfile.txt", "the package's", 0644);
  tavro::process::Result r;
  {
    ScopedUmask open(0);
    r = Install(root, pkg);
  }
  EXPECT_EQ(r.exitCode(), 0) << r.output << r.error;
  EXPECT_EQ(ReadFile(roots + "/notes.txt"), "root's");
  EXPECT_EQ(ModeOf(roots + "/notes.txt"), 0600u);
  EXPECT_FALSE(fs::is_symlink(theirs + "/notes.txt"));
  EXPECT_EQ(ReadFile(theirs + "/notes.txt"), "the package's");
  EXPECT_EQ(ReadFile(theirs + "/newfile.txt"), "the package's");
  EXPECT_EQ(ModeOf(theirs), 0755u) << "their folder is theirs as it was";
}

// A folder on the way that others may write (not sticky): while the tool runs, held just after
// it made a folder below it, nobody moves root's new folder aside and puts a link to a folder
// of root's alone at its name. The payload's files go into the folder the tool made and holds,
// wherever it now lies; nothing reaches root's folder through the link.
TEST(InstallerTool, ALinkSwappedInAtAFolderOnTheWayLeadsNowhere) {
  if (::geteuid() != 0) GTEST_SKIP() << "nobody's swap in root's tree needs root";
  TempDir temp;
  ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
  const std::string root = temp.mkdir("root");
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
  const std::string open = root + "/Library/Open";
  MakeFolder(root + "/Library", 0755);
  MakeFolder(open, 0777);
  const std::string roots = temp.mkdir("roots");
  ASSERT_EQ(::chmod(roots.c_str(), 0700), 0);
  MakeFolder(roots + "/Deeper", 0700);
  MakeFile(roots + "/Deeper/file.txt", "root's", 0600);
  const auto rootsBefore = ModesBeneath(roots);

  const std::string pkg = temp.mkdir("pkg");
  MakeFile(pkg + "/PackageInfo", "identifier=com.zuv.swap\nversion=1.0\n", 0644);
  MakeFolder(pkg + "/Payload/Library/Open/Deep/Deeper", 0755);
  MakeFile(pkg + "/Payload/Library/Open/Deep/Deeper/file.txt", "the package's", 0644);
  const std::string held = temp.file("held");
  tavro::process::Options options;
  options.mergeError = true;
  options.environment = {
      "TAVRO_SYSTEM_ROOT=" + root, std::string("LD_PRELOAD=") + TAVRO_HOLD_CHANGE_LIBRARY,
      "TAVRO_HOLD_MKDIR=Deeper",   "TAVRO_HOLD_CHANGE_SIGNAL=" + held,
      "TAVRO_HOLD_UNTIL_GONE=1",   "ASAN_OPTIONS=verify_asan_link_order=0"};
  tavro::process::Child tool;
  ASSERT_TRUE(tool.Start({kInstaller, "-pkg", pkg, "-target", "/", "-verboseR"}, options));
  ASSERT_TRUE(
      tavro::testing::WaitUntil([&] { return fs::exists(held); }, tavro::testing::kSignBound));
  const std::optional<std::string> swapped = tavro::testing::RunAsNobody([&] {
    std::error_code ec;
    fs::rename(open + "/Deep", open + "/Deep.aside", ec);
    if (!ec) fs::create_directory_symlink(roots, open + "/Deep", ec);
    return ec ? ec.message() : std::string("swapped");
  });
  fs::remove(held);
  std::string output;
  const int status = tool.Wait(&output);
  ASSERT_EQ(swapped, std::optional<std::string>("swapped"));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_EQ(ReadFile(roots + "/Deeper/file.txt"), "root's");
  EXPECT_EQ(ModesBeneath(roots), rootsBefore) << "something was made or changed through the link";
  EXPECT_EQ(ReadFile(open + "/Deep.aside/Deeper/file.txt"), "the package's");
}

// A package whose identifier is a path: its receipt, named after it, would land outside the
// receipts' folder. It is refused before anything of it is installed.
TEST(InstallerTool, APackageIdentifierThatIsAPathIsRefused) {
  TempDir temp;
  const std::string root = temp.mkdir("root");
  const std::string pkg = temp.mkdir("pkg");
  MakeFile(pkg + "/PackageInfo", "identifier=../../../../../escaped\nversion=1.0\n", 0644);
  MakeFile(pkg + "/Payload/Applications/file.txt", "x", 0644);
  const tavro::process::Result r = Install(root, pkg);
  EXPECT_EQ(r.exitCode(), 1) << r.output;
  EXPECT_NE(r.output.find("installer: The install failed ("), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(temp.file("escaped.plist")));
  EXPECT_FALSE(fs::exists(root + "/Applications/file.txt"));
}

// A run killed just after it made a folder, before the folder took its mode: what stays is a
// folder every user may read and no other may write (the next run keeps a folder that stands),
// never one shut to the users who read the driver, nor one open to all.
TEST(InstallerTool, AFolderOfARunCutAsItWasMadeIsReadByAllAndWrittenByNoOther) {
  TempDir temp;
  const std::string root = temp.mkdir("root");
  const std::string pkg = temp.mkdir("pkg");
  MakeFile(pkg + "/PackageInfo", "identifier=com.zuv.cut\nversion=1.0\n", 0644);
  MakeFolder(pkg + "/Payload/Library/Printers/Tavro/Spool", 0775);
  MakeFile(pkg + "/Payload/Library/Printers/Tavro/Spool/queue.txt", "q", 0664);
  const std::string held = temp.file("held");
  tavro::process::Options options;
  options.environment = {"TAVRO_SYSTEM_ROOT=" + root,
                         std::string("LD_PRELOAD=") + TAVRO_HOLD_CHANGE_LIBRARY,
                         "TAVRO_HOLD_MKDIR=Spool", "TAVRO_HOLD_CHANGE_SIGNAL=" + held,
                         "ASAN_OPTIONS=verify_asan_link_order=0"};
  tavro::process::Child tool;
  {
    ScopedUmask open(0);
    ASSERT_TRUE(tool.Start({kInstaller, "-pkg", pkg, "-target", "/"}, options));
  }
  ASSERT_TRUE(
      tavro::testing::WaitUntil([&] { return fs::exists(held); }, tavro::testing::kSignBound));
  tool.Stop(SIGKILL);
  tool.Wait();
  const std::string spool = root + "/Library/Printers/Tavro/Spool";
  ASSERT_TRUE(fs::is_directory(spool));
  EXPECT_EQ(ModeOf(spool), 0755u);
}

}  // namespace
