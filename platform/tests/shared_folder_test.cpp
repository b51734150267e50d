// The shared-folder rule: plain names reached through the folder's descriptor, never a link.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/shared_folder.h"
#include "platform/shell.h"
#include "testsupport/file_util.h"
#include "testsupport/temp_dir.h"

using namespace tavro::shared_folder;
using tavro::testing::ReadFile;
using tavro::testing::WriteFile;
namespace fs = std::filesystem;

namespace {

// Uses lstat, so a link counts as present even when its target is missing; the checks for "nothing
// was written outside" rely on that.
bool FileExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Members are set up in declaration order: dir_ first, then root_ inside it, then the cache_ path,
// which is only a path and is not created, and last outside_, a sibling folder that plays the
// victim.
class SharedFolderTest : public ::testing::Test {
 protected:
  tavro::testing::TempDir dir_;
  std::string root_ = dir_.mkdir("root");
  // A shared folder two levels down, so that its parents have to be made as well.
  std::string cache_ = root_ + "/machine/caches/shared";
  std::string outside_ = dir_.mkdir("outside");
  std::string File(const std::string& name) const { return cache_ + "/" + name; }
};

// A new shared folder must come out 01777 (sticky and writable by all), while an existing folder
// keeps its own mode, here 0700, so EnsureSharedFolder only checks a folder that is already there.
TEST_F(SharedFolderTest, CreatesTheSharedFolderStickyAndLeavesAnExistingOneAlone) {
  ASSERT_TRUE(EnsureSharedFolder(cache_));
  struct stat st;
  ASSERT_EQ(stat(cache_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 01777u);

  std::string other = root_ + "/machine/other";
  fs::create_directories(other);
  chmod(other.c_str(), 0700);
  ASSERT_TRUE(EnsureSharedFolder(other));
  ASSERT_EQ(stat(other.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// With cache_ a link to outside_, every entry point has to refuse. A file appearing in outside_
// would mean a write went through the link.
TEST_F(SharedFolderTest, RefusesAFolderThatIsALink) {
  fs::create_directories(root_ + "/machine/caches");
  fs::create_directory_symlink(outside_, cache_);
  EXPECT_FALSE(EnsureSharedFolder(cache_));
  SharedFolder folder(cache_);
  EXPECT_FALSE(folder.valid());
  EXPECT_FALSE(folder.ReplaceFile("x.txt", "data"));
  EXPECT_FALSE(FileExists(outside_ + "/x.txt"));
}

// A folder on the way that another user replaced with a link is never made into (root would
// make the shared folder where the link leads); root's own link in a folder of root's, as
// /var/run leading to /run, is followed.
TEST_F(SharedFolderTest, ParentsAreNeverMadeThroughAnotherUsersLinkTable) {
  // lchown to another owner needs root, so an ordinary run skips the test.
  if (geteuid() != 0) GTEST_SKIP() << "a link of another user's needs root to make";
  struct Case {
    const char* name;
    uid_t linkOwner;
    bool made;
  };
  int n = 0;
  // Each case replaces "machine" with a link to a fresh target and gives the link to a different
  // owner. 65534 stands for a non-root user, and 0 is root's own link.
  for (const Case& c : {Case{"another user's link", 65534, false}, Case{"root's link", 0, true}}) {
    SCOPED_TRACE(c.name);
    const std::string target = dir_.mkdir("target" + std::to_string(n++));
    fs::remove_all(root_ + "/machine");
    fs::create_directory_symlink(target, root_ + "/machine");
    ASSERT_EQ(lchown((root_ + "/machine").c_str(), c.linkOwner, c.linkOwner), 0);
    EXPECT_EQ(EnsureSharedFolder(cache_), c.made);
    EXPECT_EQ(FileExists(target + "/caches/shared"), c.made);
    // A refused run must leave the link's target untouched, not even partly made.
    if (!c.made) EXPECT_TRUE(fs::is_empty(target));
  }
}

// The link is planted before ReplaceFile runs, so the file is replaced without following it. The
// victim keeps its content and its 0600 mode, and the name becomes a regular file with the asked
// 0777 mode.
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
  // Counts every entry, because no entry has an empty name. Only localeCode.txt should remain:
  // path.txt was removed and no temporary file from ReplaceFile may be left.
  for (const auto& e : fs::directory_iterator(cache_)) files += e.path().filename() != "";
  EXPECT_EQ(files, 1);
}

// What OpenForRewrite and the readers make of each thing a user can put under a name.
enum class Thing { Missing, File, SymLink, HardLink, Fifo, Folder };

// One row of the rewrite table: what is put under the name, whether a missing name may be created,
// and either success or the errno expected on refusal.
struct RewriteCase {
  const char* name;
  Thing thing;
  SharedFolder::IfMissing ifMissing;
  bool opens;
  int error;  // errno when refused
};

// Each errno tells a refusal apart. ELOOP is a symbolic link, EMLINK a second hard link to a file
// outside, ENXIO a FIFO opened without blocking, EISDIR a folder, and ENOENT a missing name with
// kFail.
TEST_F(SharedFolderTest, RewriteOpensOnlyAPlainFileOfTheFolderAndNeverBlocks) {
  using IfMissing = SharedFolder::IfMissing;
  const RewriteCase cases[] = {
      {"missing, not to be made", Thing::Missing, IfMissing::kFail, false, ENOENT},
      {"missing, made new", Thing::Missing, IfMissing::kCreate, true, 0},
      {"earlier plain file, emptied", Thing::File, IfMissing::kFail, true, 0},
      {"symbolic link to a victim", Thing::SymLink, IfMissing::kCreate, false, ELOOP},
      {"hard link to a victim", Thing::HardLink, IfMissing::kCreate, false, EMLINK},
      {"FIFO", Thing::Fifo, IfMissing::kCreate, false, ENXIO},
      {"folder", Thing::Folder, IfMissing::kCreate, false, EISDIR},
  };
  ASSERT_TRUE(EnsureSharedFolder(cache_));
  const std::string victim = outside_ + "/victim";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string at = File("out.ps");
    // Clears what the previous case left under the name, including a folder or a FIFO.
    fs::remove_all(at);
    // The victim is rewritten every round, so each case starts from "precious" at mode 0600.
    ASSERT_TRUE(WriteFile(victim, "precious"));
    chmod(victim.c_str(), 0600);
    switch (c.thing) {
      case Thing::Missing:
        break;
      case Thing::File:
        ASSERT_TRUE(WriteFile(at, "old output"));
        break;
      case Thing::SymLink:
        fs::create_symlink(victim, at);
        break;
      case Thing::HardLink:
        fs::create_hard_link(victim, at);
        break;
      case Thing::Fifo:
        ASSERT_EQ(mkfifo(at.c_str(), 0666), 0);
        break;
      case Thing::Folder:
        fs::create_directory(at);
        break;
    }
    SharedFolder folder(cache_);
    // Reset first, so a value left over from the setup cannot pass as the refusal's errno.
    errno = 0;
    int fd = folder.OpenForRewrite("out.ps", c.ifMissing);
    const int error = errno;
    if (c.opens) {
      ASSERT_GE(fd, 0) << strerror(error);
      ASSERT_EQ(write(fd, "new", 3), 3);
      close(fd);
      EXPECT_EQ(ReadFile(at), "new");
    } else {
      EXPECT_LT(fd, 0);
      EXPECT_EQ(error, c.error) << strerror(error);
    }
    EXPECT_EQ(ReadFile(victim), "precious");
    struct stat st;
    ASSERT_EQ(stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
  // Names that leave the folder, and a folder that is not usable.
  SharedFolder folder(cache_);
  // Empty, dot, dot-dot, a parent path and a nested path must all be refused, since only a plain
  // name inside the folder is allowed.
  for (const char* name : {"", ".", "..", "../victim", "a/b"})
    EXPECT_LT(folder.OpenForRewrite(name, SharedFolder::IfMissing::kCreate), 0) << name;
  // A folder that does not exist gives an invalid SharedFolder, and every open on it fails.
  SharedFolder missing(root_ + "/nowhere");
  EXPECT_LT(missing.OpenForRewrite("x", SharedFolder::IfMissing::kCreate), 0);
}

// The bound is inclusive: 4096 bytes read with a bound of 4096, and 4097 do not. A hard link to a
// file outside and a FIFO are refused whatever their size.
TEST_F(SharedFolderTest, ReadersRefuseHardLinksFifosAndFilesAboveTheBound) {
  ASSERT_TRUE(EnsureSharedFolder(cache_));
  const std::string victim = outside_ + "/victim";
  ASSERT_TRUE(WriteFile(victim, "secret"));
  fs::create_hard_link(victim, File("linked.txt"));
  ASSERT_EQ(mkfifo(File("fifo.txt").c_str(), 0666), 0);
  ASSERT_TRUE(WriteFile(File("big.txt"), std::string(4097, 'b')));
  ASSERT_TRUE(WriteFile(File("fits.txt"), std::string(4096, 'f')));

  SharedFolder folder(cache_);
  struct Case {
    const char* name;
    bool readable;
  };
  for (const Case& c : {Case{"linked.txt", false}, Case{"fifo.txt", false}, Case{"big.txt", false},
                        Case{"fits.txt", true}}) {
    // Starts as "stale" so the size check proves that a refusal empties the output and does not
    // keep old content.
    std::string content = "stale";
    EXPECT_EQ(folder.ReadWholeFile(c.name, 4096, &content), c.readable) << c.name;
    EXPECT_EQ(content.size(), c.readable ? 4096u : 0u) << c.name;
  }
  std::string line;
  EXPECT_FALSE(folder.ReadFirstLine("linked.txt", 100, &line));
  EXPECT_FALSE(folder.ReadFirstLine("fifo.txt", 100, &line));
}

// Each value is wrapped in single quotes. An embedded quote becomes '\'' (close, escaped quote,
// reopen), so "it's" turns into 'it'\''s', and $( ) and backticks stay literal.
TEST(ShellQuote, QuotesEveryValue) {
  EXPECT_EQ(tavro::shell::Quote("/a b/"), "'/a b/'");
  EXPECT_EQ(tavro::shell::Quote("it's"), "'it'\\''s'");
  EXPECT_EQ(tavro::shell::Quote("$(x)`y`"), "'$(x)`y`'");
}

}  // namespace
