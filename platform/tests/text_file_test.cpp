/*
 * Tests the text_file helpers against tables. ReadPlain must read a file only when it is plain,
 * reached without a link and no larger than the limit. It must report kMissing when the path or a
 * folder above it is absent or is not a folder, and must empty its output on every other answer.
 * SplitLines and ReplaceAll are checked on edge cases: mixed line ends, blank lines, empty
 * patterns and replacements that contain the pattern.
 */
#include "platform/text_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testsupport/file_util.h"
#include "testsupport/temp_dir.h"

namespace {

using namespace tavro::text_file;

TEST(TextFile, ReadsOnlyBoundedPlainFiles) {
  tavro::testing::TempDir dir;
  ASSERT_TRUE(tavro::testing::WriteFile(dir.file("plain"), "abc"));
  ASSERT_EQ(::symlink(dir.file("plain").c_str(), dir.file("link").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", dir.file("zero").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  // The 3-byte file is read with limit 3 but refused with limit 2, so a file exactly at the limit
  // passes. A link is refused even when it leads to the plain file, and "plain/below" counts as
  // missing, not refused.
  struct Case {
    std::string path;
    size_t limit;
    PlainFile answer;
  } cases[] = {
      {dir.file("plain"), 3, PlainFile::kRead},
      {dir.file("plain"), 2, PlainFile::kRefused},
      {dir.file("link"), 100, PlainFile::kRefused},
      {dir.file("zero"), 100, PlainFile::kRefused},
      {"/dev/zero", 100, PlainFile::kRefused},
      {dir.file("fifo"), 100, PlainFile::kRefused},
      {dir.file("missing"), 100, PlainFile::kMissing},
      {dir.file("missing/below"), 100, PlainFile::kMissing},
      {dir.file("plain/below"), 100, PlainFile::kMissing},
      {dir.path(), 100, PlainFile::kRefused},
  };
  for (const Case& c : cases) {
    // Starting from "old" proves that every answer other than kRead leaves the output empty rather
    // than untouched.
    std::string bytes = "old";
    EXPECT_EQ(ReadPlain(c.path, c.limit, &bytes), c.answer) << c.path << " " << c.limit;
    EXPECT_EQ(bytes, c.answer == PlainFile::kRead ? "abc" : "") << c.path;
    // The boolean form must agree with kRead for every case.
    EXPECT_EQ(ReadPlainFile(c.path, c.limit, &bytes), c.answer == PlainFile::kRead) << c.path;
  }
}

TEST(TextFile, LinesEndAtLfCrOrCrLf) {
  EXPECT_EQ(SplitLines("a\nb\r\nc\rd"), (std::vector<std::string>{"a", "b", "c", "d"}));
  // The blank line between two line ends is kept, while the final "\n" adds no empty last line.
  EXPECT_EQ(SplitLines("a\n\nb\n"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(SplitLines(""), std::vector<std::string>{});
}

TEST(TextFile, ReplaceAll) {
  EXPECT_EQ(ReplaceAll("Office.ppd", ".ppd", ".dupdata"), "Office.dupdata");
  // Both occurrences go, so the result is "a", not "a.ppd".
  EXPECT_EQ(ReplaceAll("a.ppd.ppd", ".ppd", ""), "a");
  // An empty pattern replaces nothing; matching it everywhere would never advance.
  EXPECT_EQ(ReplaceAll("x", "", "y"), "x");
  // "aa" becomes "aaaa": the search resumes after each inserted "aa", so replacement text is never
  // matched again.
  EXPECT_EQ(ReplaceAll("aa", "a", "aa"), "aaaa");
}

}  // namespace
