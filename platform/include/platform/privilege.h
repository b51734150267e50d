// Administrator rights for running tools: acquire, run, release. Root is granted at once;
// another user is asked through pkexec (the desktop's administrator prompt) when present.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/process.h"

namespace tavro::privilege {

// Held rights. Opaque to callers; null means no rights.
struct Grant;
using Handle = Grant*;

// What a privileged run reports: whether the tool started, and how it ended.
struct RunResult {
  bool started = false;
  int rawStatus = -1;     // the wait status, -1 when not started
  std::string output;     // standard output, when asked for
  bool timedOut = false;  // a streamed run's limit passed and ended the tool's group
  // The rights keeper's word on the tool's end is missing (rawStatus -1), and a process of the
  // run still held the driver guard's run mark when the wait for it ended: the run may still
  // be changing what it changes, so nothing of it may be undone or judged yet.
  bool endUnknown = false;

  // The exit code of a tool that exited normally, else -1.
  int exitCode() const;
};

// The source of rights. The real one uses root or pkexec; tests install a double.
class Backend {
 public:
  virtual ~Backend() = default;
  // True when rights are granted (a prompt may be shown meanwhile).
  virtual bool Acquire() = 0;
  // Runs argv[0] (an absolute tool path) with argv and the rights; waits for the end, the
  // output read to end of file first when `captureOutput`.
  virtual RunResult Run(const std::vector<std::string>& argv, bool captureOutput) = 0;
  // Starts argv with the rights and returns at once (the tool outlives the caller).
  virtual bool StartDetached(const std::vector<std::string>& argv) = 0;
  // Runs argv as Run does, handing each line of the tool's output to `onLine` while the tool
  // runs (process::RunStreamed, with `limit` as its Options::limit); the result's output
  // stays empty. This default runs Run and hands the lines over after the end, for doubles
  // that cannot stream (and knows no limit).
  virtual RunResult RunStreamed(const std::vector<std::string>& argv,
                                const process::LineSink& onLine, std::chrono::milliseconds limit);
  // Runs argv (an absolute tool path first) with the caller's own rights, as a run on the
  // driver's road (see privilege::RunAsCaller), waiting for its end; the output captured when
  // asked for. This default runs the tool itself, with the guard held here and the run's mark.
  virtual RunResult RunAsCaller(const std::vector<std::string>& argv, bool captureOutput,
                                bool endWithCaller);
  // Opens and locks the driver guard's lock file beneath `systemRoot` with the rights (see
  // driver_guard::OpenAndLock): the open descriptor, or -1 with the reason in `why` (`*busy`
  // when another holds it). This default has no rights to do so.
  virtual int OpenDriverGuard(const std::string& systemRoot, std::string* why, bool* busy);
  // Opens and locks the queue lock's file beneath `systemRoot` with the rights, waiting at
  // most `bound` for another installer (see queue_lock::OpenAndLock; `waiting` called once
  // when that wait begins): the open descriptor, or -1 with the reason in `why` (`*busy` when
  // another held it past the bound). This default has no rights to do so.
  virtual int OpenQueueLock(const std::string& systemRoot, std::chrono::milliseconds bound,
                            const std::function<void()>& waiting, std::string* why, bool* busy);
};

// How long a privileged run with a limit waits for the administrator prompt before its tool
// starts: a person may take a while to answer, and the tool's limit counts only from then.
constexpr std::chrono::milliseconds kPromptBound{300000};

// The longest limit a privileged run keeps: a week, beyond any tool's run, and far from
// where the clocks' arithmetic overflows or a wait in milliseconds leaves an int. A longer
// limit given to a run counts as this one; the rights keeper refuses a longer one.
constexpr std::chrono::milliseconds kLongestLimit = std::chrono::hours(24 * 7);

// The program that keeps the limit of a tool run through pkexec (see SystemBackend), in the
// updater bundle's Resources folder where the build puts it.
inline constexpr const char* kRightsKeeperName = "rightskeeper";

// The system's backend. As root it runs tools directly; otherwise through `pkexec`
// (`pkexecPath`), which it first asks with "pkexec /bin/true" and whose exit status 0
// grants; with no pkexec at that path every request is refused. A streamed run with a limit
// goes through pkexec as "<keeper> <limit in ms> tool ...": our own signals cannot reach
// root's processes, so the rights keeper (`keeperPath`; empty: kRightsKeeperName in
// paths::ResourcesDirectory()) runs as root beside the tool and ends every process of the run
// at the limit. Root runs such a run beside the keeper too (without pkexec), and where it has
// no keeper it trusts, ends the tool's group itself, the driver's road excepted (below). pkexec is
// given the keeper's path as IsTrustedTool resolved it, the file that was judged. It tells us on a
// channel the tool cannot write (a socket it has as standard input) that the tool started and how
// it ended: the run's status is the tool's, and timedOut is said only on the keeper's word that the
// limit stopped the tool, whatever the tool wrote or however else it ended. The tool's
// standard error is ours, as it comes. Behind pkexec, where the keeper is missing, or is one
// IsTrustedTool does not trust, such a run is refused (started = false, the reason on
// standard error).
// Until the keeper says that the tool started, the wait is bounded by `promptBound` (past it
// the prompt is ended); a run whose keeper never says so ran no tool, whatever pkexec's
// status (a refused or dismissed prompt, a tool that cannot start): started = false, the
// reason on standard error. From the start on the wait is bounded by the limit and
// process::kEndAfterKill (past that: rawStatus -1). A keeper that ends without its word on
// the tool's end (killed by root or for want of memory) leaves the tool's status unknown
// (rawStatus -1): while this process holds the guard, the run's end is then read from the
// guard's run mark (driver_guard::RunEndsBy), waited for until the limit and
// process::kEndAfterKill have passed since the start, and a run still holding it then is
// said with endUnknown; so is a run whose keeper told the end while a process of it still
// holds the mark (one that got out of the keeper's reach).
// While this process holds the driver guard (driver_guard.h), every tool run here with rights
// (Run, RunStreamed, RunAsCaller) goes beside the keeper, root's too, a run without a limit
// with kLongestLimit: the keeper, the subreaper of the run, holds the guard and the run's mark
// itself and tells the end only once the last process below it has ended (a script's child
// that left its session and closed every descriptor included), so nothing of the run is
// judged, kept or undone while any of it lives; where no keeper is trusted, such a run is
// refused, root's too (started = false, the reason on standard error). Behind pkexec, which
// passes no descriptor on, the keeper is handed the guard on its channel; a detached start
// gets the guard's descriptor as root directly, and behind pkexec does not get it. OpenDriverGuard
// behind pkexec runs "<keeper> --driver-guard <system root>", bounded by `promptBound`;
// OpenQueueLock behind pkexec runs "<keeper> --queue-lock <system root> <bound in ms>", its
// wait for another installer bounded by `promptBound` and, once the keeper says it waits, by
// the bound and process::kEndAfterKill.
class SystemBackend : public Backend {
 public:
  explicit SystemBackend(std::string pkexecPath = "/usr/bin/pkexec", std::string keeperPath = {},
                         std::chrono::milliseconds promptBound = kPromptBound);
  bool Acquire() override;
  RunResult Run(const std::vector<std::string>& argv, bool captureOutput) override;
  bool StartDetached(const std::vector<std::string>& argv) override;
  RunResult RunStreamed(const std::vector<std::string>& argv, const process::LineSink& onLine,
                        std::chrono::milliseconds limit) override;
  RunResult RunAsCaller(const std::vector<std::string>& argv, bool captureOutput,
                        bool endWithCaller) override;
  int OpenDriverGuard(const std::string& systemRoot, std::string* why, bool* busy) override;
  int OpenQueueLock(const std::string& systemRoot, std::chrono::milliseconds bound,
                    const std::function<void()>& waiting, std::string* why, bool* busy) override;

