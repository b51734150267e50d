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
// can take its lock: a plain user can neither hold it nor put one of their own in its place
// (the Applications folder is theirs to write only when it is open to everyone, and then no
// lock is taken at all). Empty as HiddenCopyPath.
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
// it (`*busy` set), when this process may not open it, or when the folder, the lock or what
// stands at its name is not as LockPath says (a link is never followed).
Lock TryTake(const std::string& installedApp, std::string* why, bool* busy);

// As TryTake, but while another holds the lock waits for it, `bound` at most: `waiting` is
// called once when the wait begins. Past the bound `*busy` is set.
Lock Take(const std::string& installedApp, std::chrono::milliseconds bound,
          const std::function<void()>& waiting, std::string* why, bool* busy);

}  // namespace tavro::update_tool_lock
