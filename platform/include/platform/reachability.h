// Whether the machine can reach a network at all: the stand-in of the system's
// network-reachability question about 0.0.0.0 (the default route).
#pragma once

#include <string>

namespace tavro::reachability {

// True when the kernel's IPv4 routing table (/proc/net/route) holds a default route that
// is up: destination 0.0.0.0 with mask 0.0.0.0 and the flag RTF_UP. False when there is
// none or the table cannot be read.
bool HasDefaultRoute();

// The same question about the text of a routing table in the /proc/net/route form (a
// header line, then one route a line with hexadecimal destination, flags and mask).
bool DefaultRouteInTable(const std::string& table);

// Test double: while one is alive, HasDefaultRoute() answers `reachable`. Scopes nest.
class ScopedReachability {
 public:
  explicit ScopedReachability(bool reachable);
  ~ScopedReachability();
  ScopedReachability(const ScopedReachability&) = delete;
  ScopedReachability& operator=(const ScopedReachability&) = delete;

 private:
  int previous_;
};

}  // namespace tavro::reachability
