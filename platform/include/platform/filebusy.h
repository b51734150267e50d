// Whether some process uses a file: holds it open or has it mapped (a loaded plug-in).
#pragma once

#include <functional>
#include <string>

#include "platform/privilege.h"

namespace tavro::filebusy {

// True when the file at `path` is open in some process (a /proc/<pid>/fd entry) or mapped
// into one (a /proc/<pid>/maps line), the caller included. A file is recognised by its
// device and inode, so another path to it (a link) counts as well. False for an empty or
// missing path. Only processes whose /proc entries the caller may read are seen: all of
// them for root, the caller's own otherwise.
bool IsFileBusy(const std::string& path);

// The same test over every process of every user. Root scans at once; another caller runs
// `tool` (the busy test's own program, installed with the updater) with the rights of
// `handle`, which answers by its exit status; a tool that privilege::IsTrustedTool does
// not trust for the caller is never run. True as well when the tool cannot be run or
// gives no answer: whether some other user's process uses the file is then unknown, and a
// file that may be in use must not be replaced. False for an empty or missing path.
bool IsFileBusyWithRights(privilege::Handle handle, const std::string& tool,
                          const std::string& path);

// The busy test's program: "<tool> <path>" ends with status 0 when the file is busy, 1 when
// it is not, 2 on a wrong command line.
int FileBusyToolMain(int argc, char** argv);

// Test double: while one is alive, IsFileBusy and IsFileBusyWithRights answer from `check`.
// Scopes nest.
class ScopedBusyCheck {
 public:
  explicit ScopedBusyCheck(std::function<bool(const std::string&)> check);
  ~ScopedBusyCheck();
  ScopedBusyCheck(const ScopedBusyCheck&) = delete;
  ScopedBusyCheck& operator=(const ScopedBusyCheck&) = delete;

 private:
  std::function<bool(const std::string&)> previous_;
};

}  // namespace tavro::filebusy
