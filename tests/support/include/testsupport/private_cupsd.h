// A CUPS scheduler of the test's own on 127.0.0.1, for tests that run filters as CUPS does.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "testsupport/file_util.h"  // WriteFile and ReadFile, which harness users need
#include "testsupport/wait.h"

// A CUPS scheduler of the test's own, run the way CUPS's own test suite runs one:
// its own configuration, spool, state and log folders in a temporary folder (in
// TMPDIR), its own port on 127.0.0.1, and a ServerBin whose filter/ folder holds links
// to the stock filters plus the filters under test. The destructor stops it by its
// process id and removes the folder (set TAVRO_KEEP_CUPSD=1 to keep it for a
// post-mortem, and run the test program by hand: under CTest's launcher its TMPDIR goes
// when it ends).
namespace tavro::testing {

struct PrivateCupsdOptions {
  // Filter name (as a PPD's *cupsFilter/*cupsFilter2 line names it) -> executable.
  std::map<std::string, std::string> filters;
  // Backend name -> executable, added next to the stock backends.
  std::map<std::string, std::string> backends;
  // SetEnv lines of cups-files.conf: cupsd hands filters a scrubbed environment,
  // so anything they need (TAVRO_SYSTEM_ROOT, fixture settings) goes here.
  std::map<std::string, std::string> env;
  // Variables passed through from the test's own environment when set
  // (PassEnv); ASAN_OPTIONS/UBSAN_OPTIONS/LSAN_OPTIONS are always added.
  std::vector<std::string> passEnv;
  // The account filters run as. cupsd refuses to run them as root.
  std::string user = "lp";
  std::string group = "lp";
  std::chrono::milliseconds startTimeout{kSignBound};
};

struct CommandResult {
  int exitStatus = -1;  // -1 when the program could not be run or was killed
  std::string output;   // standard output and standard error together
};

class PrivateCupsd {
 public:
  explicit PrivateCupsd(PrivateCupsdOptions options = {});
  ~PrivateCupsd();
  PrivateCupsd(const PrivateCupsd&) = delete;
  PrivateCupsd& operator=(const PrivateCupsd&) = delete;

  // Writes the configuration and starts cupsd; true once it answers IPP requests.
  // On false, error() says why (tests usually GTEST_SKIP when cupsd is missing).
  bool Start();
  void Stop();
  bool running() const { return pid_ > 0; }
  const std::string& error() const { return error_; }

  int port() const { return port_; }
  std::string server() const;                        // "127.0.0.1:<port>"
  const std::string& base() const { return base_; }  // the temporary folder
  std::string serverRoot() const { return base_ + "/conf"; }
  std::string errorLog() const;  // contents of the scheduler's error_log

  // lpadmin -p <queue> -E -v <deviceUri> -P <ppd> [extra...]
  CommandResult AddQueue(const std::string& queue, const std::string& ppdPath,
                         const std::string& deviceUri = "file:///dev/null",
                         const std::vector<std::string>& extra = {});
  // lp -d <queue> -t <title> [options...] <file>; returns the job id, or -1.
  int SubmitJob(const std::string& queue, const std::string& file, const std::string& title,
                const std::vector<std::string>& options = {}, CommandResult* result = nullptr);
  // Polls the job's state until it is completed, cancelled or aborted; returns the
  // final IPP job-state (7, 8 or 9), or 0 on time-out.
  int WaitForJob(int jobId, std::chrono::milliseconds timeout = kSignBound);
  // The queue's PPD as the scheduler keeps it (ServerRoot/ppd/<queue>.ppd).
  std::string ppdPath(const std::string& queue) const;
  std::string ReadQueuePpd(const std::string& queue) const;

  // Runs a CUPS client program against this scheduler (CUPS_SERVER set); a bare name is
  // looked for in /usr/sbin, /usr/bin, /sbin and /bin, whatever the caller's PATH.
  CommandResult RunClient(const std::vector<std::string>& argv) const;

 private:
  bool WriteConfiguration();
  bool WaitUntilAnswering();

  PrivateCupsdOptions options_;
  std::string base_;
  std::string error_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// Runs argv with the given extra environment, reading its output to the end.
CommandResult RunProgram(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& extraEnv = {});

// Writes at `path` a backend for PrivateCupsdOptions::backends that keeps what it is given:
// a job's file as <folder>/job-<id>.ps and the device URI it was run for as
// <folder>/job-<id>.uri; run without arguments (cupsd's device listing) it lists nothing. It
// stands in for Debian's lpd backend, which only root may run (mode 0744, root's): a private
// cupsd started by a user refuses a queue for it. `folder` must let the account that cupsd
// runs its backends as write.
bool WriteKeepingBackend(const std::string& path, const std::string& folder);

// A small valid PPD (one A4 page size, PostScript level 3) with extra lines such as
// *cupsFilter2 entries appended before the page-size group.
std::string MinimalPpdText(const std::vector<std::string>& extraLines);

// A free TCP port on 127.0.0.1 (bound and released; small race accepted in tests).
int FreeLoopbackPort();

}  // namespace tavro::testing
