// Files replaced whole: the temporaries a killed writer left are removed by the next
// replacement of the same file, and nothing else is.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "platform/atomicfile.h"
#include "testsupport/file_util.h"
#include "testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using tavro::testing::ReadFile;
using tavro::testing::WriteFile;

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

TEST(AtomicFile, ReplacementRemovesOnlyItsOwnAbandonedTemporaries) {
  tavro::testing::TempDir dir;
  const std::string target = dir.file("K1.bididata");
  ASSERT_TRUE(WriteFile(target, "old"));
  // What a killed writer leaves, and names that are not its to remove.
  struct Entry {
    const char* name;
    bool removed;
  } entries[] = {
      {".K1.bididata.Ab3xZ9", true},   // abandoned temporary of the file
      {".K1.bididata.000000", true},   // another one
      {".K1.bididata.Ab3xZ", false},   // five characters: not a temporary name
      {".K1.bididata.Ab3x-9", false},  // a character mkstemp never uses
      {".K2.bididata.Ab3xZ9", false},  // another file's temporary
      {"K1.bididata.Ab3xZ9", false},   // not hidden
      {".K1.bididata.locked", false},  // a writer still holds it
  };
  for (const Entry& e : entries) ASSERT_TRUE(WriteFile(dir.file(e.name), "partial"));
  // A link under a temporary name is never followed and never removed.
  const std::string outside = dir.file("outside.txt");
  ASSERT_TRUE(WriteFile(outside, "precious"));
  ASSERT_EQ(::symlink(outside.c_str(), dir.file(".K1.bididata.Lnk123").c_str()), 0);
  const int held = ::open(dir.file(".K1.bididata.locked").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  ASSERT_TRUE(tavro::atomicfile::ReplaceFile(target, "new", 0644));
  ::close(held);

  EXPECT_EQ(ReadFile(target), "new");
  const std::set<std::string> names = Names(dir.path());
  for (const Entry& e : entries) EXPECT_EQ(names.count(e.name), e.removed ? 0u : 1u) << e.name;
  EXPECT_EQ(names.count(".K1.bididata.Lnk123"), 1u);
  EXPECT_EQ(ReadFile(outside), "precious");
  // Nothing of its own is left either.
  EXPECT_EQ(names.size(), 8u) << "the file, outside.txt, the link and the five kept names";
}

TEST(AtomicFile, ATemporaryHeldByAWriterSurvivesAndIsRemovedOnceReleased) {
  tavro::testing::TempDir dir;
  const std::string target = dir.file("com.zuv.InstalledPrinters.plist");
  const std::string temporary = dir.file(".com.zuv.InstalledPrinters.plist.q1W2e3");
  ASSERT_TRUE(WriteFile(temporary, "<plist"));
  const int held = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  tavro::atomicfile::RemoveStaleTemporaries(target);
  EXPECT_TRUE(fs::exists(temporary)) << "its writer is still at work";
  ::close(held);
  tavro::atomicfile::RemoveStaleTemporaries(target);
  EXPECT_FALSE(fs::exists(temporary));
}

TEST(AtomicFile, ReplacementSetsTheModeAndKeepsTheOldFileWhenTheFolderIsMissing) {
  tavro::testing::TempDir dir;
  const std::string target = dir.file("K1.ppd");
  ASSERT_TRUE(tavro::atomicfile::ReplaceFile(target, "*PPD-Adobe", 0640));
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_FALSE(tavro::atomicfile::ReplaceFile(dir.file("missing/K1.ppd"), "x", 0644));
  EXPECT_EQ(Names(dir.path()), std::set<std::string>{"K1.ppd"});
}

// A copy takes what the source holds from its offset on, larger than one read, and says so
// when the other end cannot take it: a file reopened read-only, or a source that is a folder.
TEST(AtomicFile, CopyAllCopiesToTheEndOrSaysItCouldNot) {
  tavro::testing::TempDir dir("tavro-copyall");
  std::string text;
  for (int i = 0; text.size() < 200000; ++i) text += std::to_string(i) + "\n";
  WriteFile(dir.file("from"), "skip" + text);
  struct Case {
    const char* name;
    bool readOnlyTarget;
    bool folderSource;
    bool copied;
  } cases[] = {
      {"a file past its first bytes", false, false, true},
      {"onto a file open only for reading", true, false, false},
      {"from a folder", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int in = ::open(c.folderSource ? dir.path().c_str() : dir.file("from").c_str(),
                          O_RDONLY | O_CLOEXEC);
    ASSERT_GE(in, 0);
    ASSERT_EQ(::lseek(in, c.folderSource ? 0 : 4, SEEK_SET) >= 0, true);
    WriteFile(dir.file("to"), "");
    const int out =
        ::open(dir.file("to").c_str(), (c.readOnlyTarget ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
    ASSERT_GE(out, 0);
    EXPECT_EQ(tavro::atomicfile::CopyAll(in, out), c.copied);
    ::close(in);
    ::close(out);
    if (c.copied) EXPECT_EQ(ReadFile(dir.file("to")), text);
  }
}

}  // namespace
