// The self-update file and the analytics values of the preference switches.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "reportingvalues.h"
#include "foundation/preferences.h"
#include "foundation/wzmconstants.h"
#include "selfupdatefile.h"
#include "testsupport/file_util.h"
#include "testsupport/temp_dir.h"

namespace tavro::mainwindow {
namespace {

using Work = std::map<wxString, int>;

// Each case compares the whole map ParseSelfUpdateText returns, so a line meant to be dropped
// fails the test by appearing. "A:1, B:x, A:2" yields only A = 2, because a repeated name keeps
// its later value. "a:b:1" splits into the name "a" and the value "b:1", which is not a number, so
// only c survives. In the range case, 99999999999 exceeds int and is dropped while 2147483647, the
// int maximum, is kept.
TEST(SelfUpdateFile, ParseLines) {
  struct Case {
    const char* label;
    std::string text;
    // Compared with EXPECT_EQ against the parsed map, so both names and values must match exactly.
    Work expected;
  } cases[] = {
      {"A:1, B:x, A:2: the later A wins, B dropped", "A:1\nB:x\nA:2\n", {{"A", 2}}},
      {"only empty lines and lines without a colon", "\n\nno colon\n\n", {}},
      {"trailing blanks cut from name and value", "KR5  :2 \t\r\nX:1", {{"KR5", 2}, {"X", 1}}},
      {"split at the first colon", "a:b:1\nc:3", {{"c", 3}}},
      {"leading blanks stay part of the name", " KR5:1", {{" KR5", 1}}},
      {"empty name", ":1\n", {}},
      {"value with trailing text", "A:1x\nB:+2\nC:-3\n", {{"B", 2}, {"C", -3}}},
      {"out of range", "A:99999999999\nB:2147483647\n", {{"B", 2147483647}}},
      {"empty value", "A:\n", {}},
      {"no line feed at the end", "A:1", {{"A", 1}}},
      {"not UTF-8", std::string("\xff\xfe:1\nok:2\n"), {{"ok", 2}}},
      {"NUL inside", std::string("A\0B:1\n", 6), {}},
  };
  // In the NUL case, the explicit length 6 keeps the NUL and the bytes after it in the
  // std::string, so the parser sees them and rejects that line.
  for (const Case& c : cases) {
    const Work got = ParseSelfUpdateText(c.text);
    EXPECT_EQ(got, c.expected) << c.label;
  }
}

// Saving replaces the whole earlier file, so "old" and "other" are gone. It writes the entry
// followed by a "handed over by" line carrying WZM_APP_VERSION.
TEST(SelfUpdateFile, SaveReplacesAndReadsBack) {
  tavro::testing::TempDir dir;
  const wxString path = wxString::FromUTF8(dir.file("com.zuv.trqxselfupdate"));
  tavro::testing::WriteFile(dir.file("com.zuv.trqxselfupdate"), "old:2\nother:1\n");
  ASSERT_TRUE(SaveSelfUpdateEntry(path, wxString::FromUTF8("Tavro KR5 \xc3\xa9"), 1));
  EXPECT_EQ(
      tavro::testing::ReadFile(dir.file("com.zuv.trqxselfupdate")),
      "Tavro KR5 \xc3\xa9:1\nhanded over by " + std::string(WZM_APP_VERSION.utf8_str()) + "\n");
  // The handover line is read back as the version on its own, and it adds no entry to the map read
  // below.
  EXPECT_EQ(VersionThatHandedOver(path), WZM_APP_VERSION);
  Work work{{"kept", 7}};
  // Reading merges into the map it is given rather than clearing it, so "kept" stays beside the
  // saved entry.
  EXPECT_TRUE(ReadSelfUpdateFile(path, &work));
  EXPECT_EQ(work, (Work{{"kept", 7}, {wxString::FromUTF8("Tavro KR5 \xc3\xa9"), 1}}));
}

// An empty name, a line feed, a carriage return or a colon would each break the NAME:value line
// format, so each save must fail.
TEST(SelfUpdateFile, HostileNamesAreNotSaved) {
  tavro::testing::TempDir dir;
  const wxString path = wxString::FromUTF8(dir.file("f"));
  tavro::testing::WriteFile(dir.file("f"), "before:1\n");
  for (const char* name : {"", "two\nlines", "cr\rname", "a:b"}) {
    // Rewritten on every pass because each failed save is expected to delete the file, as the
    // check below asserts.
    tavro::testing::WriteFile(dir.file("f"), "before:1\n");
    EXPECT_FALSE(SaveSelfUpdateEntry(path, wxString::FromUTF8(name), 1)) << name;
    // The earlier entry belongs to a self-update that never restarted: resumed after this
    // one, it would start work the user did not ask for now.
    EXPECT_FALSE(std::filesystem::exists(dir.file("f"))) << name;
  }
}

// A missing file, a folder, a symlink and a FIFO must each read as false and leave the map empty.
// The link points at a readable file, so its false comes from being a link. A FIFO opened plainly
// for reading would block until a writer came, so that case also guards against a hang.
TEST(SelfUpdateFile, UnreadableOrMissingGivesFalse) {
  tavro::testing::TempDir dir;
  Work work;
  EXPECT_FALSE(ReadSelfUpdateFile(wxString::FromUTF8(dir.file("missing")), &work));
  EXPECT_FALSE(ReadSelfUpdateFile(wxString::FromUTF8(dir.path()), &work));  // a folder
  std::filesystem::create_symlink("/etc/passwd", dir.file("link"));
  EXPECT_FALSE(ReadSelfUpdateFile(wxString::FromUTF8(dir.file("link")), &work));
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  EXPECT_FALSE(ReadSelfUpdateFile(wxString::FromUTF8(dir.file("fifo")), &work));
  EXPECT_TRUE(work.empty());
  // A folder that cannot be written keeps nothing and reports it.
  EXPECT_FALSE(SaveSelfUpdateEntry(wxString::FromUTF8(dir.file("no/such/folder/f")), "A", 1));
  // Clearing a file that does not exist counts as success.
  EXPECT_TRUE(ClearSelfUpdateFile(wxString::FromUTF8(dir.file("missing"))));
}

// Missing preferences report true, true, false, true. Only exact "0" and "1" change a value: "no",
// "true" and " 0" all fall back to the defaults.
TEST(ReportingValues, FromPreferences) {
  using Values = std::vector<std::pair<wxString, wxString>>;
  // The expected pairs are a vector, so their order is part of what PreferenceReportingValues must
  // return.
  auto values = [](const char* start, const char* autoDl, const char* notify, const char* vorq) {
    return Values{{"startAtLogin", start},
                  {"autoDownload", autoDl},
                  {"showAllNotifications", notify},
                  {"sendUsageInformation", vorq}};
  };
  struct Case {
    const char* label;
    ZuvStringMap prefs;
    Values expected;
  } cases[] = {
      {"no preferences", {}, values("true", "true", "false", "true")},
      {"all 0",
       {{"StartAtLogin", "0"}, {"AutoDownload", "0"}, {"NotifyAll", "0"}, {"zuvVorq", "0"}},
       values("false", "false", "false", "false")},
      {"all 1",
       {{"StartAtLogin", "1"}, {"AutoDownload", "1"}, {"NotifyAll", "1"}, {"zuvVorq", "1"}},
       values("true", "true", "true", "true")},
      {"other values",
       {{"StartAtLogin", "no"}, {"NotifyAll", "true"}, {"zuvVorq", " 0"}},
       values("true", "true", "false", "true")},
  };
  for (const Case& c : cases) EXPECT_EQ(PreferenceReportingValues(c.prefs), c.expected) << c.label;
}

}  // namespace
}  // namespace tavro::mainwindow