 private:
  std::vector<std::string> Command(const std::vector<std::string>& argv) const;
  // Runs the keeper in `mode` (its arguments after the keeper's path) through pkexec and
  // takes the open, locked file it hands over: the descriptor, or -1 with the reason in `why`
  // (`*busy` on the keeper's word that another holds it). Each time the keeper says it waits,
  // `waiting` is called and its answer is waited for up to `afterWaiting`.
  int LockThroughKeeper(const std::vector<std::string>& mode,
                        std::chrono::milliseconds afterWaiting,
                        const std::function<void()>& waiting, std::string* why, bool* busy);
  // The keeper's path as IsTrustedTool resolved it, or false with the reason in `why`.
  bool TrustedKeeper(std::string* judged, std::string* why) const;
  // Runs argv beside the keeper `judged` (`withRights`: through pkexec unless root; else as
  // the caller) with `limit`, the guard held here handed to it; lines to `onLine` when given,
  // else the output captured when asked for; with `endWithCaller` the keeper is asked to end
  // the run when the calling thread ends.
  RunResult RunKept(const std::vector<std::string>& argv, const std::string& judged,
                    std::chrono::milliseconds limit, const process::LineSink* onLine,
                    bool captureOutput, bool withRights, bool endWithCaller);
  std::string pkexec_;
  std::string keeper_;
  std::chrono::milliseconds promptBound_;
};

// Asks the rights keeper of every run beside a keeper that this process has in progress (see
// SystemBackend) to end its run, on the run's own channel, as a stop request (SIGTERM to the
// keeper) does: every process of the run is asked to stop and what is left after kStopGrace is
// ended; each run returns, as always, once its last process has ended. Reaches a keeper that
// runs as root behind pkexec too. Takes a lock: not for a signal handler.
void StopKeptRuns();

// The current backend's OpenDriverGuard: how driver_guard::TryTake takes the guard for a
// user who is neither root nor the system root's owner.
int OpenDriverGuard(const std::string& systemRoot, std::string* why, bool* busy);
// The current backend's OpenQueueLock: how queue_lock::Take takes the queue lock for a user
// who is neither root nor the run folder's owner.
int OpenQueueLock(const std::string& systemRoot, std::chrono::milliseconds bound,
                  const std::function<void()>& waiting, std::string* why, bool* busy);

// Asks for rights: a new handle, or null when refused.
Handle Acquire();
// Frees a handle; null is a no-op. Each non-null handle must be released exactly once.
void Release(Handle handle);
// Runs a tool with the rights of `handle`; nothing runs (started = false) for a null handle
// or an empty argv.
RunResult Run(Handle handle, const std::vector<std::string>& argv, bool captureOutput = true);
// Runs a tool as Run does (same argument vector, same rights check, same exit status) and
// hands each line of its standard output to `onLine` as the tool prints it, without its line
// feed, on the caller's thread; a line longer than process::kMaxStreamedLine arrives in
// pieces. The result's output stays empty. Beside the rights keeper (see SystemBackend: a
// run holding the driver guard, or with a limit where the keeper is trusted) the run returns
// once its last process has ended; otherwise it returns soon after the tool ends, also when a
// process the tool left holds its output (process::kOutputAfterEnd); a tool still
// running after `limit` (zero: none) is ended with its process group, and the result says
// timedOut. Should the tool be out of reach even so, the run returns a little after the
// limit without the tool's status (rawStatus -1, timedOut false). A limit beyond
// kLongestLimit counts as kLongestLimit. Nothing runs for a null handle or an empty argv.
RunResult RunStreamed(Handle handle, const std::vector<std::string>& argv,
                      const process::LineSink& onLine,
                      std::chrono::milliseconds limit = std::chrono::milliseconds{0});
// Starts a tool with the rights of `handle` and returns at once; false when nothing started.
bool StartDetached(Handle handle, const std::vector<std::string>& argv);
// Runs a tool of the driver's road (the package installer, the uninstaller) with the caller's
// own rights, as the installer's command line runs them, while the caller holds the driver
// guard: beside the rights keeper (see SystemBackend), so that every process of the run keeps
// the guard and its mark, and the status is the tool's (-1 without the keeper's word, with
// endUnknown while a process of the run is left). With `endWithCaller` the run ends when the
// calling thread does (Ctrl-C, a signal, a kill): the keeper asks every process of it to stop
// and ends what is left after kStopGrace; until then they hold the guard. The output is read
// into the result when `captureOutput`. Nothing runs for an empty argv.
RunResult RunAsCaller(const std::vector<std::string>& argv, bool captureOutput, bool endWithCaller);

// Whether a tool may be run with administrator rights: `path` is absolute and names a
// regular file owned by root or `uid` that group and others may not write; every folder the
// path passes through, as given and where its links lead, is owned by root or `uid` and not
// writable by group or others unless sticky (as /tmp: nobody can replace what another put
// there), and the folder that holds the file itself not writable by group or others even
// when sticky (another user may have linked any file, root's too, into it); and every link on
// the way is root's or `uid`'s (whoever owns a link in a sticky
// folder may re-point it). So nobody else can change what the path leads to. False with the
// reason in `why` otherwise; when true, `resolved` (when given) receives the file's path
// without links: the one to hand on, which is the file that was judged.
bool IsTrustedTool(const std::string& path, uid_t uid, std::string* why,
                   std::string* resolved = nullptr);

// Puts `backend` in place of the system's backend for one scope. Scopes nest.
class ScopedBackend {
 public:
  explicit ScopedBackend(std::shared_ptr<Backend> backend);
  ~ScopedBackend();
  ScopedBackend(const ScopedBackend&) = delete;
  ScopedBackend& operator=(const ScopedBackend&) = delete;

