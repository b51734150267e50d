// The calling user's processes from /proc, with their application bundles.
#include "platform/processlist.h"

#include <dirent.h>
#include <unistd.h>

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

}  // namespace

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
