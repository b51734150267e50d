// The calling user's running processes, with the application bundle each one runs from.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// What the system asks of the workspace's list of running applications. Like the workspace,
// the list holds the calling user's own processes only: other users' programs are never
// seen, so they can never be picked to be stopped.
namespace tavro::processlist {

struct RunningProcess {
  pid_t pid = -1;
  std::string executable;  // the executable's path; empty when it cannot be read
  // An application is a process whose executable lies in "<Name>.app/Contents/MacOS/".
  bool isApplication = false;
  std::string bundlePath;        // ".../<Name>.app"
  std::string bundleIdentifier;  // CFBundleIdentifier of the bundle's Contents/Info.plist
  std::string name;              // "<Name>": the application's name
};

// The processes whose real user is the caller's, ordered by pid. Processes that end while
// the list is read are left out.
std::vector<RunningProcess> UserProcesses();

// The bundle facts of an executable path (isApplication false when it lies in no bundle).
RunningProcess DescribeExecutable(const std::string& executablePath);

// Test double: while one is alive, UserProcesses() answers from `lister`. Scopes nest.
class ScopedProcessList {
 public:
  explicit ScopedProcessList(std::function<std::vector<RunningProcess>()> lister);
  ~ScopedProcessList();
  ScopedProcessList(const ScopedProcessList&) = delete;
  ScopedProcessList& operator=(const ScopedProcessList&) = delete;

 private:
  std::function<std::vector<RunningProcess>()> previous_;
};

}  // namespace tavro::processlist
