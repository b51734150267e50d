// Whether some process uses a file: holds it open or has it mapped (a loaded plug-in).
#pragma once

#include <functional>
#include <string>

namespace tavro::filebusy {

// True when the file at `path` is open in some process (a /proc/<pid>/fd entry) or mapped
// into one (a /proc/<pid>/maps line), the caller included. A file is recognised by its
// device and inode, so another path to it (a link) counts as well. False for an empty or
// missing path. Only processes whose /proc entries the caller may read are seen: all of
// them for root, the caller's own otherwise.
bool IsFileBusy(const std::string& path);

// Test double: while one is alive, IsFileBusy answers from `check`. Scopes nest.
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
