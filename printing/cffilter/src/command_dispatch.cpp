// The command words of TavroCFFilter and what each does with its job file.
#include "command_dispatch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "cache_files.h"
#include "job_file.h"
#include "platform/paths.h"
#include "platform/shared_folder.h"
#include "platform/shell.h"
#include "serverdata/PPDMsgHdlr.h"
#include "server_queries.h"

using tavro::serverdata::JPModuleSession;
using tavro::serverdata::kServerLanguageFileName;
using tavro::shared_folder::SharedFolder;

namespace tavro::cffilter {
namespace {

const char* const kWildcardRemovals[] = {
    "UpdatedTrayInfoFile*.txt",
    "UpdatedTonerInfoFile*.txt",
    "UpdatedKPMastersListFile*.txt",
    "ConnectionErrorInfoFile*.txt",
    "DeviceLinkProfilesListFile*.txt",
    "Calibration*.txt",
    "Veltrane*.txt",
    "ServerValueDict*.txt",
};

const char* const kServerDataFiles[][2] = {
    {"BidiDataFile", ".txt"},         {"TonerInfoFile", ".txt"},      {"TrayInfoFile", ".txt"},
    {"ServerInfoFile", ".txt"},       {"PresetsListFile", ".txt"},    {"PresetsDataFile", ".txt"},
    {"ServerFeatureSupport", ".txt"}, {"PpdDefaultsfile", ".txt"},    {"Veltrane", ".txt"},
    {"BytesWritten", ".txt"},         {"CDIHelpStringsFile", ".txt"},
};

SharedFolder CacheFolder() { return SharedFolder(tavro::paths::CacheFolderDirectory()); }

void WriteInvalidPrinterAddress(const char* value) {
  CPPDMsgHdlr("InvalidPrinterAddress").Commit(std::string(value));
}

// Job data that no entry can carry is refused whole, with a word in the scheduler's log,
// and is not read on: a job of hundreds of megabytes must neither fill the memory nor
// leave part of itself in the PPD.
void RefuseJobData(const char* entry, size_t limit) {
  std::fprintf(stderr, "ERROR: ZU%s: job data above the limit of %zu bytes; not written\n", entry,
               limit);
}

// Data lines joined with no separator, each byte one wide character.
void CommitJoinedWide(const char* entry, const char* jobFile) {
  JobFileReader reader(jobFile);
  if (!reader.opened()) return;
  std::wstring text;
  std::string line;
  while (reader.Next(&line)) {
    if (text.size() + line.size() > kMaxWideJobDataBytes)
      return RefuseJobData(entry, kMaxWideJobDataBytes);
    text += WidenBytes(line);
  }
  CPPDMsgHdlr(entry).Commit(text);
}

// Data lines each followed by a line feed, as narrow text.
void CommitLinesNarrow(const char* entry, const char* jobFile) {
  JobFileReader reader(jobFile);
  std::string text;
  std::string line;
  while (reader.Next(&line)) {
    if (text.size() + line.size() + 1 > kMaxNarrowJobDataBytes)
      return RefuseJobData(entry, kMaxNarrowJobDataBytes);
    text += line;
    text += '\n';
  }
  CPPDMsgHdlr(entry).Commit(text);
}

void PSTempFileName(const char* jobFile) {
  JobFileReader reader(jobFile);
  std::string first;
  reader.Next(&first);
  CacheFolder().ReplaceFile("path.txt", first, 0777);
}

void WritePSTemp(const char* jobFile) {
  SharedFolder folder = CacheFolder();
  std::string target;
  if (!folder.ReadFirstLine("path.txt", kMaxJobLineBytes, &target)) return;
  folder.RemoveFile("path.txt");
  // The name came from an earlier job: only a file of the cache folder may be written.
  std::string name = CacheFileNameFromJobPath(target);
  if (name.empty()) return;
  JobFileReader reader(jobFile);
  // PostScript of any length: streamed into the file line by line, never held whole.
  int fd = folder.OpenForRewrite(name, SharedFolder::IfMissing::kCreate);
  if (fd < 0) return;
  fchmod(fd, 0777);
  FILE* out = fdopen(fd, "w");
  if (out == nullptr) {
    close(fd);
    return;
  }
  std::string line;
  while (reader.Next(&line)) {
    std::fwrite(line.data(), 1, line.size(), out);
    std::fputc('\n', out);
  }
  std::fclose(out);
}

// Empties (or makes) the file named by the job-file argument. A file of the cache folder
// is reached only through the folder, so a name there can neither be a planted link nor
// lead elsewhere; any other path is the scheduler's own spool file, which is emptied when
// it is a plain file and never made.
void PSZUDestination(const char* jobFile) {
  if (jobFile == nullptr || *jobFile == '\0') return;
  int fd = -1;
  const std::string name = CacheFileNameFromJobPath(jobFile);
  if (!name.empty()) {
    fd = CacheFolder().OpenForRewrite(name, SharedFolder::IfMissing::kCreate);
  } else {
    fd = open(jobFile, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ftruncate(fd, 0) != 0)) {
      close(fd);
      fd = -1;
    }
  }
  if (fd < 0) return;
  fchmod(fd, 0777);
  close(fd);
}

void LocaleCode(const char* jobFile) {
  JobFileReader reader(jobFile);
  std::string first;
  reader.Next(&first);
  CacheFolder().ReplaceFile(kServerLanguageFileName, first, 0777);
}

void CreatePrinterOpenFiles(const char* jobFile) {
  JobFileReader reader(jobFile);
  if (!reader.opened()) return;
  SharedFolder folder = CacheFolder();
  std::string line;
  while (reader.Next(&line)) {
    std::string name = CacheFileNameFromJobPath(line);
    if (!name.empty()) folder.ReplaceFile(name, std::string(), 0777);
  }
}

// Removes the cache files the job names, but only files of the job's own user (or of
// root): in the shared folder a job must never remove another user's file, and a link,
// FIFO or second name planted under a given name is left where it is.
void DeleteUpdateFiles(const CommandJob& job) {
  uid_t owner = 0;
  if (!JobUserId(job.user, &owner)) return;
  JobFileReader reader(job.jobFile);
  if (!reader.opened()) return;
  SharedFolder folder = CacheFolder();
  std::string line;
  while (reader.Next(&line)) {
    std::string name = CacheFileNameFromJobPath(line);
    if (!name.empty()) folder.RemoveOwnedFile(name, owner);
  }
}

void DeleteServerDataFile(const char* jobFile, const FilterServices& services) {
  JobFileReader reader(jobFile);
  if (!reader.opened()) return;
  SharedFolder folder = CacheFolder();
  std::string id;
  while (reader.Next(&id)) {
    if (!IsPlainIdentifier(id)) continue;
    for (const auto& file : kServerDataFiles) folder.RemoveFile(file[0] + id + file[1]);
    // The shell expands the patterns inside the folder only, and only while the folder is
    // a real one: through a planted link rm would remove files elsewhere.
    if (!folder.valid()) continue;
    std::string quotedFolder = tavro::shell::Quote(folder.path() + "/");
    for (const char* pattern : kWildcardRemovals) {
      const std::string command = " rm " + quotedFolder + pattern;
      if (services.runShell)
        services.runShell(command);
      else
        tavro::shell::RunSilently(command);
    }
  }
}

int UpdateCommands(const char* jobFile, const FilterServices& services) {
  JobFileReader reader(jobFile);
  JPModuleSession session(services.module);
  std::string line;
  while (reader.Next(&line)) {
    UpdateLine update = ParseUpdateLine(line);
    if (!update.hasMarker) return 1;
    if (!update.fieldsValid || !isValidIpAddress(update.address.c_str(), services.resolveHostName))
      continue;
    if (LoadJPModule(session, update.id.c_str(), update.address.c_str(), update.ppdPath.c_str(),
                     nullptr, update.command.c_str()))
      writeInvalidPrinterAddressKeyValueToPPD();
    session.UnloadJPModule();
  }
  return 0;
}

enum class Match { kPrefix, kExact };

struct Command {
  const char* word;
  Match match;
  int (*run)(const CommandJob& job, const FilterServices& services);
};

const Command kCommands[] = {
    {"Command_AllBidi", Match::kPrefix,
     [](const CommandJob& j, const FilterServices& s) {
       return getInfoFromServer(j.jobFile, true, s), 0;
     }},
    {"Command_ZUVPrefs", Match::kPrefix,
     [](const CommandJob& j, const FilterServices&) {
       return CommitJoinedWide("DriverPreference", j.jobFile), 0;
     }},
    {"Command_PSTempFileName", Match::kExact,
     [](const CommandJob& j, const FilterServices&) { return PSTempFileName(j.jobFile), 0; }},
    {"Command_WritePSTemp", Match::kExact,
     [](const CommandJob& j, const FilterServices&) { return WritePSTemp(j.jobFile), 0; }},
    {"Command_PSZUDestination", Match::kExact,
     [](const CommandJob& j, const FilterServices&) { return PSZUDestination(j.jobFile), 0; }},
    {"Command_LocaleCode", Match::kExact,
     [](const CommandJob& j, const FilterServices&) { return LocaleCode(j.jobFile), 0; }},
    {"command_PopupJnData", Match::kExact,
     [](const CommandJob& j, const FilterServices&) {
       return CommitLinesNarrow("PopupJnData", j.jobFile), 0;
     }},
    {"Command_PRINTERLOCALPRESETS", Match::kExact,
     [](const CommandJob& j, const FilterServices&) {
       return CommitLinesNarrow("LocalJPPresets", j.jobFile), 0;
     }},
    {"Command_GetServerData", Match::kPrefix,
     [](const CommandJob& j, const FilterServices& s) {
       return getInfoFromServer(j.jobFile, false, s), 0;
     }},
    {"Command_UpdateCommands", Match::kPrefix,
     [](const CommandJob& j, const FilterServices& s) { return UpdateCommands(j.jobFile, s); }},
    {"Command_WritePresetData", Match::kPrefix,
     [](const CommandJob& j, const FilterServices&) {
       return CommitJoinedWide("localPreset", j.jobFile), 0;
     }},
    {"Command_CreatePrinterOpenFiles", Match::kExact,
     [](const CommandJob& j, const FilterServices&) {
       return CreatePrinterOpenFiles(j.jobFile), 0;
     }},
    {"Command_DeleteUpdateFiles", Match::kExact,
     [](const CommandJob& j, const FilterServices&) { return DeleteUpdateFiles(j), 0; }},
    {"Command_printerqueuenameTXTDelete", Match::kExact,
     [](const CommandJob&, const FilterServices&) {
       return CacheFolder().RemoveFile("printerqueuename.txt"), 0;
     }},
    {"Command_DeleteServerDataFile", Match::kExact,
     [](const CommandJob& j, const FilterServices& s) {
       return DeleteServerDataFile(j.jobFile, s), 0;
     }},
};

}  // namespace
}  // namespace tavro::cffilter