 private:
  std::shared_ptr<Backend> previous_;
};

// The test double: grants or denies, and per tool (argv[0]) runs it for real, "starts" it
// doing nothing, fails to start it, or hands it to a function of the test. Every argument
// vector asked for (Run, RunStreamed, RunAsCaller, StartDetached) is recorded, in order, whatever
// happened to it.
class FakeBackend : public Backend {
 public:
  enum class Tool { Run, DoNothing, FailToStart };
  using Handler = std::function<RunResult(const std::vector<std::string>& argv)>;

  void SetGranted(bool granted);
  void SetTool(const std::string& tool, Tool behaviour);
  void SetHandler(const std::string& tool, Handler handler);

  std::vector<std::vector<std::string>> Runs() const;
  int acquired() const;

  bool Acquire() override;
  RunResult Run(const std::vector<std::string>& argv, bool captureOutput) override;
  bool StartDetached(const std::vector<std::string>& argv) override;
  // A handler's output is handed over line by line after it returns; a tool run for real
  // streams as the system's backend does, with the limit.
  RunResult RunStreamed(const std::vector<std::string>& argv, const process::LineSink& onLine,
                        std::chrono::milliseconds limit) override;
  RunResult RunAsCaller(const std::vector<std::string>& argv, bool captureOutput,
                        bool endWithCaller) override;

