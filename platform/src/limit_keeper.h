// What the keeper of a privileged run's limit says on its report channel, and how the caller
// reads it: both sides of the channel in one place.
#pragma once

#include <string>

namespace tavro::privilege::keeper {

// One line each, in this order: "started" once the tool runs, then the tool's end: "ended
// <wait status>" when it ended by itself, "stopped <wait status>" when the limit's SIGKILL
// to its group ended it. Nothing else is ever written there.
inline constexpr const char* kStarted = "started";
inline constexpr const char* kEnded = "ended";
inline constexpr const char* kStopped = "stopped";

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
