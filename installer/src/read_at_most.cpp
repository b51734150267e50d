// The installer's bounded reader of a regular file that links and FIFOs cannot stand in for.
#include "read_at_most.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tavro::installer {

bool ReadAtMost(const std::string& path, size_t limit, std::string* out, std::string* why) {
  out->clear();
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    *why = error == ELOOP ? "a symbolic link, not followed" : std::strerror(error);
    errno = error;
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *why = "not a regular file";
    errno = EINVAL;
    return false;
  }
  char buffer[65536];
  while (out->size() < limit) {
    ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - out->size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A failed read is no end of the file: what came before it is only part of the file.
      const int error = errno;
      ::close(fd);
      out->clear();
      *why = std::strerror(error);
      errno = error;
      return false;
    }
    if (n == 0) break;
    out->append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace tavro::installer
