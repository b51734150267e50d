// Marker files in the private phase-one folder, reached only through its descriptor.
#include "installer/wiz_markers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/shared_folder.h"

namespace tavro::installer::markers {

// Any failure leaves its reason in error_ and returns before fd_ is assigned, so fd_ is only set
// once the open and every ownership and mode check have passed.
WizardFolder::WizardFolder(const std::string& path) : path_(path) {
  if (path.empty()) {
    error_ = "no folder given";
    return;
  }
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, so a link
  // put in the folder's place is refused.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error_ = std::string("cannot open: ") + std::strerror(errno);
    return;
  }
  struct stat st {};
  // The checks run on the open descriptor rather than on the path, so the folder that is checked
  // is the one every later call works in.
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
    error_ = "not a folder";
  } else if (st.st_uid != 0 && st.st_uid != ::getuid()) {
    error_ = "owned by another user";
  } else if ((st.st_mode & 077) != 0) {
    error_ = "open to other users";
  }
  // A non-empty error_ is the single sign of failure, and the descriptor is closed here so that a
  // refused folder holds nothing open.
  if (!error_.empty()) {
    ::close(fd);
    return;
  }
  fd_ = fd;
}

WizardFolder WizardFolder::FromEnvironment() {
  const char* value = std::getenv(kFolderVariable);
  // An unset variable becomes the empty path, which the constructor reports as "no folder given".
  return WizardFolder(value ? value : "");
}

WizardFolder::~WizardFolder() {
  if (fd_ >= 0) ::close(fd_);
}

WizardFolder::WizardFolder(WizardFolder&& other) noexcept
    : path_(std::move(other.path_)), error_(std::move(other.error_)), fd_(other.fd_) {
  // The moved-from object gives up the descriptor, so only one destructor closes it.
  other.fd_ = -1;
}

bool WizardFolder::Create(const std::string& name, const std::string& content) {
  if (fd_ < 0 || !shared_folder::IsPlainFileName(name)) return false;
  // Removing the old entry first, and then creating with O_EXCL and O_NOFOLLOW, means a file or
  // link already under this name is never written through. A missing entry (ENOENT) is the normal
  // case.
  if (::unlinkat(fd_, name.c_str(), 0) != 0 && errno != ENOENT) return false;
  int fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  while (done < content.size()) {
    // Short writes continue from where they stopped, EINTR retries, and an error or a zero-byte
    // write ends the loop as a failure.
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // An error reported by close also fails the call, even after every byte was written.
  if (::close(fd) != 0) ok = false;
  return ok;
}

bool WizardFolder::Exists(const std::string& name) const {
  if (fd_ < 0 || !shared_folder::IsPlainFileName(name)) return false;
  struct stat st {};
  // With AT_SYMLINK_NOFOLLOW a link is reported as a link, not as its target, so only a regular
  // file in the folder counts as existing.
  return ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

bool WizardFolder::Remove(const std::string& name) {
  if (fd_ < 0 || !shared_folder::IsPlainFileName(name)) {
    // EINVAL tells a refused name or closed folder apart from an unlinkat failure, which leaves
    // its own errno.
    errno = EINVAL;
    return false;
  }
  return ::unlinkat(fd_, name.c_str(), 0) == 0;
}

}  // namespace tavro::installer::markers