 private:
  // Records argv and answers what the double does with its tool.
  Tool Record(const std::vector<std::string>& argv, Handler* handler);

  mutable std::mutex mutex_;
  bool granted_ = true;
  int acquired_ = 0;
  std::map<std::string, Tool> tools_;
  std::map<std::string, Handler> handlers_;
  std::vector<std::vector<std::string>> runs_;
};

// How long the rights keeper, asked to end its run (SIGTERM, SIGINT or SIGHUP), lets the run's
// processes end by themselves before it ends them as the limit does.
constexpr std::chrono::seconds kStopGrace{30};

// The rights keeper's program: "<keeper> <limit in ms> <absolute tool path> [argument...]"
// runs the tool with standard input /dev/null and the keeper's output and error, in a process
// group of its own, with the descriptor the caller put on its channel before the start (the
// driver guard) kept open and, beside it, the run's mark on the guard
// (driver_guard::OpenRunMark; a guard it cannot mark runs no tool); once the limit has passed
// since the start it sends SIGKILL to that group, to the tool itself (which may have left the
// group) and to every process below the keeper, whose subreaper it is (each only while it is
// below the keeper: processlist::SignalDescendants). The tool runs with umask 022, whatever
// the caller's. The run is over when its last process has ended: once the tool has ended, the
// keeper waits, holding the guard and the mark itself, for every process below it (a script's
// child in a session of its own that closed every descriptor included) until none is left or
// the limit ends them, and only then says on its standard input (the caller's socket) how the
// tool ended, as it said that the tool started. SIGTERM, SIGINT or SIGHUP to the keeper, or the
// line "stop" from the caller on that socket, ends the run before its limit: SIGTERM to the
// tool's group and to every process below the keeper, then, after kStopGrace (within the
// limit), SIGKILL to what is left, and the tool's end is told as "ended".
// "<keeper> --driver-guard <system root>" takes the driver guard instead (driver_guard.h),
// and "<keeper> --queue-lock <system root> <wait in ms>" the queue lock (queue_lock.h), and
// each hands the open lock file over on that socket. The limit is decimal digits
// alone, 1 to kLongestLimit. Ends with the tool's exit code, or 128 and the signal that ended
// it; 127 when the tool cannot start, 125 on a wrong command line.
int RightsKeeperMain(int argc, char** argv);

// The number of handles acquired and not yet released in this process: a test shows
// with it that every handle is freed once.
int OutstandingHandles();

}  // namespace tavro::privilege
