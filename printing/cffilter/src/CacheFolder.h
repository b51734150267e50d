// The shared cache folder /Library/Caches/ZUV, written by every user's print jobs. Every
// file the filter touches there is reached through the folder's own descriptor, never
// through a symbolic link: a name that a job or another user supplies can neither leave
// the folder nor make the filter write through a link that someone planted in it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace cffilter {

constexpr const char* kCacheFolderMacPath = "/Library/Caches/ZUV";
constexpr const char* kSharedUsersFolderMacPath = "/Users/Shared/ZUV";

// The cache folder beneath the system root.
std::string CacheFolderPath();

// Creates the folder (mapped path) with its missing parents when it does not exist. A
// folder created here gets mode 01777: every user's jobs write into it, and the sticky
// bit keeps them from removing or replacing each other's files. An existing folder is
// left as it is. False when the path cannot be made a folder.
bool EnsureSharedFolder(const std::string& mappedPath);

// A single path component that names a file in a folder: not empty, no "/", not "." or "..".
bool IsPlainFileName(const std::string& name);

// A printer identifier from a job, usable inside a cache file name.
bool IsPlainIdentifier(const std::string& id);

// A file path from a job names a file of the cache folder only when it is the folder's
// macOS path or its mapped path followed by one plain file name. Returns that name, or ""
// for any other path (another folder, "..", a sub-folder, a relative path).
std::string CacheFileNameFromJobPath(const std::string& path);

class CacheFolder {
 public:
  CacheFolder();  // opens CacheFolderPath()
  explicit CacheFolder(const std::string& mappedPath);
  ~CacheFolder();
  CacheFolder(const CacheFolder&) = delete;
  CacheFolder& operator=(const CacheFolder&) = delete;

  // False when the folder is missing or is itself a symbolic link.
  bool valid() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

  // Gives the file `name` the content, creating it or replacing what was there: the text
  // goes into a new file made with O_EXCL under a temporary name, which is then renamed.
  bool ReplaceFile(const std::string& name, const std::string& content, mode_t mode = 0777);
  // Removes the file (a link is removed itself, never what it points to).
  bool RemoveFile(const std::string& name);
  // The first line of the file without its line end, at most maxBytes bytes. False when
  // the file cannot be opened or is a link.
  bool ReadFirstLine(const std::string& name, size_t maxBytes, std::string* line) const;

 private:
  std::string path_;
  int fd_ = -1;
};

// Quotes a value for a POSIX shell command text: the value in single quotes, each single
// quote inside it written as '\''.
std::string ShellQuote(const std::string& value);

// Runs a shell command text (/bin/sh -c) with standard input, output and error on
// /dev/null, so that nothing reaches the job's output or the scheduler's log; returns
// its exit status or -1. Tests replace it to see the commands.
extern std::function<int(const std::string& command)> gRunShellCommand;
int RunShellCommandSilently(const std::string& command);

}  // namespace cffilter
