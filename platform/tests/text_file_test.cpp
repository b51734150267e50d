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
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    size_t limit;
    bool ok;
  } cases[] = {{"plain", 3, true},   {"plain", 2, false},     {"link", 100, false},
               {"fifo", 100, false}, {"missing", 100, false}, {"", 100, false}};
  for (const Case& c : cases) {
    std::string bytes = "old";
    EXPECT_EQ(ReadPlainFile(dir.file(c.name), c.limit, &bytes), c.ok) << c.name << " " << c.limit;
    EXPECT_EQ(bytes, c.ok ? "abc" : "") << c.name;
  }
}

TEST(TextFile, LinesEndAtLfCrOrCrLf) {
  EXPECT_EQ(SplitLines("a\nb\r\nc\rd"), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(SplitLines("a\n\nb\n"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(SplitLines(""), std::vector<std::string>{});
}

TEST(TextFile, ReplaceAll) {
  EXPECT_EQ(ReplaceAll("Office.ppd", ".ppd", ".dupdata"), "Office.dupdata");
  EXPECT_EQ(ReplaceAll("a.ppd.ppd", ".ppd", ""), "a");
  EXPECT_EQ(ReplaceAll("x", "", "y"), "x");
  EXPECT_EQ(ReplaceAll("aa", "a", "aa"), "aaaa");
}

}  // namespace
