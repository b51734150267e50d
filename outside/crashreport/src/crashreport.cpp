// The crash-report plug-in as the updater sees it: two functions without arguments. Each
// call is recorded as one line ("install", "uninstall") in the file that the environment
// variable TAVRO_CRASHREPORT_LOG names, so tests can tell what the updater called and when.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

void Record(const char* line) {
  const char* path = std::getenv("TAVRO_CRASHREPORT_LOG");
  if (path == nullptr || *path == '\0') return;
  // Appended whole in one write, never through a link planted at the path.
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  const size_t length = std::strlen(line);
  ssize_t written = ::write(fd, line, length);
  (void)written;
  ::close(fd);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void InstallCrashReporter() {
  Record("install\n");
}

#ifndef TAVRO_CRASHREPORT_WITHOUT_UNINSTALL
extern "C" __attribute__((visibility("default"))) void UninstallCrashReporter() {
  Record("uninstall\n");
}
#endif
