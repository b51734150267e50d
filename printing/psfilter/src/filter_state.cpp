/*
 * Opens the run's cache folder on first use, writes log lines, and opens and closes the diagnostic
 * streams. OpenDebuggingFiles places the log in the system root folder or else the cache folder,
 * and places the input and output copies by kernel release. CloseDebuggingFiles nulls each
 * pointer, so the destructor's later call closes nothing twice.
 */
#include "filter_state.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/paths.h"
#include "platform/sysinfo.h"

namespace tavro::psfilter {

using shared_folder::SharedFolder;

FilterState::FilterState() = default;

FilterState::~FilterState() { CloseDebuggingFiles(*this); }

SharedFolder& FilterState::CacheFolder() {
  // The folder is built on the first call only; later calls return the same one, valid or not.
  if (!cacheFolder_) cacheFolder_.emplace(paths::CacheFolderDirectory());
  return *cacheFolder_;
}

void FilterState::Log(const char* format, ...) {
  if (!gStatusLog || gLogStream == nullptr) return;
  va_list ap;
  va_start(ap, format);
  std::vfprintf(gLogStream, format, ap);
  va_end(ap);
  // Each line is ended and flushed at once, so it reaches the file as it is written.
  std::fputc('\n', gLogStream);
  std::fflush(gLogStream);
}

FILE* RewriteStream(const SharedFolder& folder, const std::string& name,
                    SharedFolder::IfMissing ifMissing, mode_t mode) {
  int fd = folder.OpenForRewrite(name, ifMissing);
  if (fd < 0) return nullptr;
  fchmod(fd, mode);
  FILE* f = fdopen(fd, "wb");
  // A failed fdopen leaves the descriptor open, so it is closed here; on success the stream owns
  // it.
  if (f == nullptr) close(fd);
  return f;
}

bool isLionOrAbove() {
  int major = 0;
  std::string release = sysinfo::KernelOsRelease();
  // A release of "11.4.0" scans to 11 and gives true, "10.8.0" gives 10 and false, and text
  // without a leading number gives false.
  return std::sscanf(release.c_str(), "%d", &major) == 1 && major > 10;
}

void OpenDebuggingFiles(FilterState& state) {
  constexpr auto kExisting = SharedFolder::IfMissing::kFail;
  // Before 10.7 the copies live in the root folder of the system, the log may live in
  // either place; both are reached through their folder's descriptor.
  const std::string root = paths::SystemRoot();
  SharedFolder rootFolder(root.empty() ? "/" : root);
  const SharedFolder& cache = state.CacheFolder();
  state.gLogStream = RewriteStream(rootFolder, "filterlog.txt", kExisting, 0666);
  // The cache folder is tried only when the root folder refuses the log.
  if (state.gLogStream == nullptr)
    state.gLogStream = RewriteStream(cache, "filterlog.txt", kExisting, 0666);
  state.gStatusLog = state.gLogStream != nullptr;

  const SharedFolder& copies = isLionOrAbove() ? cache : rootFolder;
  state.gFileCapture = RewriteStream(copies, "TavroFilterSniffer.ps", kExisting, 0666);
  state.gInputFileCapture = RewriteStream(copies, "TavroFilterInput.ps", kExisting, 0666);
}

void CloseDebuggingFiles(FilterState& state) {
  if (state.gFileCapture != nullptr) std::fclose(state.gFileCapture);
  if (state.gInputFileCapture != nullptr) std::fclose(state.gInputFileCapture);
  state.gFileCapture = nullptr;
  state.gInputFileCapture = nullptr;
  if (state.gLogStream != nullptr) std::fclose(state.gLogStream);
  state.gLogStream = nullptr;
  state.gStatusLog = false;
}

}  // namespace tavro::psfilter
