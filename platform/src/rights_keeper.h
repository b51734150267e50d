// What the keeper of a run with rights says on its report channel, and how the caller
// reads it: both sides of the channel in one place.
#pragma once

#include <string>

namespace tavro::privilege::keeper {

// One line each, in this order: "started" once the tool runs, then, once the last process of
// the run has ended (the tool and whatever it left below the keeper), the tool's end:
// "ended <wait status>" when the run ended by itself or on a stop request, "stopped <wait
// status>" when the limit's SIGKILL ended the tool or a process it left. Nothing else is ever
// written there.
inline constexpr const char* kStarted = "started";
inline constexpr const char* kEnded = "ended";
inline constexpr const char* kStopped = "stopped";
// What the caller writes on the channel, a line of its own, to ask the keeper to end the run
// as SIGTERM to the keeper does: the only way to ask a keeper that runs as root behind pkexec.
inline constexpr const char* kStopRequest = "stop";

// The keeper's modes that take a lock of root's for an administrator, each on a fixed lock
// file beneath the system root it is given: "<keeper> --driver-guard <system root>" the
// driver guard, "<keeper> --queue-lock <system root> <wait in ms>" the queue lock. Each locks
// the file as root and hands the open file over on its channel: one line kHeld with the
// descriptor, or kBusy when another holds it (past the wait), or kRefused; the last two
// followed by a blank and the reason. The queue lock's mode first says kWaiting when it
// begins to wait for another holder.
inline constexpr const char* kDriverGuardMode = "--driver-guard";
inline constexpr const char* kQueueLockMode = "--queue-lock";
inline constexpr const char* kHeld = "held";
inline constexpr const char* kBusy = "busy";
inline constexpr const char* kRefused = "refused";
inline constexpr const char* kWaiting = "waiting";

// Sends `line` and a line feed on the socket `channel`, with `fd` (when not -1) beside it.
bool SendWithDescriptor(int channel, const std::string& line, int fd);
// The longest message a channel carries, a lock's reason with it.
constexpr size_t kLongestMessage = 512;
// Receives one message (kLongestMessage bytes at most) from the socket `channel` and the
// descriptor sent with it
// (close-on-exec here; -1 when none came), its text in `text`. Waits no longer than
// `waitMs` (0: takes only what is already there). False when nothing came.
bool ReceiveWithDescriptor(int channel, int waitMs, std::string* text, int* fd);

// The caller's reading of the channel, fed piece by piece as it arrives.
class Report {
 public:
  void Add(const std::string& piece);

  bool started() const { return started_; }
  bool ended() const { return ended_; }
  // Only with ended(): whether the limit stopped the tool, and the tool's wait status.
  bool stopped() const { return stopped_; }
  int rawStatus() const { return rawStatus_; }

 private:
  void Line(const std::string& line);

  std::string pending_;  // an unfinished line, a few bytes at most
  bool started_ = false;
  bool ended_ = false;
  bool stopped_ = false;
  int rawStatus_ = -1;
};

}  // namespace tavro::privilege::keeper
