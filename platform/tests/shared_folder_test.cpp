// The shared-folder rule: plain names reached through the folder's descriptor, never a link.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/shared_folder.h"
#include "platform/shell.h"
#include "testsupport/file_util.h"
#include "testsupport/temp_dir.h"

using namespace tavro::shared_folder;
using tavro::testing::ReadFile;
namespace fs = std::filesystem;

namespace {

bool FileExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

class SharedFolderTest : public ::testing::Test {
 protected:
  tavro::testing::TempDir dir_;
  std::string root_ = dir_.mkdir("root");
  std::string cache_ = root_ + "/Library/Caches/ZUV";
  std::string outside_ = dir_.mkdir("outside");
  std::string File(const std::string& name) const { return cache_ + "/" + name; }
};

TEST_F(SharedFolderTest, CreatesTheSharedFolderStickyAndLeavesAnExistingOneAlone) {
  ASSERT_TRUE(EnsureSharedFolder(cache_));
  struct stat st;
  ASSERT_EQ(stat(cache_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 01777u);

  std::string other = root_ + "/Users/Shared/ZUV";
  fs::create_directories(other);
  chmod(other.c_str(), 0700);
  ASSERT_TRUE(EnsureSharedFolder(other));
  ASSERT_EQ(stat(other.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(SharedFolderTest, RefusesAFolderThatIsALink) {
  fs::create_directories(root_ + "/Library/Caches");
  fs::create_directory_symlink(outside_, cache_);
  EXPECT_FALSE(EnsureSharedFolder(cache_));
  SharedFolder folder(cache_);
  EXPECT_FALSE(folder.valid());
  EXPECT_FALSE(folder.ReplaceFile("x.txt", "data"));
  EXPECT_FALSE(FileExists(outside_ + "/x.txt"));
}

TEST_F(SharedFolderTest, ReplacingAPlantedLinkNeverWritesThroughIt) {
  ASSERT_TRUE(EnsureSharedFolder(cache_));
  std::string victim = outside_ + "/victim";
  std::ofstream(victim) << "precious";
  chmod(victim.c_str(), 0600);
  fs::create_symlink(victim, File("localeCode.txt"));

  SharedFolder folder(cache_);
  ASSERT_TRUE(folder.ReplaceFile("localeCode.txt", "de", 0777));
  EXPECT_EQ(ReadFile(victim), "precious");
  struct stat st;
  ASSERT_EQ(stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(lstat(File("localeCode.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0777u);
  EXPECT_EQ(ReadFile(File("localeCode.txt")), "de");

  // Reading does not follow a link either, and removing removes the link only.
  fs::create_symlink(victim, File("path.txt"));
  std::string line;
  EXPECT_FALSE(folder.ReadFirstLine("path.txt", 1023, &line));
  EXPECT_TRUE(folder.RemoveFile("path.txt"));
  EXPECT_EQ(ReadFile(victim), "precious");
  // No temporary file is left behind.
  int files = 0;
  for (const auto& e : fs::directory_iterator(cache_)) files += e.path().filename() != "";
  EXPECT_EQ(files, 1);
}

TEST(ShellQuote, QuotesEveryValue) {
  EXPECT_EQ(tavro::shell::Quote("/a b/"), "'/a b/'");
  EXPECT_EQ(tavro::shell::Quote("it's"), "'it'\\''s'");
  EXPECT_EQ(tavro::shell::Quote("$(x)`y`"), "'$(x)`y`'");
}

}  // namespace
