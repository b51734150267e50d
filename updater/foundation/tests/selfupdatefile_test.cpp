// The self-update file: its lines read, the request written, the hand-over marked.
#include "foundation/selfupdatefile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "testsupport/file_util.h"
#include "testsupport/temp_dir.h"

namespace tavro::foundation {
namespace {

using Work = std::map<wxString, int>;

// Each case gives the work map, the asker and the hand-over expected after parsing the text. For a
// repeated name the later value wins. A value is kept only if the whole text after the colon is a
// number within int range, with a sign allowed. A line is split at its first colon, so "a:b:1"
// gives the value "b:1" and is dropped.
TEST(SelfUpdateFile, ParseLines) {
  struct Case {
    const char* label;
    std::string text;
    Work expected;
    const char* askedBy;
    const char* handedOverBy;
  } cases[] = {
      {"A:1, B:x, A:2: the later A wins, B dropped", "A:1\nB:x\nA:2\n", {{"A", 2}}, "", ""},
      {"only empty lines and lines without a colon", "\n\nno colon\n\n", {}, "", ""},
      {"trailing blanks cut from name and value",
       "KR5  :2 \t\r\nX:1",
       {{"KR5", 2}, {"X", 1}},
       "",
       ""},
      {"split at the first colon", "a:b:1\nc:3", {{"c", 3}}, "", ""},
      {"leading blanks stay part of the name", " KR5:1", {{" KR5", 1}}, "", ""},
      {"empty name", ":1\n", {}, "", ""},
      {"value with trailing text", "A:1x\nB:+2\nC:-3\n", {{"B", 2}, {"C", -3}}, "", ""},
      {"out of range", "A:99999999999\nB:2147483647\n", {{"B", 2147483647}}, "", ""},
      {"empty value", "A:\n", {}, "", ""},
      {"no line feed at the end", "A:1", {{"A", 1}}, "", ""},
      {"not UTF-8", std::string("\xff\xfe:1\nok:2\n"), {{"ok", 2}}, "", ""},
      {"NUL inside", std::string("A\0B:1\n", 6), {}, "", ""},
      // The lines of how far the self-update came.
      {"a request", "KR5 PC:1\nasked by 1.2.0.003\n", {{"KR5 PC", 1}}, "1.2.0.003", ""},
      {"a request handed over",
       "KR5 PC:2\nasked by 1.2.0.003\nhanded over by 1.2.0.003\n",
       {{"KR5 PC", 2}},
       "1.2.0.003",
       "1.2.0.003"},
      {"the last of each wins, blanks at the end cut",
       "asked by 1\nhanded over by 2\nasked by 3 \r\nhanded over by 4\t\n",
       {},
       "3",
       "4"},
      {"a version holding a colon is no work", "handed over by 1:2\n", {}, "", "1:2"},
      {"a prefix without a version names none", "asked by \nhanded over by\n", {}, "", ""},
      {"prefixes only at the start of a line", " asked by 1\nx handed over by 2\n", {}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Parses text in memory, so these cases need no file.
    const SelfUpdateFile got = ParseSelfUpdateText(c.text);
    EXPECT_EQ(got.work, c.expected);
    EXPECT_EQ(got.askedBy, wxString::FromUTF8(c.askedBy));
    EXPECT_EQ(got.handedOverBy, wxString::FromUTF8(c.handedOverBy));
  }
}

// The request says who asked and no hand-over; the mark adds the hand-over and keeps the
// request, whatever the file held before.
TEST(SelfUpdateFile, TheRequestSaysNoHandOverUntilItIsMarked) {
  tavro::testing::TempDir dir;
  const std::string native = dir.file("com.zuv.trqxselfupdate");
  const wxString path = wxString::FromUTF8(native);
  // The file already holds work and a hand-over line; saving must replace all of it rather than
  // add to it.
  tavro::testing::WriteFile(native, "old:2\nother:1\nhanded over by 1.0\n");
  ASSERT_TRUE(
      SaveSelfUpdateRequest(path, wxString::FromUTF8("Tavro KR5 \xc3\xa9"), 1, "1.2.0.003"));
  // A saved request is exactly one "name:operation" line and one "asked by" line, with the name
  // written as UTF-8.
  EXPECT_EQ(tavro::testing::ReadFile(native), "Tavro KR5 \xc3\xa9:1\nasked by 1.2.0.003\n");
  SelfUpdateFile read;
  ASSERT_TRUE(ReadSelfUpdateFile(path, &read));
  EXPECT_EQ(read.work, (Work{{wxString::FromUTF8("Tavro KR5 \xc3\xa9"), 1}}));
  EXPECT_EQ(read.askedBy, "1.2.0.003");
  EXPECT_TRUE(read.handedOverBy.empty()) << "a request that never reached the tool";

  // Marking appends the hand-over line after the request and keeps both earlier lines.
  ASSERT_TRUE(MarkSelfUpdateHandedOver(path, "1.2.0.003"));
  EXPECT_EQ(tavro::testing::ReadFile(native),
            "Tavro KR5 \xc3\xa9:1\nasked by 1.2.0.003\nhanded over by 1.2.0.003\n");
  ASSERT_TRUE(ReadSelfUpdateFile(path, &read));
  EXPECT_EQ(read.work, (Work{{wxString::FromUTF8("Tavro KR5 \xc3\xa9"), 1}}));
  EXPECT_EQ(read.handedOverBy, "1.2.0.003");
  // After the mark the file is still writable, with mode 0644.
  EXPECT_EQ(::access(native.c_str(), W_OK), 0);
  struct stat st {};
  ASSERT_EQ(::stat(native.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// Marking works with no request in the file. It adds a line end when the last line lacks one, so
// the hand-over never joins the earlier text.
TEST(SelfUpdateFile, TheMarkOfAHandOverWithoutARequest) {
  struct Case {
    const char* label;
    const char* before;  // nullptr: no file
    std::string after;
  } cases[] = {
      {"no file: the mark alone", nullptr, "handed over by 2\n"},
      {"an earlier copy's work, no line end", "KR5 PC:1", "KR5 PC:1\nhanded over by 2\n"},
      {"an empty file", "", "handed over by 2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    tavro::testing::TempDir dir;
    const std::string native = dir.file("f");
    if (c.before != nullptr) tavro::testing::WriteFile(native, c.before);
    ASSERT_TRUE(MarkSelfUpdateHandedOver(wxString::FromUTF8(native), "2"));
    EXPECT_EQ(tavro::testing::ReadFile(native), c.after);
  }
}

TEST(SelfUpdateFile, HostileNamesAreNotSaved) {
  tavro::testing::TempDir dir;
  const wxString path = wxString::FromUTF8(dir.file("f"));
  // Each rejected name would break the line format: an empty name, a line break, a colon, or text
  // starting with a status prefix would read back as something else.
  for (const char* name : {"", "two\nlines", "cr\rname", "a:b", "asked by x", "handed over by x"}) {
    // The file is refilled before every name, so each refusal is shown to remove the earlier
    // content on its own.
    tavro::testing::WriteFile(dir.file("f"), "before:1\nasked by 1\n");
    EXPECT_FALSE(SaveSelfUpdateRequest(path, wxString::FromUTF8(name), 1, "2")) << name;
    // The earlier entry belongs to a self-update that never restarted: resumed after this
    // one, it would start work the user did not ask for now.
    EXPECT_FALSE(std::filesystem::exists(dir.file("f"))) << name;
  }
}

// What is not a plain file of the updater's is neither read nor written over.
TEST(SelfUpdateFile, UnreadableOrMissingGivesFalse) {
  tavro::testing::TempDir dir;
  SelfUpdateFile read;
  read.askedBy = "left over";
  // A failed read also clears the output: the "left over" asker must be gone afterwards.
  EXPECT_FALSE(ReadSelfUpdateFile(wxString::FromUTF8(dir.file("missing")), &read));
  EXPECT_TRUE(read.work.empty() && read.askedBy.empty() && read.handedOverBy.empty());
  const std::string target = dir.file("target");
  tavro::testing::WriteFile(target, "KR5 PC:1\n");
  std::filesystem::create_symlink(target, dir.file("link"));
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  // One byte past 64 KiB, which the read must refuse.
  tavro::testing::WriteFile(dir.file("large"), std::string(64 * 1024 + 1, 'x'));
  // A link, a fifo, an oversized file and the directory path itself, reached through the empty
  // name, must each give false on both read and mark.
  for (const char* name : {"link", "fifo", "large", ""}) {
    SCOPED_TRACE(name);
    const wxString path = wxString::FromUTF8(*name ? dir.file(name) : dir.path());
    EXPECT_FALSE(ReadSelfUpdateFile(path, &read));
    EXPECT_TRUE(read.work.empty());
    EXPECT_FALSE(MarkSelfUpdateHandedOver(path, "2"));
  }
  // The marks above must not have reached the link's target, and the link and the fifo must still
  // be what they were.
  EXPECT_EQ(tavro::testing::ReadFile(target), "KR5 PC:1\n") << "written through the link";
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link")));
  EXPECT_TRUE(std::filesystem::is_fifo(dir.file("fifo")));
  // A folder that cannot be written keeps nothing and reports it.
  EXPECT_FALSE(
      SaveSelfUpdateRequest(wxString::FromUTF8(dir.file("no/such/folder/f")), "A", 1, "2"));
  EXPECT_FALSE(MarkSelfUpdateHandedOver(wxString::FromUTF8(dir.file("no/such/folder/f")), "2"));
  // Clearing a file that does not exist reports success.
  EXPECT_TRUE(ClearSelfUpdateFile(wxString::FromUTF8(dir.file("missing"))));
}

}  // namespace
}  // namespace tavro::foundation
