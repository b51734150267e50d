// Each command word's effect, and hostile jobs: links, FIFOs, names of others' files.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "testsupport/fifo_watchdog.h"
#include "testsupport/file_util.h"

#include "cache_files.h"
#include "platform/shared_folder.h"
#include "platform/shell.h"
#include "command_dispatch.h"
#include "fake_jp_module.h"
#include "filter_test_support.h"

using namespace tavro::cffilter;
namespace fs = std::filesystem;

namespace {

// The cache folder as jobs name it; the filter maps it to cache_ under the system root, as the
// destination cases below show.
const std::string kZ = "/Library/Caches/ZUV/";

// One row per command word. The expected entries must match exactly, so a row lists every entry it
// allows.
struct DispatchCase {
  const char* name;
  std::string title;
  std::vector<std::string> dataLines;
  std::map<std::string, std::string> filesBefore;  // cache files present before the job
  std::map<std::string, std::string> entries;      // every entry besides InvalidPrinterAddress
  std::map<std::string, std::string> filesAfter;   // cache file -> content
  std::vector<std::string> filesGone;              // cache files that must not exist
  int exitStatus = 0;
};

std::vector<std::string> ServerDataFiles(const std::string& id) {
  std::vector<std::string> files;
  for (const char* prefix : {"BidiDataFile", "TonerInfoFile", "TrayInfoFile", "ServerInfoFile",
                             "PresetsListFile", "PresetsDataFile", "ServerFeatureSupport",
                             "PpdDefaultsfile", "Veltrane", "BytesWritten", "CDIHelpStringsFile"})
    files.push_back(std::string(prefix) + id + ".txt");
  return files;
}

std::map<std::string, std::string> ServerDataFilesPresent(const std::vector<std::string>& ids) {
  std::map<std::string, std::string> files;
  for (const auto& id : ids)
    for (const auto& f : ServerDataFiles(id)) files[f] = "x";
  // A file of an id the job does not name, which must survive the removal of ids 7 and 8.
  files["BidiDataFile9.txt"] = "keep";
  return files;
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// clang-format off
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
// clang-format on

class DispatchTest : public FilterTest, public ::testing::WithParamInterface<DispatchCase> {};

// The rows check how titles are matched. Command_ZUVPrefsNow still counts as ZUVPrefs,
// Command_PRINTERLOCALPRESETSX does not count as the exact word, and PopupJnData works only with a
// lowercase command_. Wide payloads join lines without separators, while narrow ones end each line
// with a newline. A byte such as \xe9 widens to U+00E9.
TEST_P(DispatchTest, CommandWordHasItsEffect) {
  const DispatchCase& c = GetParam();
  // Cache files go in first, so rows can check that a job empties, replaces or keeps them.
  for (const auto& [name, content] : c.filesBefore) PutCacheFile(name, content);
  std::vector<std::string> shell;
  // Each shell command is recorded and still run, so wildcard removals both take effect and can be
  // checked.
  services_.runShell = [&](const std::string& cmd) {
    shell.push_back(cmd);
    return tavro::shell::RunSilently(cmd);
  };
  int status = -1;
  // Each case gets a fresh job file with the default #CUPS-COMMAND header.
  std::string err = RunFilter(c.title, WriteJob(c.dataLines), &status);

  EXPECT_EQ(status, c.exitStatus);
  auto entries = EntriesOf(err);
  // Every job begins with the flag reset, and nothing else is written unless asked for.
  ASSERT_EQ(entries.count("InvalidPrinterAddress"), 1u) << err;
  EXPECT_EQ(entries["InvalidPrinterAddress"], "no");
  // rfind from position 0 matches only at the start, so the flag's first piece must be the very
  // first output.
  EXPECT_EQ(err.rfind("PPD: ZUInvalidPrinterAddress0000=", 0), 0u) << err;
  // With the flag removed, equality with c.entries also fails on any entry the row did not expect.
  entries.erase("InvalidPrinterAddress");
  EXPECT_EQ(entries, c.entries);
  for (const auto& [name, content] : c.filesAfter) {
    // Checked before the content, so a missing file is reported on its own and not only as a
    // content mismatch.
    EXPECT_TRUE(FileExists(CachePath(name))) << name;
    EXPECT_EQ(tavro::testing::ReadFile(CachePath(name)), content) << name;
  }
  for (const auto& name : c.filesGone) EXPECT_FALSE(FileExists(CachePath(name))) << name;
  if (std::string(c.name) == "DeleteServerDataFiles") {
    // Eight wildcard removals for each of the two ids, in the cache folder only.
    ASSERT_EQ(shell.size(), 16u);
    EXPECT_EQ(shell[0], " rm '" + cache_ + "/'UpdatedTrayInfoFile*.txt");
    EXPECT_EQ(shell[7], " rm '" + cache_ + "/'ServerValueDict*.txt");
    EXPECT_EQ(shell[8], shell[0]);
  } else {
    EXPECT_TRUE(shell.empty());
  }
}

// Each instance is named after its row, so a failure names its case.
INSTANTIATE_TEST_SUITE_P(Commands, DispatchTest, ::testing::ValuesIn(kDispatchCases),
                         [](const auto& info) { return info.param.name; });

class FilterStartTest : public FilterTest {};

TEST_F(FilterStartTest, CreatesBothSharedFoldersSticky) {
  // Any title, even one without a command word, creates both folders.
  RunFilter("Hello", WriteJob({}));
  for (const std::string& folder : {cache_, root_ + "/Users/Shared/ZUV"}) {
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 07777, 01777u) << folder;
  }
}

TEST_F(FilterStartTest, WildcardRemovalsRemoveOnlyMatchingCacheFiles) {
  // The .txt files matching the patterns go, the .dat file and the unrelated file stay, and a
  // matching name outside the cache folder is never reached.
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
  // The job file is passed as the destination and left empty.
  RunFilter("Command_PSZUDestination", job);
  EXPECT_EQ(tavro::testing::ReadFile(job), "");
}

TEST_F(FilterStartTest, PSTempFileNameThenWritePSTempPairUp) {
  // The first job stores the target in path.txt; the second writes its lines to that target and
  // then removes path.txt.
  RunFilter("Command_PSTempFileName", WriteJob({cache_ + "/temp.ps"}));
  RunFilter("Command_WritePSTemp", WriteJob({"%!PS-Adobe-3.0", "%%EOF"}));
  EXPECT_EQ(tavro::testing::ReadFile(CachePath("temp.ps")), "%!PS-Adobe-3.0\n%%EOF\n");
  EXPECT_FALSE(FileExists(CachePath("path.txt")));
}

TEST_F(FilterStartTest, MissingJobFileStillResetsTheFlagAndEmptiesTheLocale) {
  PutCacheFile("localeCode.txt", "ja");
  // Without a job file the locale command still runs and empties localeCode.txt, while a query
  // without a job file sets the flag to yes.
  auto entries = EntriesOf(RunFilter("Command_LocaleCode", "/nonexistent/job"));
  EXPECT_EQ(entries["InvalidPrinterAddress"], "no");
  EXPECT_EQ(tavro::testing::ReadFile(CachePath("localeCode.txt")), "");
  entries = EntriesOf(RunFilter("Command_AllBidi", "/nonexistent/job"));
  EXPECT_EQ(entries["InvalidPrinterAddress"], "yes");
}

TEST_F(FilterStartTest, WritesNothingToStandardOutput) {
  // Flushing before each dup2 keeps earlier buffered output out of the capture and makes sure the
  // filter's own buffered output is counted.
  fflush(stdout);
  const std::string captured = base_->file("stdout");
  // O_EXCL makes the open fail on an existing file, so the size read at the end belongs only to
  // this capture.
  int fd = open(captured.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  int saved = dup(1);
  dup2(fd, 1);
  // The jobs give the filter data to write: a path.txt target for WritePSTemp and a preference
  // line.
  PutCacheFile("path.txt", cache_ + "/t.ps");
  RunFilter("Command_WritePSTemp", WriteJob({"%!PS"}));
  RunFilter("Command_ZUVPrefs", WriteJob({"a"}));
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  struct stat st;
  fstat(fd, &st);
  close(fd);
  EXPECT_EQ(st.st_size, 0);
}

// The job file of Command_PSZUDestination is opened for writing: emptied, made when it is
// missing, given mode 0777. Only a file of the cache folder is ever made, and only through
// the folder; any other path is emptied when it is a plain file and never made.
TEST_F(FilterStartTest, PSZUDestinationEmptiesOrMakesItsFileInTheCacheFolderOnly) {
  enum Where { kCacheMacPath, kCacheMappedPath, kOutside, kCacheSubFolder };
  struct Case {
    const char* name;
    Where where;
    bool present;  // the file holds data before the job
    bool made;     // a plain, empty file of mode 0777 afterwards
  };
  const Case cases[] = {
      {"MissingInCacheByMacPathIsMade", kCacheMacPath, false, true},
      {"MissingInCacheByMappedPathIsMade", kCacheMappedPath, false, true},
      {"PresentInCacheIsEmptied", kCacheMacPath, true, true},
      {"PresentOutsideIsEmptied", kOutside, true, true},
      {"MissingOutsideIsNotMade", kOutside, false, false},
      {"MissingInASubFolderIsNotMade", kCacheSubFolder, false, false},
  };
  // The cache folder exists first, so in the sub-folder case only the missing sub folder stands in
  // the way.
  ASSERT_TRUE(tavro::shared_folder::EnsureSharedFolder(cache_));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string(c.name) + ".ps";
    std::string argument;
    std::string real;
    switch (c.where) {
      case kCacheMacPath:
        // argument is what the job names and real is where the file lands: a name under kZ lands
        // in cache_.
        argument = kZ + name, real = CachePath(name);
        break;
      case kCacheMappedPath:
        argument = real = CachePath(name);
        break;
      case kOutside:
        argument = real = outside_ + "/" + name;
        break;
      case kCacheSubFolder:
        argument = kZ + "sub/" + name, real = CachePath("sub/" + name);
        break;
    }
    if (c.present) {
      ASSERT_TRUE(tavro::testing::WriteFile(real, "spooled data"));
    }
    // The argument is passed as the job file path itself.
    RunFilter("Command_PSZUDestination", argument);
    struct stat st;
    if (!c.made) {
      // Not made: lstat finds nothing at the path.
      EXPECT_NE(lstat(real.c_str(), &st), 0);
      continue;
    }
    ASSERT_EQ(lstat(real.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
    // Checks the permission bits of the file itself, read through lstat.
    EXPECT_EQ(st.st_mode & 07777, 0777u);
  }
}

// Hostile jobs: whatever a job names, nothing outside the cache folder is created,
// emptied, re-moded or removed.
class HostileJobTest : public FilterTest {
 protected:
  void SetUp() override {
    FilterTest::SetUp();
    victim_ = outside_ + "/victim.txt";
    std::ofstream(victim_) << "precious";
    // A distinctive mode, so any change of mode made through a path shows up.
    chmod(victim_.c_str(), 0640);
    ASSERT_TRUE(tavro::shared_folder::EnsureSharedFolder(cache_));
  }
  void ExpectOutsideUntouched() {
    EXPECT_EQ(tavro::testing::ReadFile(victim_), "precious");
    struct stat st;
    ASSERT_EQ(stat(victim_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    std::vector<std::string> names;
    // Lists the folder to catch any new file made beside the victim.
    for (const auto& e : fs::directory_iterator(outside_)) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"victim.txt"});
  }
  std::string victim_;
};

TEST_F(HostileJobTest, PathsLeavingTheCacheFolderAreRefused) {
  // Climbs from the cache folder as jobs name it out to the outside folder.
  const std::string up = kZ + "../../../../outside/";
  struct Job {
    std::string title;
    std::vector<std::string> lines;
  };
  const std::vector<Job> jobs = {
      {"Command_CreatePrinterOpenFiles",
       {victim_, up + "victim.txt", up + "new.txt", outside_ + "/new.txt", "relative.txt"}},
      {"Command_DeleteUpdateFiles", {victim_, up + "victim.txt", kZ + ".."}},
      {"Command_DeleteServerDataFile", {"/../../../outside/victim", "../../outside/x"}},
      {"Command_PSTempFileName", {victim_}},
      {"Command_WritePSTemp", {"overwritten"}},
      {"Command_PSTempFileName", {up + "victim.txt"}},
      {"Command_WritePSTemp", {"overwritten"}},
      {"Command_UpdateCommands",
       {"../../../outside/victim::DELIMIT::10.1.2.3::DELIMIT::/q.ppd::GetNonTavroCalibration::"}},
  };
  // The fake module answers the update command, so its climbing id is refused while the command
  // itself still runs, as the last check shows.
  FakeServer server;
  FakeJPModule module(server);
  services_.module = module.entryPoints();
  for (const auto& job : jobs) RunFilter(job.title, WriteJob(job.lines));
  ExpectOutsideUntouched();
  EXPECT_TRUE(module.Called("GetNonTavroCalibration"));
}

TEST_F(HostileJobTest, LinksPlantedInTheCacheFolderAreNotFollowed) {
  for (const char* name : {"localeCode.txt", "path.txt", "a.open", "job.ps",
                           "NonTavroCalibrationEx7.txt", "printerqueuename.txt"})
    fs::create_symlink(victim_, CachePath(name));
  // A dangling link toward a new outside file, so following it would create that file.
  fs::create_symlink(outside_ + "/new.txt", CachePath("b.open"));

  RunFilter("Command_LocaleCode", WriteJob({"de"}));
  RunFilter("Command_CreatePrinterOpenFiles", WriteJob({kZ + "a.open", kZ + "b.open"}));
  // path.txt is a link to the victim: its text is not read, so nothing is written.
  RunFilter("Command_WritePSTemp", WriteJob({"overwritten"}));
  RunFilter("Command_printerqueuenameTXTDelete", WriteJob({}));
  {
    FakeServer server;
    FakeJPModule module(server);
    services_.module = module.entryPoints();
    // Id 7 makes the update command write NonTavroCalibrationEx7.txt, where a link to the victim
    // was planted.
    RunFilter("Command_UpdateCommands",
              WriteJob({"7::DELIMIT::10.1.2.3::DELIMIT::/q.ppd::GetNonTavroCalibration::"}));
  }
  ExpectOutsideUntouched();
  // Each planted link gave way to a plain file holding the job's data, while the victim kept its
  // own.
  EXPECT_EQ(tavro::testing::ReadFile(CachePath("localeCode.txt")), "de");
  EXPECT_EQ(tavro::testing::ReadFile(CachePath("a.open")), "");
  EXPECT_EQ(tavro::testing::ReadFile(CachePath("NonTavroCalibrationEx7.txt")), "CAL\xe9");
  // The queue-name link itself is removed; the victim it pointed to stays.
  EXPECT_FALSE(FileExists(CachePath("printerqueuename.txt")));
}

TEST_F(HostileJobTest, ACacheFolderReplacedByALinkIsNotUsed) {
  fs::remove_all(cache_);
  // The cache folder becomes a link to the outside folder, so any work done through it would land
  // next to the victim.
  fs::create_directory_symlink(outside_, cache_);
  RunFilter("Command_LocaleCode", WriteJob({"de"}));
  RunFilter("Command_CreatePrinterOpenFiles", WriteJob({kZ + "victim.txt"}));
  RunFilter("Command_DeleteUpdateFiles", WriteJob({kZ + "victim.txt"}));
  // Made only for the wildcard removal, then deleted so ExpectOutsideUntouched sees only the
  // victim.
  std::ofstream(outside_ + "/Calibration1.txt") << "c";
  RunFilter("Command_DeleteServerDataFile", WriteJob({"1"}));
  EXPECT_TRUE(FileExists(outside_ + "/Calibration1.txt"));
  fs::remove(outside_ + "/Calibration1.txt");
  ExpectOutsideUntouched();
}

}  // namespace

namespace {

// Command_DeleteUpdateFiles removes only what the job's own user (or root) owns, and only
// a plain file with a single name: never another user's file, nor a link, second name,
// FIFO or folder planted under the name a job gives.
class DeleteByNameTest : public HostileJobTest {};

TEST_F(DeleteByNameTest, OnlyPlainFilesOfTheJobsUserOrRootAreRemoved) {
  // Changing owners needs root; without it the test is skipped.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files other owners";
  const passwd* entry = getpwnam("nobody");
  ASSERT_NE(entry, nullptr);
  // nobody serves as the job's user and daemon as another user in the cases below.
  const uid_t jobUid = entry->pw_uid;
  entry = getpwnam("daemon");
  ASSERT_NE(entry, nullptr);
  const uid_t otherUid = entry->pw_uid;
  enum Kind { kPlain, kLink, kSecondName, kFifo, kFolder };
  struct Case {
    const char* name;
    Kind kind;
    uid_t owner;
    std::string user;  // the job's user
    bool removed;
  };
  const std::vector<Case> cases = {
      {"OwnFile", kPlain, jobUid, "nobody", true},
      {"RootsFile", kPlain, 0, "nobody", true},
      {"OtherUsersFile", kPlain, otherUid, "nobody", false},
      {"OwnFileOfAnUnknownUser", kPlain, jobUid, "no-such-user-tavro", false},
      {"OwnFileWithoutAUser", kPlain, jobUid, "", false},
      {"LinkToAFileElsewhere", kLink, jobUid, "nobody", false},
      {"SecondNameOfAFileElsewhere", kSecondName, jobUid, "nobody", false},
      {"Fifo", kFifo, jobUid, "nobody", false},
      {"Folder", kFolder, jobUid, "nobody", false},
  };
  // The target of the link and of the second name belongs to the job's user, so ownership alone
  // cannot explain their refusal.
  const std::string other = base_->file("other.txt");  // a file elsewhere, of the job's user
  ASSERT_TRUE(tavro::testing::WriteFile(other, "other"));
  ASSERT_EQ(chown(other.c_str(), jobUid, 0), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = CachePath(c.name);
    switch (c.kind) {
      case kPlain:
        ASSERT_TRUE(tavro::testing::WriteFile(path, "x"));
        break;
      case kLink:
        fs::create_symlink(other, path);
        break;
      case kSecondName:
        fs::create_hard_link(other, path);
        break;
      case kFifo:
        ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
        break;
      case kFolder:
        fs::create_directory(path);
        break;
    }
    // lchown gives the entry itself the case's owner, never a link's target.
    ASSERT_EQ(lchown(path.c_str(), c.owner, 0), 0);
    // user_ takes each case's user before its run, including an unknown name and an empty one.
    user_ = c.user;
    RunFilter("Command_DeleteUpdateFiles", WriteJob({kZ + c.name}));
    // FileExists uses lstat, so a link left in place counts as not removed.
    EXPECT_EQ(FileExists(path), !c.removed);
  }
  EXPECT_EQ(tavro::testing::ReadFile(other), "other");
  ExpectOutsideUntouched();
}

// A FIFO wherever the filter expects a file (the job file, the locale file, path.txt or
// the file it names, the destination file) is the "cannot open" case: the filter goes
// on at once instead of waiting for a writer that never comes.
TEST_F(HostileJobTest, AFifoInPlaceOfAFileIsNotWaitedOn) {
  struct Case {
    const char* name;
    std::string title;
    std::string fifo;  // a cache file name, or "" for the job file itself
    std::map<std::string, std::string> cacheFiles;
    std::string argument;  // the job file argument when it is not the FIFO ("": a job)
  };
  const std::string kQuery = "7::DELIMIT::10.1.2.3::DELIMIT::/q.ppd";
  const std::vector<Case> cases = {
      {"LocaleFile", "Command_AllBidi", "localeCode.txt", {}, ""},
      {"PathTxt", "Command_WritePSTemp", "path.txt", {}, ""},
      {"FileNamedInPathTxt", "Command_WritePSTemp", "t.ps", {{"path.txt", kZ + "t.ps"}}, ""},
      {"DestinationInTheCacheFolder", "Command_PSZUDestination", "dest.ps", {}, kZ + "dest.ps"},
      {"JobFileOfAQuery", "Command_AllBidi", "", {}, ""},
      {"JobFileOfPreferences", "Command_ZUVPrefs", "", {}, ""},
      {"JobFileOfTheLocale", "Command_LocaleCode", "", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server;
    FakeJPModule module(server);
    services_.module = module.entryPoints();
    for (const auto& [name, content] : c.cacheFiles) PutCacheFile(name, content);
    // An empty fifo field puts the FIFO in the base folder and uses it as the job file. Otherwise
    // the FIFO takes a cache file's name and the job is a normal query.
    const std::string fifo =
        c.fifo.empty() ? base_->file(std::string(c.name) + ".fifo") : CachePath(c.fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    std::string job = c.fifo.empty() ? fifo : WriteJob({kQuery});
    // The destination case passes its own path as the job file instead.
    if (!c.argument.empty()) job = c.argument;
    std::string err;
    EXPECT_TRUE(
        tavro::testing::ReturnsWithoutWaitingOnFifo(fifo, [&] { err = RunFilter(c.title, job); }));
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO is left as it is";
    if (c.fifo == "localeCode.txt") {
      // A locale file that cannot be read falls back to en in the query sent to the fake server,
      // and the query still succeeds.
      EXPECT_EQ(std::string(server.lastConfig.serverLanguage), "en");
      EXPECT_EQ(EntriesOf(err)["InvalidPrinterAddress"], "no");
    }
    // Removing the FIFO and the case's cache files lets a later case create the same names, since
    // mkfifo fails on an existing path.
    unlink(fifo.c_str());
    for (const auto& entry : c.cacheFiles) unlink(CachePath(entry.first).c_str());
  }
  ExpectOutsideUntouched();
}

}  // namespace
