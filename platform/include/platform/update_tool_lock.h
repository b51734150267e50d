// The one lock between the update tool's work on its hidden copy beside the installed
// updater and whoever else would touch that copy: another update tool, and the updater's
// start, which clears what a cut tool left there.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace tavro::update_tool_lock {

// "<folder>/.<name>.update" for the installed application "<folder>/<name>": the hidden copy
// the update tool builds the new application in, and where the old one goes after the swap
// until the tool removes it. Empty for a path without a folder and a name.
std::string HiddenCopyPath(const std::string& installedApp);

// "<folder>/.<name>.update.lock": the lock, a folder of mode 0700 of root's or of the
// Applications folder's owner. Only those can open it, so only the rights the tool works with
// can take its lock. Others may still put anything at its name where the Applications folder
// lets them write (its group where it is group-writable, its owner where that is not root,
// everyone where it is open to everyone): what stands there is opened without following a
// link and judged on what was opened, so a link is never followed, and a lock of theirs is
// never taken for the tool's. Empty as HiddenCopyPath.
std::string LockPath(const std::string& installedApp);

// A taken lock, held for the life of the object (and by every process that inherited it).
class Lock {
 public:
  Lock() = default;
  ~Lock();
  Lock(Lock&& other) noexcept;
  Lock& operator=(Lock&& other) noexcept;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  bool held() const { return fd_ >= 0; }

 private:
  friend Lock TryTake(const std::string&, std::string*, bool*);
  int fd_ = -1;
};

// Takes the lock without waiting, making the lock folder where it is missing: as root or the
// Applications folder's owner only. Not taken, with the reason in `why`, when another holds
// it (`*busy` set), when this process may not open it, when the Applications folder is open to
// everyone (anyone could have made the lock first), or when the lock or what stands at its
// name is not as LockPath says (a link is never followed). Where others than root may write
// the Applications folder (root_folder::OthersMayWrite), root takes only a lock of root's own.
Lock TryTake(const std::string& installedApp, std::string* why, bool* busy);

// As TryTake, but while another holds the lock waits for it, `bound` at most: `waiting` is
// called once when the wait begins. Past the bound `*busy` is set.
Lock Take(const std::string& installedApp, std::chrono::milliseconds bound,
          const std::function<void()>& waiting, std::string* why, bool* busy);

}  // namespace tavro::update_tool_lock
