// The analytics post helper: which drivers are reported, what the reported-drivers file holds.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <tuple>

#include "foundation/product.h"
#include "reporter_fixture.h"
#include "testsupport/fifo_watchdog.h"

namespace {

using tavro::testing::ReadFile;
using tavro::testing::ReporterTest;
using tavro::testing::WriteFile;
namespace fs = std::filesystem;

// Decodes explicitly as UTF-8, so non-ASCII bytes do not depend on the current locale.
wxString W(const std::string& utf8) { return wxString::FromUTF8(utf8.c_str()); }

wxArrayString Array(const std::vector<std::string>& items) {
  wxArrayString out;
  for (const auto& item : items) out.push_back(W(item));
  return out;
}

using Report = std::tuple<std::string, std::string, std::string>;  // name, version, short name

class PostHelperTest : public ReporterTest {
 protected:
  std::string SessionFile() const { return DataDir() + "/analytics_post_helper.txt"; }
  // The driver reports the service received, sorted (each is posted on its own thread).
  std::vector<Report> DriverReports() const {
    std::vector<Report> out;
    for (const auto& r : Requests()) {
      const auto doc = nlohmann::json::parse(r["body"].get<std::string>());
      // Self-update posts carry "app" instead of "driver" and are skipped here.
      if (!doc.contains("driver")) continue;
      out.emplace_back(doc["driver"]["name"], doc["driver"]["version"],
                       doc["driver"]["shortnickname"]);
    }
    // Posts come from separate threads in any order, so both this list and the expected one at 419
    // are sorted before comparing.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(PostHelperTest, ReportsEachDriverOnce) {
  StartService({}, /*tls=*/false);
  struct Case {
    const char* what;
    std::optional<std::string> file;  // the reported-drivers file before; none: missing
    std::vector<std::string> names, versions, shortNames;
    std::vector<Report> reports;
    std::string fileAfter;
  } cases[] = {
      {"one already reported",
       "B\n",
       {"A", "B", "C"},
       {"1", "2", "3"},
       {"SA", "SB", "SC"},
       {{"A", "1", "SA"}, {"C", "3", "SC"}},
       "B\nA\nC\n"},
      {"all reported", "A\nB\n", {"A", "B"}, {"1", "2"}, {"SA", "SB"}, {}, "A\nB\n"},
      {"twice in the list",
       "",
       {"A", "A"},
       {"1", "1"},
       {"S", "S"},
       {{"A", "1", "S"}, {"A", "1", "S"}},
       "A\nA\n"},
      {"case counts", "a\n", {"A"}, {"1"}, {"S"}, {{"A", "1", "S"}}, "a\nA\n"},
      {"no file yet", std::nullopt, {"A"}, {"1"}, {"S"}, {{"A", "1", "S"}}, "A\n"},
      {"last line without its end", "A", {"B"}, {"2"}, {"S"}, {{"B", "2", "S"}}, "A\nB\n"},
      {"CR LF lines", "A\r\n", {"A", "B"}, {"1", "2"}, {"S", "S"}, {{"B", "2", "S"}}, "A\r\nB\n"},
      {"shorter lists", "", {"A", "B"}, {"1"}, {}, {{"A", "1", ""}, {"B", "", ""}}, "A\nB\n"},
      // A name with a line break is reported but not recorded: as lines it would mark
      // "B" as reported.
      {"line break in a name",
       "",
       {"X\nB", "B"},
       {"1", "2"},
       {"S", "S"},
       {{"B", "2", "S"}, {"X\nB", "1", "S"}},
       "B\n"},
      {"hostile names stay lines",
       "",
       {"../x", "a/b", "$(touch y)"},
       {"1", "2", "3"},
       {"", "", ""},
       {{"$(touch y)", "3", ""}, {"../x", "1", ""}, {"a/b", "2", ""}},
       "../x\na/b\n$(touch y)\n"},
  };
  // For each case: names missing from the file before the call are posted and appended in list
  // order, one per line ending in \n. Existing bytes are kept, including CR LF endings and a last
  // line without a newline. The match is case-sensitive, and a name repeated within one call is
  // posted and recorded each time. Missing versions or short names are sent empty.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case rebuilds its own starting file, so records from earlier cases do not leak in.
    fs::remove(SessionFile());
    fs::create_directories(DataDir());
    if (c.file) {
      ASSERT_TRUE(WriteFile(SessionFile(), *c.file));
    }
    // The machine facts are collected anew whatever is reported.
    DataReporter::RemoveReportingDataValue(wxS("osType"));
    // Clearing the request log means Requests returns only this case's posts.
    fs::remove(log_);
    AnalyticsPostHelper::SendAnalyticsInfoForDriversList(Array(c.names), Array(c.versions),
                                                         Array(c.shortNames));
    // Posts run in the background, so this waits for them before the log and the file are read.
    ASSERT_TRUE(tavro::analytics::WaitForReportPosts(std::chrono::seconds(60)));
    EXPECT_EQ(DataReporter::GetReportingDataValue(wxS("osType")), wxS("mac"));
    std::vector<Report> expected = c.reports;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(DriverReports(), expected);
    EXPECT_EQ(ReadFile(SessionFile()), c.fileAfter);
    EXPECT_TRUE(ReportFiles().empty());
    // These check that names with path or shell syntax stayed plain lines of text and created no
    // file.
    EXPECT_FALSE(fs::exists(DataDir() + "/x"));
    EXPECT_FALSE(fs::exists("y"));
  }
  EXPECT_EQ(AnalyticsPostHelper::SESSION_FILE_PATH, W(SessionFile()));
}

// The self-update post goes under "app", and the application name is not added to the
// reported-drivers file.
TEST_F(PostHelperTest, SelfUpdateIsReportedButNotRecorded) {
  StartService({}, /*tls=*/false);
  AnalyticsPostHelper::SendAnalyticsInfoForSelfUpdate(wxS("Tavro Driver Updater"), wxS("1.3.0"));
  ASSERT_TRUE(tavro::analytics::WaitForReportPosts(std::chrono::seconds(60)));
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto doc = nlohmann::json::parse(requests[0]["body"].get<std::string>());
  EXPECT_EQ(doc["app"]["name"], "Tavro Driver Updater");
  EXPECT_EQ(doc["app"]["version"], "1.3.0");
  EXPECT_FALSE(
      AnalyticsPostHelper::CheckIfDriverInfoIsPostedpreviously(wxS("Tavro Driver Updater")));
}

TEST_F(PostHelperTest, FileIsCreatedEmptyAndNeverThroughALink) {
  // A umask of 022 makes the expected 0644 equal the mode the helper asks for, minus only group
  // and other write.
  const mode_t old = ::umask(022);
  AnalyticsPostHelper::CreateSessionFileIfDoesnotExist();
  ::umask(old);
  struct stat st;
  ASSERT_EQ(::lstat(SessionFile().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(st.st_size, 0);
  // An empty name is not found in an empty file.
  EXPECT_FALSE(AnalyticsPostHelper::CheckIfDriverInfoIsPostedpreviously(wxString()));

  // Something planted in its place is neither read, nor followed, nor replaced, and no call
  // waits on it: every driver counts as not yet reported.
  const std::string target = tmp_.file("elsewhere");
  ASSERT_TRUE(WriteFile(target, "A\n"));
  struct Case {
    const char* what;
    std::function<bool()> plant;
    mode_t type;
  };
  // Reading through a link to /dev/zero never reaches an end, and opening a FIFO with no writer
  // blocks. ReturnsWithoutWaitingOnFifo checks that the calls return anyway.
  const Case cases[] = {
      {"link to a file", [&] { return ::symlink(target.c_str(), SessionFile().c_str()) == 0; },
       S_IFLNK},
      {"link to /dev/zero", [&] { return ::symlink("/dev/zero", SessionFile().c_str()) == 0; },
       S_IFLNK},
      {"FIFO", [&] { return ::mkfifo(SessionFile().c_str(), 0600) == 0; }, S_IFIFO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(SessionFile());
    ASSERT_TRUE(c.plant());
    EXPECT_TRUE(tavro::testing::ReturnsWithoutWaitingOnFifo(SessionFile(), [] {
      AnalyticsPostHelper::CreateSessionFileIfDoesnotExist();
      AnalyticsPostHelper::InsertIntoSessionFile(wxS("B"));
      EXPECT_FALSE(AnalyticsPostHelper::CheckIfDriverInfoIsPostedpreviously(wxS("A")));
      EXPECT_FALSE(AnalyticsPostHelper::CheckIfDriverInfoIsPostedpreviously(wxS("B")));
    }));
    // An unchanged target shows that the insert did not write through the link.
    EXPECT_EQ(ReadFile(target), "A\n");
    ASSERT_EQ(::lstat(SessionFile().c_str(), &st), 0);
    // An unchanged file type shows that the planted entry was not replaced.
    EXPECT_EQ(st.st_mode & S_IFMT, c.type);
  }
}

// With a folder at the path, create leaves it in place, insert records nothing, and every lookup
// answers false.
TEST_F(PostHelperTest, AnUnreadableFileMakesEveryDriverUnreported) {
  fs::create_directories(SessionFile());  // a folder where the file should be
  AnalyticsPostHelper::CreateSessionFileIfDoesnotExist();
  AnalyticsPostHelper::InsertIntoSessionFile(wxS("A"));
  EXPECT_FALSE(AnalyticsPostHelper::CheckIfDriverInfoIsPostedpreviously(wxS("A")));
  EXPECT_TRUE(fs::is_directory(SessionFile()));
}

// The name is the quoted text after "*ShortNickName:". The last such line wins. "NotFound" comes
// back for no line, no file or an empty file, and an empty string comes back when the line is too
// short to hold a value. Latin-1 bytes come back as UTF-8.
TEST_F(PostHelperTest, ShortNameFromPpd) {
  struct Case {
    const char* what;
    std::optional<std::string> ppd;
    std::string name;
  } cases[] = {
      {"the usual line", "*PPD-Adobe: \"4.3\"\n*ShortNickName: \"Tavro Model 7 PS\"\n",
       "Tavro Model 7 PS"},
      {"no such line", "*PPD-Adobe: \"4.3\"\n*NickName: \"Tavro\"\n", "NotFound"},
      {"no file", std::nullopt, "NotFound"},
      {"first line, CR LF", "*ShortNickName: \"First\"\r\n*Other: 1\r\n", "First"},
      {"the last one wins", "*ShortNickName: \"A\"\n*ShortNickName: \"B\"\n", "B"},
      {"too short", "*ShortNickName: \"\n", ""},
      {"just the word", "ShortNickName\n", ""},
      {"empty file", "", "NotFound"},
      {"Latin-1 bytes", "*ShortNickName: \"Mod\xe8le\"\n", "Mod\xc3\xa8le"},
  };
  for (const auto& c : cases) {
    const std::string path = tmp_.file("driver.ppd");
    fs::remove(path);
    if (c.ppd) {
      ASSERT_TRUE(WriteFile(path, *c.ppd));
    }
    EXPECT_EQ(AnalyticsPostHelper::GetShortNameFromPPD(W(path)), W(c.name)) << c.what;
  }
}

}  // namespace
