/*
 * Tests the cache-folder helpers, shell quoting and the job file reader, using the cache_, root_
 * and outside_ paths of FilterTest. Job paths must map only to a single name directly inside the
 * cache folder. The shared folder must be created sticky and refused when it is a link. Replacing,
 * reading and removing cache files must never follow a planted link. JobFileReader must skip the
 * header and split overlong lines in pieces.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "CacheFolder.h"
#include "FilterTestSupport.h"
#include "JobFile.h"

using namespace cffilter;
namespace fs = std::filesystem;

namespace {

class CacheFolderTest : public FilterTest {};

TEST_F(CacheFolderTest, JobPathsMustNameAFileDirectlyInTheCacheFolder) {
  struct Case {
    std::string path;
    std::string name;
  };
  // The prefix must match a whole path component, so ZUVX is refused, and the name must be one
  // component other than . or ... The last case is 22 bytes and ends in a NUL right after "a", so
  // a reader stopping at the NUL would see a valid name.
  const std::vector<Case> cases = {
      {"/Library/Caches/ZUV/a.open", "a.open"},
      {cache_ + "/b.txt", "b.txt"},
      {"/Library/Caches/ZUV/../../../etc/passwd", ""},
      {"/Library/Caches/ZUV/..", ""},
      {"/Library/Caches/ZUV/.", ""},
      {"/Library/Caches/ZUV/", ""},
      {"/Library/Caches/ZUV", ""},
      {"/Library/Caches/ZUV/sub/file", ""},
      {"/Library/Caches/ZUVX/file", ""},
      {"/etc/passwd", ""},
      {"a.open", ""},
      {"../a.open", ""},
      {"", ""},
      {std::string("/Library/Caches/ZUV/a\0b", 22), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CacheFileNameFromJobPath(c.path), c.name) << c.path;
}

TEST_F(CacheFolderTest, CreatesTheSharedFolderStickyAndLeavesAnExistingOneAlone) {
  ASSERT_TRUE(EnsureSharedFolder(cache_));
  struct stat st;
  ASSERT_EQ(stat(cache_.c_str(), &st), 0);
  // 01777 is world-writable with the sticky bit set.
  EXPECT_EQ(st.st_mode & 07777, 01777u);

  std::string other = root_ + "/Users/Shared/ZUV";
  fs::create_directories(other);
  chmod(other.c_str(), 0700);
  // An existing folder keeps its own 0700 mode, and EnsureSharedFolder still reports success.
  ASSERT_TRUE(EnsureSharedFolder(other));
  ASSERT_EQ(stat(other.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(CacheFolderTest, RefusesAFolderThatIsALink) {
  fs::create_directories(root_ + "/Library/Caches");
  // cache_ itself becomes a directory link to outside_. Creating, opening and replacing must all
  // fail, and nothing may appear in outside_.
  fs::create_directory_symlink(outside_, cache_);
  EXPECT_FALSE(EnsureSharedFolder(cache_));
  CacheFolder folder;
  EXPECT_FALSE(folder.valid());
  EXPECT_FALSE(folder.ReplaceFile("x.txt", "data"));
  EXPECT_FALSE(FileExists(outside_ + "/x.txt"));
}

TEST_F(CacheFolderTest, ReplacingAPlantedLinkNeverWritesThroughIt) {
  ASSERT_TRUE(EnsureSharedFolder(cache_));
  std::string victim = outside_ + "/victim";
  std::ofstream(victim) << "precious";
  chmod(victim.c_str(), 0600);
  // The planted link points at a 0600 file outside the folder. Replacing must put a new regular
  // file with the requested 0777 mode in its place, leaving the victim's text and mode as they
  // were.
  fs::create_symlink(victim, CachePath("localeCode.txt"));

  CacheFolder folder;
  ASSERT_TRUE(folder.ReplaceFile("localeCode.txt", "de", 0777));
  EXPECT_EQ(ReadWholeFile(victim), "precious");
  struct stat st;
  ASSERT_EQ(stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(lstat(CachePath("localeCode.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0777u);
  EXPECT_EQ(ReadWholeFile(CachePath("localeCode.txt")), "de");

  // Reading does not follow a link either, and removing removes the link only.
  fs::create_symlink(victim, CachePath("path.txt"));
  std::string line;
  EXPECT_FALSE(folder.ReadFirstLine("path.txt", 1023, &line));
  EXPECT_TRUE(folder.RemoveFile("path.txt"));
  EXPECT_EQ(ReadWholeFile(victim), "precious");
  // No temporary file is left behind.
  int files = 0;
  // Only localeCode.txt may remain: path.txt was removed and no temporary file survives.
  for (const auto& e : fs::directory_iterator(cache_)) files += e.path().filename() != "";
  EXPECT_EQ(files, 1);
}

TEST(ShellQuote, QuotesEveryValue) {
  EXPECT_EQ(ShellQuote("/a b/"), "'/a b/'");
  // A single quote is closed, escaped and reopened, so it's becomes 'it'\''s'.
  EXPECT_EQ(ShellQuote("it's"), "'it'\\''s'");
  EXPECT_EQ(ShellQuote("$(x)`y`"), "'$(x)`y`'");
}

TEST(JobFileReader, SkipsTheHeaderAndSplitsOverlongLines) {
  char tmpl[] = "/tmp/tavro-job-XXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    std::ofstream out(tmpl, std::ios::binary);
    // The 1023-byte line ends exactly at the limit and stays one line. The 1024-byte line becomes
    // 1023 bytes and then "b". The \r is dropped before its newline, and the last line counts
    // without a newline.
    out << "#CUPS-COMMAND\n"
        << "first\r\n"
        << "\n"
        << std::string(1023, 'a') << "\n"
        << std::string(1024, 'b') << "\n"
        << "last-without-newline";
  }
  JobFileReader reader(tmpl);
  std::vector<std::string> lines;
  std::string line;
  while (reader.Next(&line)) lines.push_back(line);
  unlink(tmpl);
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "", std::string(1023, 'a'),
                                             std::string(1023, 'b'), "b",
                                             "last-without-newline"}));

  JobFileReader missing("/nonexistent/job");
  EXPECT_FALSE(missing.opened());
  // A reader that failed to open yields no lines rather than failing on the read.
  EXPECT_FALSE(missing.Next(&line));
  JobFileReader none(nullptr);
  EXPECT_FALSE(none.Next(&line));
}

}  // namespace
