// The rules tavrod applies to outside text: device URIs, the extension line of a PPD, the
// watch plan of the delay plist, and what may run and be published; and the ticks that
// bound a query.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace tavro::watcher {

constexpr const char* kTavrodVersion = "6.3.0.003";

// The printer address handed to tavrobidi for a device URI: the host part (with its port);
// for dnssd:// and mdns:// URIs the scheme with the service instance, type and domain;
// whatever follows the next "/" is dropped. Empty when the URI has fewer than three
// "/"-separated parts.
std::string AddressOfDeviceUri(const std::string& deviceUri);

// The folder named by a PPD line that contains "*APDialogExtension" (a folder, "/" and a
// plug-in name of 20 characters, quoted): the characters from 21 after the keyword's
// start, as many as the line is longer than 42 (or the rest of a shorter line). Nothing
// when the line has no such keyword; `fits` becomes false for a line in which fewer than
// 21 characters follow the keyword's start or whose cut exceeds 255 bytes.
std::optional<std::string> ExtensionFolderOfLine(const std::string& line, bool* fits);

// The watch period from the delay in seconds: passes, the pause after each, a rest at the
// end, and whether the delay is logged.
struct WatchPlan {
  int passes = 120;
  int pauseSeconds = 5;
  int restSeconds = 0;
  bool logDelay = false;
};
WatchPlan PlanForDelay(int delaySeconds);

// The delay of the delay plist (mapped path): the key "delay" as a number or a text holding
// one; 0 when anything on the way fails.
int DelayOfPlist(const std::string& path);

// The ticks of one tavrobidi query, counted from its start: a tick is due every `tick` after
// the start, however late the waiting loop comes round to it, so that a loaded machine's
// lateness never adds up and the limit of so many ticks stays near its time.
class QueryTicks {
 public:
  using Clock = std::chrono::steady_clock;
  QueryTicks(Clock::time_point start, std::chrono::milliseconds tick);
  // How long a wait begun at `now` may last before the next tick is due: zero when one is due
  // and not yet taken.
  std::chrono::milliseconds WaitAt(Clock::time_point now) const;
  // Takes the ticks that are due at `now` and were not taken before: how many (0 when none).
  int TakeDue(Clock::time_point now);

 private:
  Clock::time_point start_;
  std::chrono::milliseconds tick_;
  long long taken_ = 0;
};

// Whether a program may be started: a regular file owned by root or by this process's user,
// not writable by group or others, in a folder that passes the same test.
bool IsTrustedProgram(const std::string& path, std::string* reason);

// Whether a tavrobidi run ended its query whole, from what it printed on standard output
// and how it ended (a waitpid status): it exited by itself with status 0, printed
// "tavrobidi exit with 0" and never "sudden exit. tavrobidi exit with 1" (a query cut
// short by a termination request). Only then is its data file published.
bool QueryEndedWhole(const std::string& output, int waitStatus);

// Publishes the fresh data file `dupdata` as `bididata` when it exists, is not empty and
// differs from it (a missing published file counts as different): the bytes go into a new
// file that is renamed over the old one. Answers whether it published.
bool PublishDataFile(const std::string& dupdata, const std::string& bididata);

// The first line of a PPD that contains "*PCFileName", unchanged; empty when there is none.
// Nothing (after a wait of 300 ms) when the path names no plain file that can be read:
// read by the plain-file rule, a FIFO or a link there never holds or misleads the watcher.
std::optional<std::string> PCFileNameLine(const std::string& ppdPath);

}  // namespace tavro::watcher
