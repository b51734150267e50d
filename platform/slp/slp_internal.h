// What the user agent's parts share: typed reads of the property store and the
// exchange of one request with its responders.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/slp_message.h"

namespace tavro::slp::internal {

// --- properties ---

// The property's text ("" for an unknown name).
std::string Property(const std::string& name);
// A number; `fallback` when the text is not a whole non-negative number.
int IntProperty(const std::string& name, int fallback);
// "true" (any case) is true, anything else false.
bool BoolProperty(const std::string& name);
// A comma-separated list of numbers; entries that are not numbers are left out.
std::vector<int> IntListProperty(const std::string& name);
// A comma-separated list with blanks around the entries removed, empty entries left out.
std::vector<std::string> ListProperty(const std::string& name);

// The lines of an slp.conf text applied to `apply` as (name, value): "name = value",
// blanks around both trimmed, '#' and ';' lines and lines without '=' skipped.
void ParseConfig(const std::string& text,
                 const std::function<void(const std::string&, const std::string&)>& apply);

// --- one exchange ---

// How a request is sent and how long its answers are awaited.
struct ExchangePlan {
  std::vector<sockaddr_in> destinations;  // one per interface for multicast, else one
  std::vector<std::string> interfaces;    // multicast: net.slp.interfaces entries (may be empty)
  bool multicast = false;
  bool broadcast = false;
  std::vector<int> timeoutsMs;  // wait after each send
  int maxWaitMs = 0;            // bound of the whole exchange
  size_t mtu = 1400;            // a request longer than this is not sent
  int ttl = 8;
};

// What a reply handler answers: go on, or stop the exchange.
enum class Next { kGoOn, kStop };

// Sends `request` (its body a SrvRqst or AttrRqst whose PRList the exchange fills) as
// `plan` says, and hands every well-formed reply of function `expected` and the request's
// XID to `onReply` with its source address. A multicast exchange repeats the request after
// each time-out with every responder so far in the PRList (a responder already listed is
// not handed over again); a unicast one repeats only until the first reply.
// Answers SLP_OK, SLP_NETWORK_INIT_FAILED (no socket), SLP_BUFFER_OVERFLOW (the first
// request already longer than the MTU) or, for unicast, SLP_NETWORK_TIMED_OUT.
int Exchange(Message request, Function expected, const ExchangePlan& plan,
             const std::function<Next(const Message& reply, const std::string& source)>& onReply);

// The dotted IPv4 text of `address`, "" when it is not one.
bool ParseIpv4(const std::string& text, in_addr* out);

}  // namespace tavro::slp::internal
