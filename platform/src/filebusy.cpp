// The busy test over /proc: every process's open descriptors and mappings.
#include "platform/filebusy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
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
  const std::string fdDir = procDir + "/fd";
  DIR* dir = ::opendir(fdDir.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    struct stat st {};
    // stat follows the descriptor's link to the open file itself.
    if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0 && st.st_ino == target.st_ino &&
        st.st_dev == target.st_dev) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// A maps line: "start-end perms offset major:minor inode path". The whole file is read at
// once and only lines that hold the inode's number are parsed: a large process has
// thousands of lines, and the scan runs over every process while the user waits.
bool HasMapping(const std::string& procDir, const struct stat& target, const std::string& path) {
  const int fd = ::open((procDir + "/maps").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  thread_local std::string text;
  text.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  const std::string needle =
      " " + std::to_string(static_cast<unsigned long long>(target.st_ino)) + " ";
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    const size_t newline = text.rfind('\n', at);
    const size_t start = newline == std::string::npos ? 0 : newline + 1;
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    unsigned int devMajor = 0, devMinor = 0;
    unsigned long long inode = 0;
    int pathAt = 0;
    if (std::sscanf(line.c_str(), "%*s %*s %*s %x:%x %llu %n", &devMajor, &devMinor, &inode,
                    &pathAt) < 3)
      continue;
    if (inode == 0 || inode != static_cast<unsigned long long>(target.st_ino)) continue;
    if (makedev(devMajor, devMinor) == target.st_dev) return true;
    // Overlay file systems show the lower layer's device in maps; the path then decides.
    std::string mapped = line.substr(static_cast<size_t>(pathAt));
    while (!mapped.empty() && mapped.back() == ' ') mapped.pop_back();
    if (mapped == path) return true;
  }
  return false;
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
  // It runs as root: only a program nobody else can have put or changed is started, and the
  // very file that was judged. One that cannot be used gives no answer, so the file counts
  // as busy.
  std::string why;
  std::string judged;
  if (!privilege::IsTrustedTool(tool, ::getuid(), &why, &judged)) {
    std::fprintf(stderr, "The busy test is not run with rights: %s.\n", why.c_str());
    return true;
  }
  const privilege::RunResult r = privilege::Run(handle, {judged, path}, /*captureOutput=*/true);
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
