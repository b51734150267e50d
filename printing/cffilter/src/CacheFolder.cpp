/*
 * Manages a shared cache folder and works on its files through one directory descriptor.
 * EnsureSharedFolder creates the folder and its parents; CacheFolder opens the folder once without
 * following a link. ReplaceFile, RemoveFile and ReadFirstLine then act on names relative to that
 * descriptor, and each name must first pass IsPlainFileName. ReplaceFile writes a random hidden
 * temporary and renames it over the target, so a reader sees either the old file or the whole new
 * one. Shell commands go through gRunShellCommand, which by default runs /bin/sh with its standard
 * streams on /dev/null.
 */
#include "CacheFolder.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "atomicfile.h"
#include "paths.h"

extern char** environ;

namespace cffilter {

namespace {

// The name is a dot, the name cut to 200 bytes, a dot and 12 characters drawn from 36, so it is at
// most 214 bytes long. The generator is seeded once per process.
std::string TemporaryName(const std::string& name) {
  static std::mt19937_64 generator{std::random_device{}()};
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string suffix;
  for (int i = 0; i < 12; ++i) suffix += kDigits[generator() % 36];
  // Stay within NAME_MAX even for a long name.
  return "." + name.substr(0, 200) + "." + suffix;
}

// An existing path counts as success only if it is a directory; stat follows links, so a link to a
// directory also passes.
bool MakeFolder(const std::string& path, mode_t mode) {
  if (mkdir(path.c_str(), mode) == 0) return true;
  if (errno != EEXIST) return false;
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string CacheFolderPath() { return tavro::paths::MapPath(kCacheFolderMacPath); }

// An existing path is accepted only if it is itself a directory, since lstat does not follow
// links. For "/a/b/c" the loop makes "/a" and "/a/b" with mode 0755, then makes "/a/b/c".
bool EnsureSharedFolder(const std::string& mappedPath) {
  struct stat st;
  if (lstat(mappedPath.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // Parents are ordinary folders; only the shared folder itself is open to everyone.
  for (size_t slash = mappedPath.find('/', 1); slash != std::string::npos;
       slash = mappedPath.find('/', slash + 1)) {
    if (!MakeFolder(mappedPath.substr(0, slash), 0755)) return false;
  }
  // If another process creates the folder first, it is accepted as it stands and its mode is not
  // changed.
  if (mkdir(mappedPath.c_str(), 0700) != 0) {
    if (errno != EEXIST) return false;
    return lstat(mappedPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  // mkdir's mode passes through the umask; set the sticky, world-writable mode on the
  // folder we just made, through a descriptor, not by name.
  int fd = open(mappedPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fchmod(fd, 01777) == 0;
  close(fd);
  return ok;
}

bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

bool IsPlainIdentifier(const std::string& id) {
  return id.find('/') == std::string::npos && id.find('\0') == std::string::npos;
}

std::string CacheFileNameFromJobPath(const std::string& path) {
  for (const std::string& folder : {std::string(kCacheFolderMacPath), CacheFolderPath()}) {
    std::string prefix = folder + "/";
    if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0) {
      std::string name = path.substr(prefix.size());
      if (IsPlainFileName(name)) return name;
    }
  }
  return {};
}

CacheFolder::CacheFolder() : CacheFolder(CacheFolderPath()) {}

CacheFolder::CacheFolder(const std::string& mappedPath) : path_(mappedPath) {
  fd_ = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

CacheFolder::~CacheFolder() {
  if (fd_ >= 0) close(fd_);
}

// Returns false at once for an unopened folder or a name that is not plain. Only EEXIST leads to
// another of the 16 tries; any other error fails straight away. The mode is set before the rename,
// and a failed write, close or rename removes the temporary.
bool CacheFolder::ReplaceFile(const std::string& name, const std::string& content, mode_t mode) {
  if (fd_ < 0 || !IsPlainFileName(name)) return false;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = TemporaryName(name);
    fd = openat(fd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  bool ok = tavro::atomicfile::WriteAll(fd, content.data(), content.size()) && fchmod(fd, mode) == 0;
  ok = close(fd) == 0 && ok;
  if (ok && renameat(fd_, temp.c_str(), fd_, name.c_str()) == 0) return true;
  unlinkat(fd_, temp.c_str(), 0);
  return false;
}

bool CacheFolder::RemoveFile(const std::string& name) {
  if (fd_ < 0 || !IsPlainFileName(name)) return false;
  return unlinkat(fd_, name.c_str(), 0) == 0;
}

bool CacheFolder::ReadFirstLine(const std::string& name, size_t maxBytes, std::string* line) const {
  line->clear();
  if (fd_ < 0 || !IsPlainFileName(name)) return false;
  int fd = openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  char buf[512];
  bool done = false;
  while (!done && line->size() < maxBytes) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == '\n' || line->size() >= maxBytes) {
        done = true;
        break;
      }
      line->push_back(buf[i]);
    }
  }
  close(fd);
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

// Each single quote closes the quoting, adds an escaped quote and reopens it: it's becomes
// 'it'\''s'.
std::string ShellQuote(const std::string& value) {
  std::string quoted = "'";
  for (char c : value) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += "'";
  return quoted;
}

// The command is copied because argv needs writable char pointers. The result is -1 when the spawn
// or the wait fails or the shell ends on a signal; otherwise it is the shell's exit status. The
// wait is retried after EINTR.
int RunShellCommandSilently(const std::string& command) {
  std::string text = command;
  char sh[] = "/bin/sh";
  char dashC[] = "-c";
  char* argv[] = {sh, dashC, text.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, sh, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::function<int(const std::string&)> gRunShellCommand = RunShellCommandSilently;

}  // namespace cffilter
