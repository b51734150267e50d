/*
 * Runs the filter end to end for each command word and checks the PPD entries on standard error,
 * the cache files left behind and the shell commands issued. DispatchCase rows drive one
 * parameterized test. Its files are put in the cache folder first, and the shell runner is swapped
 * for one that records and still runs each command. FilterStartTest covers folder creation,
 * wildcard removals and the PSTempFileName/WritePSTemp pairing. HostileJobTest checks that paths,
 * ids and planted links never touch anything outside the cache folder.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "CacheFiles.h"
#include "platform/shared_folder.h"
#include "platform/shell.h"
#include "CommandDispatch.h"
#include "FakeJPModule.h"
#include "FilterTestSupport.h"

using namespace cffilter;
namespace fs = std::filesystem;

namespace {

// Job paths under this prefix are expected to land in the test's cache folder, as the
// CreateOpenFiles and WritePSTemp rows check.
const std::string kZ = "/Library/Caches/ZUV/";

struct DispatchCase {
  const char* name;
  std::string title;
  std::vector<std::string> dataLines;
  std::map<std::string, std::string> filesBefore;   // cache files present before the job
  std::map<std::string, std::string> entries;       // every entry besides InvalidPrinterAddress
  std::map<std::string, std::string> filesAfter;    // cache file -> content
  std::vector<std::string> filesGone;               // cache files that must not exist
  int exitStatus = 0;
};

// Eleven prefixes, each followed by the id and .txt, so id 7 gives BidiDataFile7.txt.
std::vector<std::string> ServerDataFiles(const std::string& id) {
  std::vector<std::string> files;
  for (const char* prefix : {"BidiDataFile", "TonerInfoFile", "TrayInfoFile", "ServerInfoFile",
                             "PresetsListFile", "PresetsDataFile", "ServerFeatureSupport",
                             "PpdDefaultsfile", "Veltrane", "BytesWritten",
                             "CDIHelpStringsFile"})
    files.push_back(std::string(prefix) + id + ".txt");
  return files;
}

std::map<std::string, std::string> ServerDataFilesPresent(const std::vector<std::string>& ids) {
  std::map<std::string, std::string> files;
  for (const auto& id : ids)
    for (const auto& f : ServerDataFiles(id)) files[f] = "x";
  // BidiDataFile9.txt belongs to no deleted id and must survive.
  files["BidiDataFile9.txt"] = "keep";
  return files;
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Title matching differs by word. ZUVPrefs matches as a prefix, and PRINTERLOCALPRESETS and
// LocaleCode only exactly. "command_PopupJnData" writes its entry while "Command_PopupJnData"
// writes none, and "Hello" matches nothing. Some entries are wide text joined without separators,
// others narrow lines ending in newlines.
const std::vector<DispatchCase> kDispatchCases = {
    // name, title, data lines, files before, entries, files after, files gone, exit status
    {"ZUVPrefsJoinsWide", "Command_ZUVPrefs", {"a", "b"}, {}, {{"DriverPreference", Wide(L"ab")}},
     {}, {}, 0},
    {"ZUVPrefsIsPrefix", "Command_ZUVPrefsNow", {"x\xe9"}, {},
     {{"DriverPreference", Wide(L"x\u00e9")}}, {}, {}, 0},
    {"ZUVPrefsEmptyWritesNothing", "Command_ZUVPrefs", {}, {}, {}, {}, {}, 0},
    {"PopupJnDataNarrowLines", "command_PopupJnData", {"a", "b"}, {},
     {{"PopupJnData", "a\nb\n"}}, {}, {}, 0},
    {"PopupJnDataIsCaseSensitive", "Command_PopupJnData", {"a"}, {}, {}, {}, {}, 0},
    {"LocalPresetsNarrow", "Command_PRINTERLOCALPRESETS", {"p1", "", "p2"}, {},
     {{"LocalJPPresets", "p1\n\np2\n"}}, {}, {}, 0},
    {"LocalPresetsIsExact", "Command_PRINTERLOCALPRESETSX", {"p1"}, {}, {}, {}, {}, 0},
    {"WritePresetDataWide", "Command_WritePresetData", {"k=v", "w"}, {},
     {{"localPreset", Wide(L"k=vw")}}, {}, {}, 0},
    {"LocaleCodeFirstLineOnly", "Command_LocaleCode", {"de", "fr"}, {}, {},
     {{"localeCode.txt", "de"}}, {}, 0},
    {"LocaleCodeEmptiedWithoutLines", "Command_LocaleCode", {}, {{"localeCode.txt", "ja"}}, {},
     {{"localeCode.txt", ""}}, {}, 0},
    {"LocaleCodeXRunsNothing", "Command_LocaleCodeX", {"de"}, {{"localeCode.txt", "ja"}}, {},
     {{"localeCode.txt", "ja"}}, {}, 0},
    {"PSTempFileNameWritesPathTxt", "Command_PSTempFileName", {kZ + "job.ps", "ignored"}, {}, {},
     {{"path.txt", kZ + "job.ps"}}, {}, 0},
    {"WritePSTempWritesNamedFile", "Command_WritePSTemp", {"%!PS", "showpage"},
     {{"path.txt", kZ + "job.ps\n"}, {"job.ps", "old content that is longer"}}, {},
     {{"job.ps", "%!PS\nshowpage\n"}}, {"path.txt"}, 0},
    {"WritePSTempWithoutPathTxt", "Command_WritePSTemp", {"%!PS"}, {}, {}, {}, {"job.ps"}, 0},
    {"CreateOpenFiles", "Command_CreatePrinterOpenFiles", {kZ + "a.open", kZ + "b.open"},
     {{"a.open", "old"}}, {}, {{"a.open", ""}, {"b.open", ""}}, {}, 0},
    {"DeleteUpdateFiles", "Command_DeleteUpdateFiles", {kZ + "u1.txt"},
     {{"u1.txt", "1"}, {"u2.txt", "2"}}, {}, {{"u2.txt", "2"}}, {"u1.txt"}, 0},
    {"DeleteQueueNameFile", "Command_printerqueuenameTXTDelete", {},
     {{"printerqueuename.txt", "q"}}, {}, {}, {"printerqueuename.txt"}, 0},
    {"DeleteServerDataFiles", "Command_DeleteServerDataFile", {"7", "8"},
     ServerDataFilesPresent({"7", "8"}), {}, {{"BidiDataFile9.txt", "keep"}},
     Concat(ServerDataFiles("7"), ServerDataFiles("8")), 0},
    {"UnknownWordDoesNothing", "Hello", {"a"}, {{"printerqueuename.txt", "q"}}, {},
     {{"printerqueuename.txt", "q"}}, {}, 0},
    {"UpdateLineWithoutMarkerEndsWithOne", "Command_UpdateCommands",
     {"7::DELIMIT::10.1.2.3::DELIMIT::/q.ppd::Nothing::"}, {}, {}, {}, {}, 1},
};

class DispatchTest : public FilterTest, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(DispatchTest, CommandWordHasItsEffect) {
  const DispatchCase& c = GetParam();
  for (const auto& [name, content] : c.filesBefore) PutCacheFile(name, content);
  std::vector<std::string> shell;
  auto savedRunner = gRunShellCommand;
  // Each command is recorded and then really run, so the wildcard removals take effect and their
  // text can be checked.
  gRunShellCommand = [&](const std::string& cmd) {
    shell.push_back(cmd);
    return tavro::shell::RunSilently(cmd);
  };
  int status = -1;
  std::string err = RunFilter(c.title, WriteJob(c.dataLines), &status);
  // Restored before any ASSERT can end the test early, so later tests get the original runner
  // back.
  gRunShellCommand = savedRunner;

  EXPECT_EQ(status, c.exitStatus);
  auto entries = EntriesOf(err);
  // Every job begins with the flag reset, and nothing else is written unless asked for.
  ASSERT_EQ(entries.count("InvalidPrinterAddress"), 1u) << err;
  EXPECT_EQ(entries["InvalidPrinterAddress"], "no");
  // The reset entry must be the very first output; rfind at position 0 tests for a prefix.
  EXPECT_EQ(err.rfind("PPD: ZUInvalidPrinterAddress0000=", 0), 0u) << err;
  entries.erase("InvalidPrinterAddress");
  EXPECT_EQ(entries, c.entries);
  for (const auto& [name, content] : c.filesAfter) {
    EXPECT_TRUE(FileExists(CachePath(name))) << name;
    EXPECT_EQ(ReadWholeFile(CachePath(name)), content) << name;
  }
  for (const auto& name : c.filesGone) EXPECT_FALSE(FileExists(CachePath(name))) << name;
  // Only this case issues shell commands; every other command must run none.
  if (std::string(c.name) == "DeleteServerDataFiles") {
    // Eight wildcard removals for each of the two ids, in the cache folder only.
    ASSERT_EQ(shell.size(), 16u);
    // Each id gets the same eight removals in the same order, so shell[8] repeats shell[0] for the
    // second id. The folder is quoted while the pattern stays unquoted, so the shell still expands
    // the wildcard.
    EXPECT_EQ(shell[0], " rm '" + cache_ + "/'UpdatedTrayInfoFile*.txt");
    EXPECT_EQ(shell[7], " rm '" + cache_ + "/'ServerValueDict*.txt");
    EXPECT_EQ(shell[8], shell[0]);
  } else {
    EXPECT_TRUE(shell.empty());
  }
}

// Each case's name becomes its test name, so names must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Commands, DispatchTest, ::testing::ValuesIn(kDispatchCases),
                         [](const auto& info) { return info.param.name; });

class FilterStartTest : public FilterTest {};

TEST_F(FilterStartTest, CreatesBothSharedFoldersSticky) {
  RunFilter("Hello", WriteJob({}));
  // Even an unknown command word creates both folders with mode 01777.
  for (const std::string& folder : {cache_, root_ + "/Users/Shared/ZUV"}) {
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 07777, 01777u) << folder;
  }
}

TEST_F(FilterStartTest, WildcardRemovalsRemoveOnlyMatchingCacheFiles) {
  // Calibration-x.txt and ServerValueDict.txt must go although neither contains the id 1. The .dat
  // file, keep.txt and the same-named file outside the folder must stay.
  for (const char* f : {"UpdatedTrayInfoFile1.txt", "Calibration-x.txt", "ServerValueDict.txt",
                        "UpdatedTrayInfoFile1.dat", "keep.txt"})
    PutCacheFile(f, "x");
  std::ofstream(outside_ + "/Calibration1.txt") << "outside";
  RunFilter("Command_DeleteServerDataFile", WriteJob({"1"}));
  EXPECT_FALSE(FileExists(CachePath("UpdatedTrayInfoFile1.txt")));
  EXPECT_FALSE(FileExists(CachePath("Calibration-x.txt")));
  EXPECT_FALSE(FileExists(CachePath("ServerValueDict.txt")));
  EXPECT_TRUE(FileExists(CachePath("UpdatedTrayInfoFile1.dat")));
  EXPECT_TRUE(FileExists(CachePath("keep.txt")));
  EXPECT_TRUE(FileExists(outside_ + "/Calibration1.txt"));
}

TEST_F(FilterStartTest, PSZUDestinationEmptiesTheJobFile) {
  std::string job = WriteJob({"data"});
  RunFilter("Command_PSZUDestination", job);
  EXPECT_EQ(ReadWholeFile(job), "");
}

TEST_F(FilterStartTest, PSTempFileNameThenWritePSTempPairUp) {
  RunFilter("Command_PSTempFileName", WriteJob({cache_ + "/temp.ps"}));
  // The second job carries no path. It writes to the name that path.txt holds from the first job
  // and then removes path.txt.
  RunFilter("Command_WritePSTemp", WriteJob({"%!PS-Adobe-3.0", "%%EOF"}));
  EXPECT_EQ(ReadWholeFile(CachePath("temp.ps")), "%!PS-Adobe-3.0\n%%EOF\n");
  EXPECT_FALSE(FileExists(CachePath("path.txt")));
}

// A missing job file still resets the flag and empties localeCode.txt. For AllBidi there is no
// query line, so the address test fails and the flag becomes yes.
TEST_F(FilterStartTest, MissingJobFileStillResetsTheFlagAndEmptiesTheLocale) {
  PutCacheFile("localeCode.txt", "ja");
  auto entries = EntriesOf(RunFilter("Command_LocaleCode", "/nonexistent/job"));
  EXPECT_EQ(entries["InvalidPrinterAddress"], "no");
  EXPECT_EQ(ReadWholeFile(CachePath("localeCode.txt")), "");
  entries = EntriesOf(RunFilter("Command_AllBidi", "/nonexistent/job"));
  EXPECT_EQ(entries["InvalidPrinterAddress"], "yes");
}

TEST_F(FilterStartTest, WritesNothingToStandardOutput) {
  fflush(stdout);
  char tmpl[] = "/tmp/tavro-stdout-XXXXXX";
  int fd = mkstemp(tmpl);
  int saved = dup(1);
  // Standard output is redirected to a temporary file around two runs; its size must stay 0.
  dup2(fd, 1);
  PutCacheFile("path.txt", cache_ + "/t.ps");
  RunFilter("Command_WritePSTemp", WriteJob({"%!PS"}));
  RunFilter("Command_ZUVPrefs", WriteJob({"a"}));
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  struct stat st;
  fstat(fd, &st);
  close(fd);
  unlink(tmpl);
  EXPECT_EQ(st.st_size, 0);
}

// Hostile jobs: whatever a job names, nothing outside the cache folder is created,
// emptied, re-moded or removed.
class HostileJobTest : public FilterTest {
 protected:
  // Each test starts with a 0640 victim file alone in outside_ and an existing cache folder.
  void SetUp() override {
    FilterTest::SetUp();
    victim_ = outside_ + "/victim.txt";
    std::ofstream(victim_) << "precious";
    chmod(victim_.c_str(), 0640);
    ASSERT_TRUE(tavro::shared_folder::EnsureSharedFolder(cache_));
  }
  void ExpectOutsideUntouched() {
    EXPECT_EQ(ReadWholeFile(victim_), "precious");
    struct stat st;
    ASSERT_EQ(stat(victim_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    std::vector<std::string> names;
    // outside_ must hold exactly the victim afterwards, so any created or removed file is caught.
    for (const auto& e : fs::directory_iterator(outside_)) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"victim.txt"});
  }
  std::string victim_;
};

TEST_F(HostileJobTest, PathsLeavingTheCacheFolderAreRefused) {
  // Climbs out through the cache folder's own prefix, so path checks must reject it by component,
  // not by prefix.
  const std::string up = kZ + "../../../../outside/";
  struct Job {
    std::string title;
    std::vector<std::string> lines;
  };
  // Each PSTempFileName pointing outside is followed by WritePSTemp, so a path wrongly accepted by
  // the first would be written by the second.
  const std::vector<Job> jobs = {
      {"Command_CreatePrinterOpenFiles", {victim_, up + "victim.txt", up + "new.txt",
                                          outside_ + "/new.txt", "relative.txt"}},
      {"Command_DeleteUpdateFiles", {victim_, up + "victim.txt", kZ + ".."}},
      {"Command_DeleteServerDataFile", {"/../../../outside/victim", "../../outside/x"}},
      {"Command_PSTempFileName", {victim_}},
      {"Command_WritePSTemp", {"overwritten"}},
      {"Command_PSTempFileName", {up + "victim.txt"}},
      {"Command_WritePSTemp", {"overwritten"}},
      {"Command_UpdateCommands",
       {"../../../outside/victim::DELIMIT::10.1.2.3::DELIMIT::/q.ppd::GetNonTavroCalibration::"}},
  };
  FakeServer server;
  FakeJPModule module(server);
  for (const auto& job : jobs) RunFilter(job.title, WriteJob(job.lines));
  ExpectOutsideUntouched();
  // The module is still called, so the ../ id is refused when the file is named, after the query.
  EXPECT_TRUE(module.Called("GetNonTavroCalibration"));
}

TEST_F(HostileJobTest, LinksPlantedInTheCacheFolderAreNotFollowed) {
  // Each name the filter writes, reads or removes is a link to the victim. b.open links to a file
  // that does not yet exist.
  for (const char* name : {"localeCode.txt", "path.txt", "a.open", "job.ps",
                           "NonTavroCalibrationEx7.txt", "printerqueuename.txt"})
    fs::create_symlink(victim_, CachePath(name));
  fs::create_symlink(outside_ + "/new.txt", CachePath("b.open"));

  RunFilter("Command_LocaleCode", WriteJob({"de"}));
  RunFilter("Command_CreatePrinterOpenFiles", WriteJob({kZ + "a.open", kZ + "b.open"}));
  // path.txt is a link to the victim: its text is not read, so nothing is written.
  RunFilter("Command_WritePSTemp", WriteJob({"overwritten"}));
  // Must remove the link itself and leave the victim in place.
  RunFilter("Command_printerqueuenameTXTDelete", WriteJob({}));
  {
    FakeServer server;
    FakeJPModule module(server);
    RunFilter("Command_UpdateCommands",
              WriteJob({"7::DELIMIT::10.1.2.3::DELIMIT::/q.ppd::GetNonTavroCalibration::"}));
  }
  ExpectOutsideUntouched();
  EXPECT_EQ(ReadWholeFile(CachePath("localeCode.txt")), "de");
  EXPECT_EQ(ReadWholeFile(CachePath("a.open")), "");
  // The calibration link is replaced by a regular file holding the fake module's text.
  EXPECT_EQ(ReadWholeFile(CachePath("NonTavroCalibrationEx7.txt")), "CAL\xe9");
  EXPECT_FALSE(FileExists(CachePath("printerqueuename.txt")));
}

TEST_F(HostileJobTest, ACacheFolderReplacedByALinkIsNotUsed) {
  fs::remove_all(cache_);
  fs::create_directory_symlink(outside_, cache_);
  RunFilter("Command_LocaleCode", WriteJob({"de"}));
  RunFilter("Command_CreatePrinterOpenFiles", WriteJob({kZ + "victim.txt"}));
  RunFilter("Command_DeleteUpdateFiles", WriteJob({kZ + "victim.txt"}));
  std::ofstream(outside_ + "/Calibration1.txt") << "c";
  RunFilter("Command_DeleteServerDataFile", WriteJob({"1"}));
  EXPECT_TRUE(FileExists(outside_ + "/Calibration1.txt"));
  // Removed again so that ExpectOutsideUntouched sees only the victim.
  fs::remove(outside_ + "/Calibration1.txt");
  ExpectOutsideUntouched();
}

}  // namespace
