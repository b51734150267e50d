// The calling user's running processes, with the application bundle each one runs from; and
// the processes of every user below this one (a run's keeper's).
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

// The processes below `ancestor` (its children, theirs, and so on) as /proc shows them now,
// of every user: a process that left its group or session is still found by its parent.
std::vector<pid_t> DescendantsOf(pid_t ancestor);

// Whether `pid` is below `ancestor` now, by the parents /proc shows on the way up.
bool IsBelow(pid_t pid, pid_t ancestor);

// Whether `pid` has ended: gone, or a zombie its parent has not reaped yet (for a process
// this one did not start, whose end it cannot wait for).
bool HasEnded(pid_t pid);

// The real user of the process `pid` as /proc shows it now, -1 when it cannot be read (gone).
// Whoever has the pid when it is read: a caller that must know the answer is of one process
// holds that process by a descriptor (pidfd) and judges it alive after the read.
long RealUserOf(pid_t pid);

// Sends `signal` to every process below this one, and only to a process that is below it when
// the signal goes: a pid read from /proc a moment before may have been freed and taken by
// another user's process since. A child of this process is its own until this process reaps
// it (it does not here); any other is first held by a process descriptor (pidfd), then judged
// below this one, and signalled through that descriptor, which reaches no other process.
// Where the kernel has no process descriptors, only the children are signalled: the caller,
// a subreaper, gets the rest as children once their parents end. `afterLook` runs between
// the look at /proc and the signals (a test's pause). Answers how many were signalled.
size_t SignalDescendants(int signal, const std::function<void()>& afterLook = {});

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
