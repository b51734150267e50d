// The default route of /proc/net/route.
#include "platform/reachability.h"

#include <fstream>
#include <sstream>
#include <string>

namespace tavro::reachability {

namespace {
// -1: ask the kernel; 0 or 1: the answer of a test double.
int gOverride = -1;
// The bit of the flags column marking a route as up.
constexpr unsigned long kRouteUp = 0x1;  // RTF_UP
}  // namespace

// Columns are hex: a line with destination 0, mask 0 and the up bit set is a default route. Lines
// with fewer than eight fields, or non-hex values, are skipped.
bool DefaultRouteInTable(const std::string& table) {
  std::istringstream lines(table);
  std::string line;
  std::getline(lines, line);  // the header
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway, flags, refcnt, use, metric, mask;
    if (!(fields >> iface >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask))
      continue;
    try {
      if (std::stoul(destination, nullptr, 16) == 0 && std::stoul(mask, nullptr, 16) == 0 &&
          (std::stoul(flags, nullptr, 16) & kRouteUp) != 0)
        return true;
    } catch (...) {
      continue;  // not a route line
    }
  }
  return false;
}

bool HasDefaultRoute() {
  if (gOverride >= 0) return gOverride == 1;
  std::ifstream in("/proc/net/route");
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  return DefaultRouteInTable(text.str());
}

// Saves the current value so the destructor puts it back; nested scopes unwind in reverse order.
ScopedReachability::ScopedReachability(bool reachable) : previous_(gOverride) {
  gOverride = reachable ? 1 : 0;
}

ScopedReachability::~ScopedReachability() { gOverride = previous_; }

}  // namespace tavro::reachability
