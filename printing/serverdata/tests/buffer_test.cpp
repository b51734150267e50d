/*
 * Tests CBuffer, which keeps a wide and a narrow text apart and appends numbers as text, and the
 * CFileHdlr writers, which gather text and write it to a file on Commit. The file tests check what
 * lands on disk. A wide writer stores four bytes per character, and opening empties an existing
 * file. A symbolic link or FIFO at the path ends up replaced by a regular file, and two writers of
 * one path each leave only their whole text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "serverdata/CBuffer.h"
#include "serverdata/CFileHdlr.h"
#include "testsupport/fifo_watchdog.h"
#include "testsupport/file_util.h"
#include "testsupport/temp_dir.h"

namespace {

using tavro::testing::ReadFile;
using tavro::testing::TempDir;

// Floats keep six significant digits, so 123456.7 becomes "123457" and 1000000 becomes "1e+06";
// the return value is the count of characters added.
TEST(CBuffer, NumbersAreWrittenAsAWideStreamWritesThem) {
  struct Case {
    int kind;  // 0 int, 1 float
    double value;
    const wchar_t* text;
  } cases[] = {
      {0, -5, L"-5"},
      {0, 0, L"0"},
      {0, 2147483647, L"2147483647"},
      {0, -2147483648.0, L"-2147483648"},
      {1, 1.5, L"1.5"},
      {1, 1000000, L"1e+06"},
      {1, 0.1, L"0.1"},
      {1, 123456.7, L"123457"},
      {1, -2.25, L"-2.25"},
      {1, 0.0001, L"0.0001"},
  };
  for (const Case& c : cases) {
    CBuffer buffer;
    buffer.AddString(L"x");
    int64_t added = c.kind == 0 ? buffer.AddInt(static_cast<int32_t>(c.value))
                                : buffer.AddFloat(static_cast<float>(c.value));
    EXPECT_EQ(buffer.GetStringData(), std::wstring(L"x") + c.text);
    EXPECT_EQ(added, static_cast<int64_t>(std::wcslen(c.text)));
  }
}

// AddCString text reaches only the narrow text, and AddString counts wide characters, so the one
// CJK character adds 1.
TEST(CBuffer, WideAndNarrowTextsAreIndependent) {
  CBuffer buffer;
  EXPECT_EQ(buffer.AddString(L""), 0);
  EXPECT_EQ(buffer.GetStringData(), L"");
  EXPECT_EQ(buffer.AddString(L"ab"), 2);
  EXPECT_EQ(buffer.AddCString("xyz"), 3);
  EXPECT_EQ(buffer.AddString(L"\u4e2d"), 1);
  EXPECT_EQ(buffer.GetStringData(), L"ab\u4e2d");
  EXPECT_EQ(buffer.GetCStrData(), "xyz");
}

// Commit returns the characters written, or -1 when nothing is pending. Each wide character takes
// four bytes on disk, low byte first.
TEST(CFileHdlr, WideCommitsAppendFourBytesPerCharacter) {
  TempDir dir;
  const std::string path = dir.file("wide.bin");
  {
    CFileHdlrW writer(path);
    EXPECT_EQ(writer.AddString(L"ab"), 2);
    EXPECT_EQ(writer.Commit(), 2);
    EXPECT_EQ(writer.AddString(L"c"), 1);
    EXPECT_EQ(writer.Commit(), 1);
    EXPECT_EQ(writer.Commit(), -1) << "nothing pending";
  }
  const std::string bytes = ReadFile(path);
  EXPECT_EQ(bytes, std::string("a\0\0\0b\0\0\0c\0\0\0", 12));
}

TEST(CFileHdlr, NarrowWriterKeepsBytesAndNumbers) {
  TempDir dir;
  const std::string path = dir.file("narrow.txt");
  CFileHdlr writer(path);
  writer.AddString("n=");
  EXPECT_EQ(writer.AddInt(-12), 3);
  writer.AddString(" f=");
  EXPECT_EQ(writer.AddFloat(1000000.0f), 5);
  // 13 is "n=" (2), "-12" (3), " f=" (3) and "1e+06" (5).
  EXPECT_EQ(writer.Commit(), 13);
  EXPECT_EQ(ReadFile(path), "n=-12 f=1e+06");
}

TEST(CFileHdlr, OpeningEmptiesAnExistingFileEvenWithoutCommit) {
  TempDir dir;
  const std::string path = dir.file("old.txt");
  { std::ofstream(path) << "old contents"; }
  { CFileHdlr writer(path); }
  EXPECT_EQ(ReadFile(path), "");
}

// Without an open file, Commit keeps the text pending. Discard drops it and returns its length,
// then returns -1 once nothing is left.
TEST(CFileHdlr, WithoutAFileCommitFailsAndKeepsThePendingText) {
  TempDir dir;
  struct Case {
    const char* label;
    std::string path;
  } cases[] = {
      {"empty path", ""},
      {"missing folder", dir.file("missing/folder/file.txt")},
  };
  for (const Case& c : cases) {
    CFileHdlr writer(c.path);
    EXPECT_FALSE(writer.IsOpen()) << c.label;
    writer.AddString("abc");
    EXPECT_EQ(writer.Commit(), -1) << c.label;
    EXPECT_EQ(writer.Pending(), "abc") << c.label;
    EXPECT_EQ(writer.Discard(), 3) << c.label;
    EXPECT_EQ(writer.Discard(), -1) << c.label;
  }
}

// The link's target keeps its content, and the path becomes a regular file holding the new text.
TEST(CFileHdlr, ReplacesAPlantedSymbolicLinkInsteadOfWritingThroughIt) {
  TempDir dir;
  const std::string target = dir.file("target.txt");
  const std::string link = dir.file("data.dupdata");
  { std::ofstream(target) << "keep"; }
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  {
    CFileHdlr writer(link);
    writer.AddString("x");
    EXPECT_EQ(writer.Commit(), 1);
  }
  EXPECT_EQ(ReadFile(target), "keep");
  struct stat st;
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadFile(link), "x");
}

TEST(CFileHdlr, DoesNotWaitOnAFifoPlantedUnderItsName) {
  TempDir dir;
  const std::string fifo = dir.file("data.dupdata");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  // Opening a FIFO for writing blocks until a reader opens it, so the body must return without
  // one.
  EXPECT_TRUE(tavro::testing::ReturnsWithoutWaitingOnFifo(fifo, [&] {
    CFileHdlr writer(fifo);
    writer.AddString("x");
    writer.Commit();
  }));
  struct stat st;
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "the FIFO was replaced by the data file";
}

// Two writers of one file (two queries of one queue): whatever the order of their commits,
// the file is always the whole text of one of them, never the front of the shorter over
// the tail of the longer.
TEST(CFileHdlr, TwoWritersOfOneFileNeverLeaveAMix) {
  TempDir dir;
  const std::string path = dir.file("Office.dupdata");
  const std::string longer(5000, 'L');
  const std::string shorter(1000, 's');
  // Both orders are run, and each commit replaces the file whole. After each commit the file holds
  // exactly the text of the writer that committed last.
  for (bool longerFirst : {true, false}) {
    CFileHdlr a(path);
    CFileHdlr b(path);
    a.AddString(longer);
    b.AddString(shorter);
    CFileHdlr& first = longerFirst ? a : b;
    CFileHdlr& second = longerFirst ? b : a;
    first.Commit();
    EXPECT_EQ(ReadFile(path), longerFirst ? longer : shorter);
    second.Commit();
    EXPECT_EQ(ReadFile(path), longerFirst ? shorter : longer);
  }
  // Nothing but the file is left in the folder.
  size_t entries = 0;
  // Exactly one entry means the commits left nothing beside the data file.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

}  // namespace
