#ifndef TAVRO_PSFILTER_FILTER_STATE_H
#define TAVRO_PSFILTER_FILTER_STATE_H

#include <cstdio>
#include <memory>

#include "boyer_moore.h"

// State that lives for one job. A process runs one job, but the filter core can
// also run several jobs in one process (tests, fuzzing), so every run starts by
// resetting it.
namespace tavro::psfilter {

constexpr int kScannerCount = 19;

extern int gNumberUp;
extern int gPMOrientation;
extern bool gDidInjectLandscape;
extern bool sPtrACROBAT;
extern bool gStatusLog;
extern FILE* gLogStream;
extern FILE* gFileCapture;
extern FILE* gInputFileCapture;
extern std::unique_ptr<BoyerMoore> gScanners[kScannerCount];
extern bool sPreventZUTitle;

void ResetFilterState();

// One line of the diagnostic log, when it is open.
void FilterLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The diagnostic files: used only when they already exist.
void OpenDebuggingFiles();
void CloseDebuggingFiles();

// Kernel major number above 10 (Mac OS X 10.7 and later).
bool isLionOrAbove();

// Opens an existing regular file for writing without following a link, truncates
// it and gives it mode 0666. Null when it does not exist or is not a plain file.
FILE* OpenExistingForCapture(const char* path);

// Empties the file open on `fd` and hands it over as a stream for writing; the
// descriptor is closed when that fails.
FILE* EmptiedWriteStream(int fd);

}  // namespace tavro::psfilter

#endif
