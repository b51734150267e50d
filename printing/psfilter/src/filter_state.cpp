#include "filter_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/paths.h"
#include "platform/sysinfo.h"

namespace tavro::psfilter {

int gNumberUp = 1;
int gPMOrientation = -1;
bool gDidInjectLandscape = false;
bool sPtrACROBAT = false;
bool gStatusLog = false;
FILE* gLogStream = nullptr;
FILE* gFileCapture = nullptr;
FILE* gInputFileCapture = nullptr;
std::unique_ptr<BoyerMoore> gScanners[kScannerCount];
bool sPreventZUTitle = false;

void ResetFilterState() {
  gNumberUp = 1;
  gPMOrientation = -1;
  gDidInjectLandscape = false;
  sPtrACROBAT = false;
  sPreventZUTitle = false;
  for (auto& s : gScanners) s.reset();
}

void FilterLog(const char* format, ...) {
  if (!gStatusLog || gLogStream == nullptr) return;
  va_list ap;
  va_start(ap, format);
  std::vfprintf(gLogStream, format, ap);
  va_end(ap);
  std::fputc('\n', gLogStream);
  std::fflush(gLogStream);
}

FILE* OpenExistingForCapture(const char* path) {
  // The shared cache folder is writable by every user: a link planted there must
  // not make the filter write (or chmod) some other file.
  int fd = open(path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  fchmod(fd, 0666);
  return EmptiedWriteStream(fd);
}

FILE* EmptiedWriteStream(int fd) {
  if (ftruncate(fd, 0) != 0) {
    close(fd);
    return nullptr;
  }
  FILE* f = fdopen(fd, "wb");
  if (f == nullptr) close(fd);
  return f;
}

bool isLionOrAbove() {
  int major = 0;
  std::string release = sysinfo::KernelOsRelease();
  return std::sscanf(release.c_str(), "%d", &major) == 1 && major > 10;
}

void OpenDebuggingFiles() {
  const std::string rootLog = paths::MapPath("/filterlog.txt");
  const std::string cacheLog = paths::MapPath("/Library/Caches/ZUV/filterlog.txt");
  struct stat st{};
  if (lstat(rootLog.c_str(), &st) == 0 || lstat(cacheLog.c_str(), &st) == 0) {
    gLogStream = OpenExistingForCapture(rootLog.c_str());
    if (gLogStream == nullptr) gLogStream = OpenExistingForCapture(cacheLog.c_str());
    gStatusLog = gLogStream != nullptr;
  }
  const bool lion = isLionOrAbove();
  const std::string sniffer =
      paths::MapPath(lion ? "/Library/Caches/ZUV/TavroFilterSniffer.ps" : "/TavroFilterSniffer.ps");
  const std::string input =
      paths::MapPath(lion ? "/Library/Caches/ZUV/TavroFilterInput.ps" : "/TavroFilterInput.ps");
  gFileCapture = OpenExistingForCapture(sniffer.c_str());
  gInputFileCapture = OpenExistingForCapture(input.c_str());
}

void CloseDebuggingFiles() {
  if (gFileCapture != nullptr) std::fclose(gFileCapture);
  if (gInputFileCapture != nullptr) std::fclose(gInputFileCapture);
  gFileCapture = nullptr;
  gInputFileCapture = nullptr;
  if (gLogStream != nullptr) std::fclose(gLogStream);
  gLogStream = nullptr;
  gStatusLog = false;
}

}  // namespace tavro::psfilter
