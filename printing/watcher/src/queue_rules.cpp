// The rules tavrod applies to outside text and files.
#include "queue_rules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/atomicfile.h"
#include "platform/plist.h"
#include "platform/text_file.h"

namespace tavro::watcher {

namespace {

constexpr size_t kMaxFolderBytes = 255;
constexpr size_t kMaxDataFileBytes = 64u * 1024u * 1024u;

std::vector<std::string> SplitAt(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return parts;
}

// Uses lstat, so a symbolic link counts as neither a folder nor a plain file. The entry must
// belong to root or the effective user and must not be writable by group or others; reason names
// the first check that failed.
bool TrustedEntry(const std::string& path, bool wantFolder, std::string* reason) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (reason) *reason = path + " is missing";
    return false;
  }
  if (wantFolder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
    if (reason) *reason = path + (wantFolder ? " is not a folder" : " is not a plain file");
    return false;
  }
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
    if (reason) *reason = path + " belongs to another user";
    return false;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    if (reason) *reason = path + " is writable by others";
    return false;
  }
  return true;
}

}  // namespace

// The host is the third '/'-separated part, "host:631" in the example above. A dnssd or mdns URI
// keeps its scheme prefix, and fewer than three parts give an empty string.
std::string AddressOfDeviceUri(const std::string& deviceUri) {
  const std::vector<std::string> parts = SplitAt(deviceUri, '/');
  if (parts.size() < 3) return std::string();
  if (deviceUri.find("dnssd://") != std::string::npos) return "dnssd://" + parts[2];
  if (deviceUri.find("mdns://") != std::string::npos) return "mdns://" + parts[2];
  return parts[2];
}

// The folder starts 21 bytes after the marker; on a line of 42 bytes or more its length is the
// line size minus 42, else it runs to the end. A 60-byte line with the marker at 0 gives the 18
// bytes from offset 21. A line too short, or a folder over 255 bytes, sets fits false.
std::optional<std::string> ExtensionFolderOfLine(const std::string& line, bool* fits) {
  *fits = true;
  const size_t p = line.find("*APDialogExtension");
  if (p == std::string::npos) return std::nullopt;
  if (line.size() < p + 21) {
    *fits = false;
    return std::nullopt;
  }
  const size_t count = line.size() >= 42 ? line.size() - 42 : std::string::npos;
  std::string folder = line.substr(p + 21, count);
  if (folder.size() > kMaxFolderBytes) {
    *fits = false;
    return std::nullopt;
  }
  return folder;
}

// A positive delay is split into passes of 5 seconds: 17 gives 3 passes and 2 seconds of rest. A
// delay of 1 to 4 gives one pass of that length, and zero or less gives the default plan.
WatchPlan PlanForDelay(int d) {
  WatchPlan plan;
  if (d <= 0) return plan;
  plan.logDelay = true;
  if (d >= 5) {
    plan.passes = d / 5;
    plan.pauseSeconds = 5;
    plan.restSeconds = d % 5;
  } else {
    plan.passes = 1;
    plan.pauseSeconds = d;
    plan.restSeconds = 0;
  }
  return plan;
}

// A missing file, an unreadable or non-dictionary plist, a missing key or any other type gives 0.
// Reals are truncated, and strings are read by their leading integer.
int DelayOfPlist(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  std::string bytes;
  plist::Value root;
  if (!text_file::ReadPlainFile(path, 1024 * 1024, &bytes) || !plist::Parse(bytes, root) ||
      root.type != plist::Type::Dict)
    return 0;
  const plist::Value* delay = root.Find("delay");
  if (delay == nullptr) return 0;
  long long value = 0;
  switch (delay->type) {
    case plist::Type::Integer:
      value = delay->integer;
      break;
    case plist::Type::Real:
      value = static_cast<long long>(delay->real);
      break;
    case plist::Type::String:
      value = std::atoll(delay->bytes.c_str());
      break;
    default:
      return 0;
  }
  // A watch of more than a day is no watch period anyone meant.
  if (value > 86400) value = 86400;
  if (value < -1) value = -1;
  return static_cast<int>(value);
}

// The tick is at least 1 ms, so TakeDue never divides by zero.
QueryTicks::QueryTicks(Clock::time_point start, std::chrono::milliseconds tick)
    : start_(start), tick_(std::max(tick, std::chrono::milliseconds(1))) {}

// Waits until the next tick not yet taken: with a 500 ms tick, 2 ticks taken and now 1200 ms after
// start, it waits 300 ms.
std::chrono::milliseconds QueryTicks::WaitAt(Clock::time_point now) const {
  const auto next = start_ + tick_ * (taken_ + 1);
  if (now >= next) return std::chrono::milliseconds(0);
  // Rounded up: a wait that ends a little before the tick would only wake the loop for nothing.
  return std::chrono::ceil<std::chrono::milliseconds>(next - now);
}

// Counts whole ticks since start and hands out only the new ones: at 1600 ms with a 500 ms tick
// and 1 taken, due is 3 and it returns 2.
int QueryTicks::TakeDue(Clock::time_point now) {
  if (now < start_) return 0;
  const long long due = (now - start_) / tick_;
  if (due <= taken_) return 0;
  const long long fresh = due - taken_;
  taken_ = due;
  return static_cast<int>(fresh);
}

// Checks the program, then its folder: "/x" checks "/", and a bare name checks ".".
bool IsTrustedProgram(const std::string& path, std::string* reason) {
  const size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  return TrustedEntry(path, false, reason) && TrustedEntry(folder, true, reason);
}

bool QueryEndedWhole(const std::string& output, int waitStatus) {
  // tavrobidi always ends with status 0; anything else is no end of its own.
  if (!WIFEXITED(waitStatus) || WEXITSTATUS(waitStatus) != 0) return false;
  if (output.find("sudden exit. tavrobidi exit with 1") != std::string::npos) return false;
  // The last words of every run contain the status text too; they are not the query's.
  const std::string status = text_file::ReplaceAll(output, "sudden exit.tavrobidi exit with 0", "");
  const std::string whole = "tavrobidi exit with 0";
  // A match followed by another digit, as in "with 01", does not count; the search resumes one
  // byte on, so overlapping matches are seen.
  for (size_t at = status.find(whole); at != std::string::npos; at = status.find(whole, at + 1)) {
    const size_t end = at + whole.size();
    if (end == status.size() || status[end] < '0' || status[end] > '9') return true;
  }
  return false;
}

// False when the new file is unreadable, empty or equal to the published one; otherwise the
// published file is replaced with mode 0644.
bool PublishDataFile(const std::string& dupdata, const std::string& bididata) {
  std::string fresh;
  if (!text_file::ReadPlainFile(dupdata, kMaxDataFileBytes, &fresh) || fresh.empty()) return false;
  std::string published;
  if (text_file::ReadPlainFile(bididata, kMaxDataFileBytes, &published) && published == fresh)
    return false;
  return atomicfile::ReplaceFile(bididata, fresh, 0644);
}

// Nullopt, after a 300 ms pause, when the file does not read as a plain PPD. Otherwise it returns
// the first line containing "*PCFileName", or an empty string when no line does.
std::optional<std::string> PCFileNameLine(const std::string& ppdPath) {
  std::string content;
  if (!text_file::ReadPlainFile(ppdPath, text_file::kMaxPpdBytes, &content)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return std::nullopt;
  }
  for (const std::string& line : text_file::SplitLines(content))
    if (line.find("*PCFileName") != std::string::npos) return line;
  return std::string();
}

}  // namespace tavro::watcher
