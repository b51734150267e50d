// One guard between every program that changes the machine's printer driver or its backup:
// each user's updater (its backup, install and detach, its rollback) and the installer's
// package run. Their in-process locks know nothing of each other; this one is a lock the
// kernel holds for the process, so it also ends with a holder that is killed.
#pragma once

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
  // Gives the guard back before the end of the object's life.
  void Release();

 private:
  friend Guard TryTake();
  int fd_ = -1;
};

// Takes the guard when no other holder has it, without waiting: a driver that another
// program is changing is not the one a caller's list describes, so the caller refuses and
// says so. The guard is an exclusive lock on the system root folder itself, which every
// user may read and no run removes or replaces; it is taken through a descriptor of its
// own, so two threads of one program exclude each other too, and no child inherits it.
Guard TryTake();

}  // namespace tavro::driver_guard