using namespace tavro::cffilter;

void writeInvalidPrinterAddressKeyValueToPPD() { WriteInvalidPrinterAddress("yes"); }

int getInfoFromServer(const char* jobFile, bool full, const FilterServices& services) {
  QueryLine query;
  {
    JobFileReader reader(jobFile);
    std::string line;
    while (reader.Next(&line)) query = ParseQueryLine(line);
  }
  if (!query.valid || !isValidIpAddress(query.address.c_str(), services.resolveHostName)) {
    writeInvalidPrinterAddressKeyValueToPPD();
    return -1;
  }
  std::unique_ptr<KeyList> keys;
  if (!query.keys.empty()) keys = std::make_unique<KeyList>(query.keys);
  SDMKeyValueList* keyList = keys ? keys->get() : nullptr;
  JPModuleSession session(services.module);
  bool failed = full ? LoadJPModuleEx(session, query.id.c_str(), query.address.c_str(),
                                      query.ppdPath.c_str(), keyList)
                     : LoadJPModule(session, query.id.c_str(), query.address.c_str(),
                                    query.ppdPath.c_str(), keyList, query.updateWord.c_str());
  session.UnloadJPModule();
  if (failed) {
    writeInvalidPrinterAddressKeyValueToPPD();
    return -1;
  }
  return 0;
}

int RunCommand(const CommandJob& job, const FilterServices& services) {
  for (const Command& c : kCommands) {
    bool matches = c.match == Match::kExact ? job.word == c.word : job.word.rfind(c.word, 0) == 0;
    if (matches) return c.run(job, services);
  }
  return 0;
}

int RunCFFilter(int argc, char* argv[], const FilterServices& services) {
  WriteInvalidPrinterAddress("no");
  tavro::shared_folder::EnsureSharedFolder(tavro::paths::CacheFolderDirectory());
  tavro::shared_folder::EnsureSharedFolder(tavro::paths::SharedUsersFolderDirectory());
  CommandJob job;
  job.word = argc > 3 && argv[3] != nullptr ? argv[3] : "";
  job.user = argc > 2 && argv[2] != nullptr ? argv[2] : "";
  job.jobFile = argc > 6 ? argv[6] : nullptr;
  return RunCommand(job, services);
}
