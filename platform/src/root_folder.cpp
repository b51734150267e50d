// The judgement of a folder root's tools work in: root's alone, or open to others.
#include "platform/root_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

namespace tavro::root_folder {

bool OthersMayWrite(const struct stat& folder, uid_t user) {
  return (folder.st_uid != 0 && folder.st_uid != user) ||
         (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

namespace {

// A folder on the way, held open (O_PATH) with what it was when opened.
struct Step {
  int fd;
  struct stat st;
  std::string path;
};

void CloseAll(std::vector<Step>* steps) {
  for (const Step& s : *steps) ::close(s.fd);
  steps->clear();
}

// The names of `path` in order, empty names and "." left out.
std::deque<std::string> Names(const std::string& path) {
  std::deque<std::string> names;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(at, end - at);
    if (!name.empty() && name != ".") names.push_back(name);
    at = end + 1;
  }
  return names;
}

}  // namespace

int OpenRootsAlone(const std::string& path, std::string* why, uid_t user) {
  if (path.empty() || path[0] != '/') {
    *why = "not a full path: " + path;
    return -1;
  }
  const auto trusted = [user](uid_t uid) { return uid == 0 || uid == user; };
  std::vector<Step> steps;
  const auto refuse = [&](const std::string& text) {
    *why = text;
    CloseAll(&steps);
    return -1;
  };
  Step top{::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC), {}, ""};
  if (top.fd < 0 || ::fstat(top.fd, &top.st) != 0) {
    if (top.fd >= 0) ::close(top.fd);
    *why = std::string("cannot open / (") + std::strerror(errno) + ")";
    return -1;
  }
  steps.push_back(top);
  // Links are followed as the system would follow them when the caller uses the path later,
  // each only where nobody else could have put it or could change it meanwhile.
  std::deque<std::string> todo = Names(path);
  int links = 0;
  while (!todo.empty()) {
    const std::string name = todo.front();
    todo.pop_front();
    if (name == "..") {
      if (steps.size() > 1) {
        ::close(steps.back().fd);
        steps.pop_back();
      }
      continue;
    }
    const Step& up = steps.back();
    const std::string here = up.path.empty() ? "/" : up.path;
    const std::string next = up.path + "/" + name;
    struct stat st {};
    if (::fstatat(up.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return refuse("cannot find the folder " + next + " (" + std::strerror(errno) + ")");
    // Whoever may write the folder above may have put anything at this name; in a sticky
    // folder of root's only root may move what is root's (and so for `user`).
    const bool held = (up.st.st_mode & S_ISVTX) != 0 && trusted(up.st.st_uid) && trusted(st.st_uid);
    if (tavro::root_folder::OthersMayWrite(up.st, user) && !held)
      return refuse("the folder " + here + " may be written by other users than root");
    if (S_ISLNK(st.st_mode)) {
      std::vector<char> target(static_cast<size_t>(st.st_size) + 2);
      const ssize_t n = ::readlinkat(up.fd, name.c_str(), target.data(), target.size());
      if (n <= 0 || static_cast<size_t>(n) >= target.size() || ++links > 40)
        return refuse("cannot follow the link " + next);
      const std::string to(target.data(), static_cast<size_t>(n));
      if (to[0] == '/') {
        while (steps.size() > 1) {
          ::close(steps.back().fd);
          steps.pop_back();
        }
      }
      std::deque<std::string> inner = Names(to);
      todo.insert(todo.begin(), inner.begin(), inner.end());
      continue;
    }
    Step sub{
        ::openat(up.fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), {}, next};
    if (sub.fd < 0 || ::fstat(sub.fd, &sub.st) != 0 || sub.st.st_ino != st.st_ino ||
        sub.st.st_dev != st.st_dev) {
      if (sub.fd >= 0) ::close(sub.fd);
      return refuse("cannot open the folder " + next + " as it was");
    }
    steps.push_back(sub);
  }
  if (tavro::root_folder::OthersMayWrite(steps.back().st, user))
    return refuse("the folder " + path + " may be written by other users than root");
  const int fd = steps.back().fd;
  steps.pop_back();
  CloseAll(&steps);
  return fd;
}

}  // namespace tavro::root_folder
