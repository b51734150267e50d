// Processes from /proc: the calling user's, with their application bundles, and those of
// every user below this process, which a run's keeper waits for and signals.
#include "platform/processlist.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string_view>

#include "platform/plist.h"

namespace tavro::processlist {

namespace {

std::mutex& ListerMutex() {
  static std::mutex m;
  return m;
}
std::function<std::vector<RunningProcess>()>& CurrentLister() {
  static std::function<std::vector<RunningProcess>()> lister;
  return lister;
}

// The real user id on the "Uid:" line of /proc/<pid>/status, -1 when unreadable.
long RealUserOf(const std::string& procDir) {
  std::ifstream status(procDir + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 4, "Uid:") == 0) return std::strtol(line.c_str() + 4, nullptr, 10);
  }
  return -1;
}

std::string ReadLink(const std::string& path) {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return {};
  buf.resize(static_cast<size_t>(n));
  // A replaced executable still runs; the kernel marks its old path.
  constexpr std::string_view kDeleted = " (deleted)";
  if (buf.size() > kDeleted.size() &&
      buf.compare(buf.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    buf.resize(buf.size() - kDeleted.size());
  }
  return buf;
}

std::vector<RunningProcess> ReadProc() {
  std::vector<RunningProcess> list;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return list;
  const long me = static_cast<long>(::getuid());
  while (dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    std::string procDir = std::string("/proc/") + entry->d_name;
    if (RealUserOf(procDir) != me) continue;
    std::string exe = ReadLink(procDir + "/exe");
    RunningProcess p = DescribeExecutable(exe);
    p.pid = static_cast<pid_t>(pid);
    list.push_back(std::move(p));
  }
  ::closedir(dir);
  std::sort(list.begin(), list.end(),
            [](const RunningProcess& a, const RunningProcess& b) { return a.pid < b.pid; });
  return list;
}

// The parent of `pid` from /proc/<pid>/stat, -1 when the process is gone.
// The state letter and parent of `pid` from /proc; false when it is gone.
bool ReadStat(pid_t pid, char* state, pid_t* parent) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/stat", static_cast<long>(pid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[512];
  ssize_t n;
  do {
    n = ::read(fd, text, sizeof text - 1);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return false;
  text[n] = '\0';
  // "pid (name) state ppid ...": the name may hold anything, the last ')' ends it.
  const char* close = std::strrchr(text, ')');
  long ppid = 0;
  if (close == nullptr || std::sscanf(close + 1, " %c %ld", state, &ppid) != 2) return false;
  *parent = static_cast<pid_t>(ppid);
  return true;
}

pid_t ParentOf(pid_t pid) {
  char state = 0;
  pid_t parent = -1;
  return ReadStat(pid, &state, &parent) ? parent : -1;
}

// Every process with its parent, as /proc shows them now.
std::vector<std::pair<pid_t, pid_t>> ProcessParents() {
  std::vector<std::pair<pid_t, pid_t>> parents;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return parents;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    const pid_t parent = ParentOf(static_cast<pid_t>(pid));
    if (parent >= 0) parents.emplace_back(static_cast<pid_t>(pid), parent);
  }
  ::closedir(proc);
  return parents;
}

int OpenProcess(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

bool SignalThrough(int pidfd, int signal) {
#ifdef SYS_pidfd_send_signal
  return ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
#else
  (void)pidfd;
  (void)signal;
  return false;
#endif
}

}  // namespace

std::vector<pid_t> DescendantsOf(pid_t ancestor) {
  const auto parents = ProcessParents();
  std::vector<pid_t> found{ancestor};
  for (size_t at = 0; at < found.size(); ++at) {
    for (const auto& [pid, parent] : parents) {
      if (parent == found[at] && pid != found[at]) found.push_back(pid);
    }
  }
  found.erase(found.begin());
  return found;
}

bool IsBelow(pid_t pid, pid_t ancestor) {
  // Parents form no cycle, but a pid reused on the way could: the walk is bounded.
  pid_t at = pid;
  for (int hops = 0; hops < 4096 && at > 1; ++hops) {
    at = ParentOf(at);
    if (at == ancestor) return true;
  }
  return false;
}

long RealUserOf(pid_t pid) { return RealUserOf("/proc/" + std::to_string(pid)); }

bool HasEnded(pid_t pid) {
  char state = 0;
  pid_t parent = -1;
  return !ReadStat(pid, &state, &parent) || state == 'Z' || state == 'X';
}

size_t SignalDescendants(int signal, const std::function<void()>& afterLook) {
  const pid_t self = ::getpid();
  std::vector<pid_t> below = DescendantsOf(self);
  if (afterLook) afterLook();
  size_t signalled = 0;
  for (const pid_t pid : below) {
    const int pidfd = OpenProcess(pid);
    if (pidfd < 0) {
      // Our own child keeps its pid until we reap it; any other may be someone else's now.
      if (errno != ESRCH && ParentOf(pid) == self && ::kill(pid, signal) == 0) ++signalled;
      continue;
    }
    // The descriptor holds whichever process had the pid when it was opened. Judged now: while
    // it lives it keeps its pid, so /proc speaks of it; one that ended meanwhile takes no
    // signal through its descriptor, whoever has its pid by then.
    if (IsBelow(pid, self) && SignalThrough(pidfd, signal)) ++signalled;
    ::close(pidfd);
  }
  return signalled;
}

RunningProcess DescribeExecutable(const std::string& executablePath) {
  RunningProcess p;
  p.executable = executablePath;
  constexpr std::string_view kMacOS = ".app/Contents/MacOS/";
  size_t at = executablePath.rfind(kMacOS);
  if (at == std::string::npos) return p;
  // Only the executable itself, not something in a folder below MacOS/.
  if (executablePath.find('/', at + kMacOS.size()) != std::string::npos) return p;
  if (at + kMacOS.size() >= executablePath.size()) return p;
  size_t nameStart = executablePath.rfind('/', at);
  nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
  if (nameStart >= at) return p;
  p.isApplication = true;
  p.bundlePath = executablePath.substr(0, at + 4);
  p.name = executablePath.substr(nameStart, at - nameStart);
  plist::Value info;
  if (plist::ReadFile(p.bundlePath + "/Contents/Info.plist", info) &&
      info.type == plist::Type::Dict) {
    const plist::Value* id = info.Find("CFBundleIdentifier");
    if (id && id->type == plist::Type::String) p.bundleIdentifier = id->bytes;
  }
  return p;
}

std::vector<RunningProcess> UserProcesses() {
  std::function<std::vector<RunningProcess>()> lister;
  {
    std::lock_guard<std::mutex> lock(ListerMutex());
    lister = CurrentLister();
  }
  return lister ? lister() : ReadProc();
}

ScopedProcessList::ScopedProcessList(std::function<std::vector<RunningProcess>()> lister) {
  std::lock_guard<std::mutex> lock(ListerMutex());
  previous_ = std::move(CurrentLister());
  CurrentLister() = std::move(lister);
}

ScopedProcessList::~ScopedProcessList() {
  std::lock_guard<std::mutex> lock(ListerMutex());
  CurrentLister() = std::move(previous_);
}

}  // namespace tavro::processlist
