// One guard between every program that changes the machine's printer driver or its backup:
// each user's updater (its backup, install and detach, its rollback and its recovery of cut
// work) and the installer's package run. It is an exclusive lock the kernel keeps on the
// guard's lock file (paths::DriverGuardFilePath()), which only the system root's owner
// (root on a real machine) can open: a plain user cannot hold it, and the work that needs it
// already runs with those rights. The lock belongs to the open file, so it lasts while the
// holder or any tool that inherited the descriptor lives: every tool run with rights while it
// is held (privilege::Run, RunStreamed, StartDetached) gets it, so a package installer, its
// scripts and their children keep it after the program that started them is killed.
#pragma once

#include <chrono>
#include <string>

namespace tavro::driver_guard {

class Guard {
 public:
  Guard() = default;
  ~Guard();
  Guard(Guard&& other) noexcept;
  Guard& operator=(Guard&& other) noexcept;
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

  bool held() const { return fd_ >= 0; }
  // Gives this process's hold back before the end of the object's life; a tool run with
  // rights meanwhile keeps the guard until it and everything it started have ended.
  void Release();

 private:
  friend Guard TryTake(bool* busy, std::string* why);
  int fd_ = -1;
};

// Takes the guard when no other holder has it, without waiting: a driver that another
// program is changing is not the one a caller's list describes, so the caller refuses and
// says so. The system root's owner (and root) opens and locks the lock file itself,
// creating it and its folder where missing; any other user takes it through the rights of
// privilege's backend (the rights keeper run through pkexec opens and locks it as root and
// hands the open file over), and without those rights gets none. A lock file or folder
// that someone else could have put or changed (a link, another user's, one others may
// write, no regular file) gives no guard, with the reason on standard error: it is never
// followed and never waited on. Each take opens the file anew, so two threads of one
// program exclude each other too. Nothing but the tools run with rights inherits it.
// Not taken, `busy` (where given) tells whether another holder has it, and `why` (where
// given) says why it was not taken otherwise.
Guard TryTake(bool* busy = nullptr, std::string* why = nullptr);

// Whether this process opens the lock file itself (it is root or the system root's owner),
// rather than through the rights keeper run by pkexec: what such a process's own tools may
// change beneath the system root. False when the system root is no folder.
bool OpensItself();

// A copy of the descriptor of the guard this process holds (close-on-exec, the caller's to
// close), -1 when it holds none: the one that a tool run with rights inherits.
int DuplicateHeld();

// The run's mark: a second open description of the lock file that `guardFd` stands for (a
// guard's descriptor), with a shared open-file-description lock of its own on its first byte,
// which the guard's exclusive flock neither sees nor is seen by. Whoever starts a tool with the
// guard (the rights keeper, or root's run without one) hands the tool the mark beside it, so
// every process of the run holds both, and the guard's holder can tell through its own
// descriptor whether any of them is left without ever letting go of the guard (RunLeft).
// Answers the mark's descriptor (close-on-exec), or -1 when it cannot be made (no lock file
// behind `guardFd`, a kernel without such locks).
int OpenRunMark(int guardFd);

// Whether a process of a run started while this process held the guard still holds the run's
// mark (see OpenRunMark): false once every one has ended or let go, and when this process
// holds no guard.
bool RunLeft();

// Waits until RunLeft() is false or `deadline` passes: true when no process of a run is left.
bool RunEndsBy(std::chrono::steady_clock::time_point deadline);

// Opens the lock file beneath `systemRoot` ("" or "/" for the machine's own) and locks it
// without waiting, as the system root's owner or root must: answers the open descriptor
// (close-on-exec), or -1 with the reason in `why` (held by another: `*busy` is set). For
// TryTake and for the rights keeper, which opens it on behalf of an administrator.
int OpenAndLock(const std::string& systemRoot, std::string* why, bool* busy);

}  // namespace tavro::driver_guard
