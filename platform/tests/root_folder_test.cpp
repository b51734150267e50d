// Whether a folder is root's alone: the folder itself and every folder on the way to it, as
// their owners and modes say, with links on the way and swapped in.
#include "platform/root_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using tavro::testing::TempDir;

constexpr uid_t kOther = 65534;

TEST(RootFolder, OthersMayWriteTable) {
  const struct {
    uid_t owner;
    mode_t mode;
    bool others;
  } cases[] = {
      {0, 0755, false},     {0, 0700, false},     {0, 0775, true},
      {0, 0757, true},      {0, 01777, true},     {0, 01775, true},
      {kOther, 0755, true}, {kOther, 0700, true}, {1000, 01755, true},
  };
  for (const auto& c : cases) {
    struct stat st {};
    st.st_uid = c.owner;
    st.st_mode = S_IFDIR | c.mode;
    EXPECT_EQ(tavro::root_folder::OthersMayWrite(st), c.others)
        << "owner " << c.owner << std::oct << " mode " << c.mode;
  }
  // The user whose rights the work is done with counts as root; their group and everyone not.
  const struct {
    uid_t owner;
    mode_t mode;
    bool others;
  } ofTheUser[] = {
      {kOther, 0755, false}, {kOther, 0775, true}, {1000, 0755, true}, {0, 0755, false}};
  for (const auto& c : ofTheUser) {
    struct stat st {};
    st.st_uid = c.owner;
    st.st_mode = S_IFDIR | c.mode;
    EXPECT_EQ(tavro::root_folder::OthersMayWrite(st, kOther), c.others)
        << "owner " << c.owner << std::oct << " mode " << c.mode;
  }
}

// A folder "top/mid/end" beneath a temporary folder of root's, each given an owner and mode.
TEST(RootFolder, OpensOnlyAFolderOnARoadOfRootsAloneTable) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give folders to other owners";
  const struct {
    const char* name;
    uid_t midOwner;
    mode_t midMode;
    uid_t endOwner;
    mode_t endMode;
    bool opens;
  } cases[] = {
      {"root's alone all the way", 0, 0755, 0, 0755, true},
      {"the folder a group's", 0, 0755, 0, 0775, false},
      {"the folder everyone's", 0, 0755, 0, 0777, false},
      {"the folder a plain owner's", 0, 0755, kOther, 0755, false},
      {"the folder a plain owner's, closed to others", 0, 0700, kOther, 0700, false},
      {"the folder sticky and open", 0, 0755, 0, 01777, false},
      // Above it: whoever may write the folder above may put another at its name.
      {"the folder above a group's", 0, 0775, 0, 0755, false},
      {"the folder above a plain owner's", kOther, 0755, 0, 0755, false},
      // Sticky and root's: nobody else may move a folder of root's there.
      {"the folder above sticky, root's", 0, 01777, 0, 0755, true},
      {"the folder above sticky, another's", kOther, 01777, 0, 0755, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string mid = dir.mkdir("mid");
    const std::string end = dir.mkdir("mid/end");
    ASSERT_EQ(::chown(end.c_str(), c.endOwner, c.endOwner), 0);
    ASSERT_EQ(::chmod(end.c_str(), c.endMode), 0);
    ASSERT_EQ(::chown(mid.c_str(), c.midOwner, c.midOwner), 0);
    ASSERT_EQ(::chmod(mid.c_str(), c.midMode), 0);
    std::string why;
    const int fd = tavro::root_folder::OpenRootsAlone(end, &why);
    EXPECT_EQ(fd >= 0, c.opens) << why;
    if (fd >= 0) {
      struct stat opened {
      }, named{};
      ASSERT_EQ(::fstat(fd, &opened), 0);
      ASSERT_EQ(::stat(end.c_str(), &named), 0);
      EXPECT_EQ(opened.st_ino, named.st_ino);
      ::close(fd);
    } else {
      EXPECT_NE(why.find("may be written by other users than root"), std::string::npos) << why;
    }
  }
}

// A link on the way that root put in a folder of root's is root's choice: the folder it
// leads to is judged. A link in a folder others may write is never followed, wherever it
// leads: they could point it elsewhere between the judgement and the use.
TEST(RootFolder, ALinkOnTheWayIsFollowedOnlyFromAFolderOfRootsAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give folders to other owners";
  TempDir dir;
  const std::string alone = dir.mkdir("alone");
  const std::string open = dir.mkdir("open");
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  fs::create_directory_symlink(alone, dir.file("to-alone"));
  const std::string sub = dir.mkdir("sub");
  fs::create_directory_symlink("../alone", sub + "/up");
  fs::create_directory_symlink(open, dir.file("to-open"));
  fs::create_directory_symlink(alone, open + "/to-alone");
  const struct {
    std::string path;
    bool opens;
  } cases[] = {
      {dir.file("to-alone"), true}, {dir.file("alone/../alone"), true},
      {dir.file("to-open"), false}, {open + "/to-alone", false},
      {dir.file("missing"), false}, {"relative/path", false},
  };
  for (const auto& c : cases) {
    std::string why;
    const int fd = tavro::root_folder::OpenRootsAlone(c.path, &why);
    EXPECT_EQ(fd >= 0, c.opens) << c.path << ": " << why;
    if (fd >= 0) {
      struct stat opened {
      }, real{};
      ASSERT_EQ(::fstat(fd, &opened), 0);
      ASSERT_EQ(::stat(alone.c_str(), &real), 0);
      EXPECT_EQ(opened.st_ino, real.st_ino) << c.path;
      ::close(fd);
    } else {
      EXPECT_FALSE(why.empty()) << c.path;
    }
  }
}

}  // namespace
