// The installers' queue lock: held by every installer on the system root from its look at the
// queues to the end of its add, so that two printer names meeting in one queue name are judged
// one after the other. Only the programs that do the work can hold it.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace tavro::queue_lock {

// A held queue lock, or the reason it is not held. The lock lasts while the object does.
class Lock {
 public:
  Lock() = default;
  ~Lock();
  Lock(Lock&& other) noexcept;
  Lock& operator=(Lock&& other) noexcept;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  bool held() const { return fd_ >= 0; }
  // Why it is not held, for the failing line and the log.
  const std::string& why() const { return why_; }

 private:
  friend Lock Take(std::chrono::milliseconds bound, const std::function<void()>& waiting);
  int fd_ = -1;
  std::string why_;
};

// Takes the queue lock (paths::QueueLockFilePath()), waiting at most `bound` while another
// installer holds it; `waiting` is called once when that wait begins, so the caller can say
// what it waits for. Root and the run folder's owner open and lock the file themselves; any
// other user takes it through the rights of privilege's backend (the rights keeper run through
// pkexec opens and locks it as root and hands the open file over), and without those rights
// gets none. Not held: why() says why (held past the bound: HeldTooLong(bound)).
Lock Take(std::chrono::milliseconds bound, const std::function<void()>& waiting);

// Opens the queue lock's file beneath `systemRoot` ("" or "/" for the machine's own) and locks
// it, as root or the run folder's owner must, waiting at most `bound` (`waiting` called once
// when the wait begins): the open descriptor (close-on-exec), or -1 with the reason in `why`
// (`*busy` set when another held it past the bound). Only a file of mode 0600 and one link,
// owned by the run folder's owner, in a run folder of the system root's owner that no one
// else may write, is used; the file is made so where missing, never through a link. So no
// other user can open it or put a file or link of theirs in its place. For Take and for the
// rights keeper, which opens it on behalf of an administrator.
int OpenAndLock(const std::string& systemRoot, std::chrono::milliseconds bound,
                const std::function<void()>& waiting, std::string* why, bool* busy);

// The reason given when another installer held the lock for all of `bound`.
std::string HeldTooLong(std::chrono::milliseconds bound);

}  // namespace tavro::queue_lock
