// The busy test over /proc: every process's open descriptors and mappings.
#include "platform/filebusy.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tavro::filebusy {

namespace {

std::mutex& CheckMutex() {
  static std::mutex m;
  return m;
}
std::function<bool(const std::string&)>& CurrentCheck() {
  static std::function<bool(const std::string&)> check;
  return check;
}

bool HasOpenDescriptor(const std::string& procDir, const struct stat& target) {
  std::string fdDir = procDir + "/fd";
  DIR* dir = ::opendir(fdDir.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    struct stat st {};
    // stat follows the descriptor's link to the open file itself.
    if (::stat((fdDir + "/" + entry->d_name).c_str(), &st) == 0 && st.st_ino == target.st_ino &&
        st.st_dev == target.st_dev) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// A maps line: "start-end perms offset major:minor inode path".
bool HasMapping(const std::string& procDir, const struct stat& target, const std::string& path) {
  FILE* maps = std::fopen((procDir + "/maps").c_str(), "re");
  if (maps == nullptr) return false;
  bool found = false;
  char* line = nullptr;
  size_t cap = 0;
  while (!found && ::getline(&line, &cap, maps) > 0) {
    unsigned int devMajor = 0, devMinor = 0;
    unsigned long long inode = 0;
    int pathAt = 0;
    if (std::sscanf(line, "%*s %*s %*s %x:%x %llu %n", &devMajor, &devMinor, &inode, &pathAt) < 3)
      continue;
    if (inode == 0 || inode != static_cast<unsigned long long>(target.st_ino)) continue;
    if (makedev(devMajor, devMinor) == target.st_dev) {
      found = true;
      continue;
    }
    // Overlay file systems show the lower layer's device in maps; the path then decides.
    std::string mapped = line + pathAt;
    while (!mapped.empty() && (mapped.back() == '\n' || mapped.back() == ' ')) mapped.pop_back();
    if (mapped == path) found = true;
  }
  std::free(line);
  std::fclose(maps);
  return found;
}

bool ScanProc(const std::string& path) {
  struct stat target {};
  if (path.empty() || ::stat(path.c_str(), &target) != 0) return false;
  char resolved[PATH_MAX];
  std::string canonical = ::realpath(path.c_str(), resolved) ? resolved : path;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  bool busy = false;
  while (!busy) {
    dirent* entry = ::readdir(proc);
    if (entry == nullptr) break;
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    std::string procDir = std::string("/proc/") + entry->d_name;
    busy = HasOpenDescriptor(procDir, target) || HasMapping(procDir, target, canonical);
  }
  ::closedir(proc);
  return busy;
}

}  // namespace

bool IsFileBusy(const std::string& path) {
  std::function<bool(const std::string&)> check;
  {
    std::lock_guard<std::mutex> lock(CheckMutex());
    check = CurrentCheck();
  }
  return check ? check(path) : ScanProc(path);
}

bool IsFileBusyWithRights(privilege::Handle handle, const std::string& tool,
                          const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(CheckMutex());
    if (CurrentCheck()) return CurrentCheck()(path);
  }
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  // Root reads every process's entries itself; nobody else may read other users' ones.
  if (::geteuid() == 0) return ScanProc(path);
  const privilege::RunResult r = privilege::Run(handle, {tool, path}, /*captureOutput=*/true);
  return r.exitCode() != 1;
}

int FileBusyToolMain(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '\0') {
    std::fprintf(stderr, "usage: %s <file>\n", argc > 0 ? argv[0] : "filebusy");
    return 2;
  }
  return ScanProc(argv[1]) ? 0 : 1;
}

ScopedBusyCheck::ScopedBusyCheck(std::function<bool(const std::string&)> check) {
  std::lock_guard<std::mutex> lock(CheckMutex());
  previous_ = std::move(CurrentCheck());
  CurrentCheck() = std::move(check);
}

ScopedBusyCheck::~ScopedBusyCheck() {
  std::lock_guard<std::mutex> lock(CheckMutex());
  CurrentCheck() = std::move(previous_);
}

}  // namespace tavro::filebusy
