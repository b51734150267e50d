// The driver guard: an flock on the system root folder.
#include "platform/driver_guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/paths.h"

namespace tavro::driver_guard {

Guard::~Guard() { Release(); }

Guard::Guard(Guard&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

Guard& Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void Guard::Release() {
  if (fd_ >= 0) ::close(fd_);  // the lock ends with its descriptor
  fd_ = -1;
}

Guard TryTake() {
  Guard guard;
  const std::string root = paths::SystemRoot();
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return guard;
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    ::close(fd);
    return guard;
  }
  guard.fd_ = fd;
  return guard;
}

}  // namespace tavro::driver_guard
