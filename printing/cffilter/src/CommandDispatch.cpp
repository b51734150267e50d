/*
 * Runs one command job. RunCFFilter first sets InvalidPrinterAddress to "no" and makes sure both
 * shared folders exist, then passes the title (argv[3]) and the job file (argv[6]) to RunCommand.
 * RunCommand runs the first kCommands entry whose word matches. Each handler reads its data lines
 * through JobFileReader and answers in one of two ways: it commits PPD entries through
 * CPPDMsgHdlr, or it writes or removes files in the cache folder through SharedFolder. The query
 * handlers unload the module after every load and report failure by setting InvalidPrinterAddress
 * to "yes". PSTempFileName and WritePSTemp work as a pair across two jobs: the first stores a
 * target path in path.txt, and the second uses it up.
 */
#include "CommandDispatch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "CacheFiles.h"
#include "platform/shared_folder.h"
#include "platform/shell.h"
#include "serverdata/JPModuleSession.h"
#include "JobFile.h"
#include "serverdata/PPDMsgHdlr.h"
#include "QueryLine.h"
#include "ServerQueries.h"
#include "platform/paths.h"

using namespace cffilter;

namespace {

// Glob patterns placed unquoted after the quoted folder path, so /bin/sh expands only these tails,
// inside that folder.
const char* const kWildcardRemovals[] = {
    "UpdatedTrayInfoFile*.txt",      "UpdatedTonerInfoFile*.txt",
    "UpdatedKPMastersListFile*.txt", "ConnectionErrorInfoFile*.txt",
    "DeviceLinkProfilesListFile*.txt", "Calibration*.txt",
    "Veltrane*.txt",                 "ServerValueDict*.txt",
};

// Prefix and suffix pairs around a printer identifier: id "P1" gives "TonerInfoFile" + "P1" +
// ".txt" = "TonerInfoFileP1.txt", eleven names per id.
const char* const kServerDataFiles[][2] = {
    {"BidiDataFile", ".txt"},   {"TonerInfoFile", ".txt"},       {"TrayInfoFile", ".txt"},
    {"ServerInfoFile", ".txt"}, {"PresetsListFile", ".txt"},     {"PresetsDataFile", ".txt"},
    {"ServerFeatureSupport", ".txt"}, {"PpdDefaultsfile", ".txt"}, {"Veltrane", ".txt"},
    {"BytesWritten", ".txt"},   {"CDIHelpStringsFile", ".txt"},
};

// RunCFFilter writes "no" at the start of every run; a failed query or update later overwrites it
// with "yes".
void WriteInvalidPrinterAddress(const char* value) {
  CPPDMsgHdlr("InvalidPrinterAddress").Commit(std::string(value));
}

// Data lines joined with no separator, each byte one wide character.
void CommitJoinedWide(const char* entry, const char* jobFile) {
  JobFileReader reader(jobFile);
  if (!reader.opened()) return;
  std::wstring text;
  std::string line;
  while (reader.Next(&line)) text += WidenBytes(line);
  // Committed once, after the whole file is read: lines "ab" and "cd" give L"abcd".
  CPPDMsgHdlr(entry).Commit(text);
}

// Data lines each followed by a line feed, as narrow text.
void CommitLinesNarrow(const char* entry, const char* jobFile) {
  // There is no opened() check here: when the job file cannot be read, Next returns false at once
  // and an empty text is committed.
  JobFileReader reader(jobFile);
  std::string text;
  std::string line;
  while (reader.Next(&line)) text += line + "\n";
  CPPDMsgHdlr(entry).Commit(text);
}

void PSTempFileName(const char* jobFile) {
  JobFileReader reader(jobFile);
  std::string first;
  // The return value is ignored, so a job with no data line stores an empty path.txt.
  reader.Next(&first);
  tavro::shared_folder::SharedFolder(tavro::paths::CacheFolderDirectory()).ReplaceFile("path.txt", first, 0777);
}

void WritePSTemp(const char* jobFile) {
  tavro::shared_folder::SharedFolder folder(tavro::paths::CacheFolderDirectory());
  std::string target;
  // Reads at most 1023 bytes; when path.txt is missing or is a link, nothing is written.
  if (!folder.ReadFirstLine("path.txt", 1023, &target)) return;
  // Removed before the stored path is checked, so each stored path is used at most once, even when
  // it is rejected.
  folder.RemoveFile("path.txt");
  // The name came from an earlier job: only a file of the cache folder may be written.
  std::string name = CacheFileNameFromJobPath(target);
  if (name.empty()) return;
  JobFileReader reader(jobFile);
  std::string content;
  std::string line;
  while (reader.Next(&line)) content += line + "\n";
  // Each line gets a line feed, and Next has already dropped any carriage return, so CRLF data is
  // written with LF endings.
  folder.ReplaceFile(name, content, 0777);
}

void PSZUDestination(const char* jobFile) {
  // The scheduler's own spool file of this job, named by the filter arguments.
  if (jobFile == nullptr || *jobFile == '\0') return;
  // O_NOFOLLOW refuses a link as the last component and O_TRUNC empties the file; without O_CREAT
  // a missing path is left missing.
  int fd = open(jobFile, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  fchmod(fd, 0777);
  close(fd);
}

void LocaleCode(const char* jobFile) {
  JobFileReader reader(jobFile);
  std::string first;
  reader.Next(&first);
  tavro::shared_folder::SharedFolder(tavro::paths::CacheFolderDirectory()).ReplaceFile("localeCode.txt", first, 0777);
}

void CreatePrinterOpenFiles(const char* jobFile) {
  JobFileReader reader(jobFile);
  if (!reader.opened()) return;
  tavro::shared_folder::SharedFolder folder(tavro::paths::CacheFolderDirectory());
  std::string line;
  while (reader.Next(&line)) {
    // Each line is a full path; only a path directly inside the cache folder yields a name, and
    // any other line is skipped.
    std::string name = CacheFileNameFromJobPath(line);
    // Empty content makes a missing file and empties an existing one.
    if (!name.empty()) folder.ReplaceFile(name, std::string(), 0777);
  }
}

void DeleteUpdateFiles(const char* jobFile) {
  JobFileReader reader(jobFile);
  if (!reader.opened()) return;
  tavro::shared_folder::SharedFolder folder(tavro::paths::CacheFolderDirectory());
  std::string line;
  while (reader.Next(&line)) {
    std::string name = CacheFileNameFromJobPath(line);
    if (!name.empty()) folder.RemoveFile(name);
  }
}

void DeleteServerDataFile(const char* jobFile) {
  JobFileReader reader(jobFile);
  if (!reader.opened()) return;
  tavro::shared_folder::SharedFolder folder(tavro::paths::CacheFolderDirectory());
  std::string id;
  while (reader.Next(&id)) {
    // A whole id line is skipped when it contains '/' or a NUL byte.
    if (!IsPlainIdentifier(id)) continue;
    for (const auto& file : kServerDataFiles) folder.RemoveFile(file[0] + id + file[1]);
    // The shell expands the patterns inside the folder only, and only while the folder is
    // a real one: through a planted link rm would remove files elsewhere.
    if (!folder.valid()) continue;
    // With path "/x" the command is " rm '/x/'Calibration*.txt". The patterns do not use the id,
    // so they run again for each valid id line.
    std::string quotedFolder = tavro::shell::Quote(folder.path() + "/");
    for (const char* pattern : kWildcardRemovals)
      gRunShellCommand(" rm " + quotedFolder + pattern);
  }
}

int UpdateCommands(const char* jobFile) {
  JobFileReader reader(jobFile);
  std::string line;
  while (reader.Next(&line)) {
    UpdateLine update = ParseUpdateLine(line);
    // Stops at the first line without a marker, with exit status 1; lines handled before it stay
    // done.
    if (!update.hasMarker) return 1;
    if (!update.fieldsValid || !isValidIpAddress(update.address.c_str())) continue;
    // True means failure. The address is then marked invalid, but the loop goes on to the next
    // line.
    if (LoadJPModule(update.id.c_str(), update.address.c_str(), update.ppdPath.c_str(), nullptr,
                     update.command.c_str()))
      writeInvalidPrinterAddressKeyValueToPPD();
    // Unloaded after every line, whether the load succeeded or failed.
    UnloadJPModule();
  }
  return 0;
}

enum class Match { kPrefix, kExact };

struct Command {
  const char* word;
  Match match;
  int (*run)(const char* jobFile);
};

// The first matching entry wins, and matching is case-sensitive: "Command_AllBidiX" runs
// Command_AllBidi, while "Command_popupJnData" matches nothing. The lambdas use the comma operator
// to discard a handler's result and return 0.
const Command kCommands[] = {
    {"Command_AllBidi", Match::kPrefix,
     [](const char* f) { return getInfoFromServer(f, true), 0; }},
    {"Command_ZUVPrefs", Match::kPrefix,
     [](const char* f) { return CommitJoinedWide("DriverPreference", f), 0; }},
    {"Command_PSTempFileName", Match::kExact, [](const char* f) { return PSTempFileName(f), 0; }},
    {"Command_WritePSTemp", Match::kExact, [](const char* f) { return WritePSTemp(f), 0; }},
    {"Command_PSZUDestination", Match::kExact,
     [](const char* f) { return PSZUDestination(f), 0; }},
    {"Command_LocaleCode", Match::kExact, [](const char* f) { return LocaleCode(f), 0; }},
    {"command_PopupJnData", Match::kExact,
     [](const char* f) { return CommitLinesNarrow("PopupJnData", f), 0; }},
    {"Command_PRINTERLOCALPRESETS", Match::kExact,
     [](const char* f) { return CommitLinesNarrow("LocalJPPresets", f), 0; }},
    {"Command_GetServerData", Match::kPrefix,
     [](const char* f) { return getInfoFromServer(f, false), 0; }},
    {"Command_UpdateCommands", Match::kPrefix, UpdateCommands},
    {"Command_WritePresetData", Match::kPrefix,
     [](const char* f) { return CommitJoinedWide("localPreset", f), 0; }},
    {"Command_CreatePrinterOpenFiles", Match::kExact,
     [](const char* f) { return CreatePrinterOpenFiles(f), 0; }},
    {"Command_DeleteUpdateFiles", Match::kExact,
     [](const char* f) { return DeleteUpdateFiles(f), 0; }},
    {"Command_printerqueuenameTXTDelete", Match::kExact,
     [](const char*) { return tavro::shared_folder::SharedFolder(tavro::paths::CacheFolderDirectory()).RemoveFile("printerqueuename.txt"), 0; }},
    {"Command_DeleteServerDataFile", Match::kExact,
     [](const char* f) { return DeleteServerDataFile(f), 0; }},
};

}  // namespace

void writeInvalidPrinterAddressKeyValueToPPD() { WriteInvalidPrinterAddress("yes"); }

int getInfoFromServer(const char* jobFile, bool full) {
  QueryLine query;
  {
    // Each line overwrites query, so only the last data line counts; the reader closes at the end
    // of this block, before the module is loaded.
    JobFileReader reader(jobFile);
    std::string line;
    while (reader.Next(&line)) query = ParseQueryLine(line);
  }
  if (!query.valid || !isValidIpAddress(query.address.c_str())) {
    writeInvalidPrinterAddressKeyValueToPPD();
    return -1;
  }
  std::unique_ptr<KeyList> keys;
  // With no keys in the query, a null list goes to the module.
  if (!query.keys.empty()) keys = std::make_unique<KeyList>(query.keys);
  SDMKeyValueList* keyList = keys ? keys->get() : nullptr;
  // full (Command_AllBidi) loads with LoadJPModuleEx; otherwise the update word is passed to
  // LoadJPModule. Both return true on failure.
  bool failed = full ? LoadJPModuleEx(query.id.c_str(), query.address.c_str(),
                                      query.ppdPath.c_str(), keyList)
                     : LoadJPModule(query.id.c_str(), query.address.c_str(),
                                    query.ppdPath.c_str(), keyList, query.updateWord.c_str());
  // Unloaded before the failure is reported, so every path leaves the module unloaded.
  UnloadJPModule();
  if (failed) {
    writeInvalidPrinterAddressKeyValueToPPD();
    return -1;
  }
  return 0;
}

int RunCommand(const std::string& word, const char* jobFile) {
  for (const Command& c : kCommands) {
    // rfind(word, 0) == 0 tests whether the job's word starts with the entry's word.
    bool matches = c.match == Match::kExact ? word == c.word : word.rfind(c.word, 0) == 0;
    if (matches) return c.run(jobFile);
  }
  // An unknown or empty word does nothing and exits with 0.
  return 0;
}

int RunCFFilter(int argc, char* argv[]) {
  WriteInvalidPrinterAddress("no");
  tavro::shared_folder::EnsureSharedFolder(tavro::paths::CacheFolderDirectory());
  tavro::shared_folder::EnsureSharedFolder(tavro::paths::SharedUsersFolderDirectory());
  // With fewer than four arguments the word is empty, and an empty word matches no entry.
  std::string word = argc > 3 && argv[3] != nullptr ? argv[3] : "";
  // Null when there are fewer than seven arguments; each handler then reads no data lines.
  const char* jobFile = argc > 6 ? argv[6] : nullptr;
  return RunCommand(word, jobFile);
}
