// The judgement of a folder root's tools work in: root's alone, or open to others.
#include "platform/root_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tavro::root_folder {

bool OthersMayWrite(const struct stat& folder, uid_t user) {
  return (folder.st_uid != 0 && folder.st_uid != user) ||
         (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

int OpenRootsAlone(const std::string& path, std::string* why, uid_t user) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    *why = "cannot find the folder " + path + " (" + std::strerror(errno) + ")";
    return -1;
  }
  const std::string real = resolved;
  std::free(resolved);
  int dir = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat up {};
  if (dir < 0 || ::fstat(dir, &up) != 0) {
    *why = std::string("cannot open / (") + std::strerror(errno) + ")";
    if (dir >= 0) ::close(dir);
    return -1;
  }
  std::string walked;
  size_t at = 1;
  while (at < real.size()) {
    size_t end = real.find('/', at);
    if (end == std::string::npos) end = real.size();
    const std::string name = real.substr(at, end - at);
    const std::string here = walked.empty() ? "/" : walked;
    walked += "/" + name;
    at = end + 1;
    const int sub = ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (sub < 0 || ::fstat(sub, &st) != 0) {
      *why = "cannot open the folder " + walked + " without following a link (" +
             std::strerror(errno) + ")";
      if (sub >= 0) ::close(sub);
      ::close(dir);
      return -1;
    }
    // Whoever may write the folder above may have put another folder at this name; in a
    // sticky folder of root's only root may move a folder of root's (and so for `user`).
    const auto trusted = [user](uid_t uid) { return uid == 0 || uid == user; };
    const bool held = (up.st_mode & S_ISVTX) != 0 && trusted(up.st_uid) && trusted(st.st_uid);
    ::close(dir);
    dir = sub;
    if (OthersMayWrite(up, user) && !held) {
      *why = "the folder " + here + " may be written by other users than root";
      ::close(dir);
      return -1;
    }
    up = st;
  }
  if (OthersMayWrite(up, user)) {
    *why = "the folder " + path + " may be written by other users than root";
    ::close(dir);
    return -1;
  }
  return dir;
}

}  // namespace tavro::root_folder
