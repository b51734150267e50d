// The RFC 2614 calls of the user agent: handles, directory agents, and the service and
// attribute requests built on one exchange.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/slp.h"
#include "slp_internal.h"

namespace tavro::slp {

// The state behind one SLPHandle: SLPOpen and SLPAssociateIP set it, Run reads it for every
// request, and SLPClose frees it.
struct SlpAgent {
  std::string language;
  // Set only by SLPAssociateIP; when true, Run sends every request by unicast to `unicast` and
  // neither asks directory agents nor multicasts.
  bool hasUnicast = false;
  in_addr unicast{};
  // Directory agents are looked for once per handle.
  bool agentsKnown = false;
  // Filled once by FindAgents, from net.slp.DAAddresses or else from discovery, and holds no
  // duplicate addresses.
  std::vector<in_addr> agents;
  // Taken by Busy so two requests cannot run on one handle at once; the second one gets
  // SLP_HANDLE_IN_USE.
  std::atomic<bool> busy{false};
};

namespace {

using internal::BoolProperty;
using internal::ExchangePlan;
using internal::IntListProperty;
using internal::IntProperty;
using internal::ListProperty;
using internal::Next;
using internal::ParseIpv4;
using internal::Property;

constexpr char kDefaultGroup[] = "239.255.255.253";
constexpr char kDirectoryAgentType[] = "service:directory-agent";

uint16_t NextXid() {
  // One counter for the process, shared by all handles and started at a random value; the unsigned
  // atomic wraps from 65535 to 0.
  static std::atomic<uint16_t> next{static_cast<uint16_t>(std::random_device()())};
  uint16_t xid = next.fetch_add(1);
  if (xid == 0) xid = next.fetch_add(1);  // 0 is the XID of unsolicited adverts
  return xid;
}

uint16_t Port() {
  const int port = IntProperty("net.slp.port", 427);
  // Numbers outside 1..65535, such as 0 or 70000, fall back to 427; text that is not a number
  // already falls back inside IntProperty.
  return static_cast<uint16_t>(port > 0 && port <= 65535 ? port : 427);
}

sockaddr_in To(in_addr address) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(Port());
  to.sin_addr = address;
  return to;
}

// Fills the timing and size bounds that both plans share. The MTU is never below 64, so
// "net.slp.MTU = 10" gives 64.
void Limits(ExchangePlan* plan, const char* timeouts, const char* maxWait, int maxWaitFallback) {
  plan->maxWaitMs = IntProperty(maxWait, maxWaitFallback);
  plan->timeoutsMs = IntListProperty(timeouts);
  // Without a list one wait of the whole bound is the closest meaning.
  if (plan->timeoutsMs.empty()) plan->timeoutsMs = {plan->maxWaitMs};
  plan->mtu = static_cast<size_t>(std::max(IntProperty("net.slp.MTU", 1400), 64));
  plan->ttl = IntProperty("net.slp.multicastTTL", 8);
}

ExchangePlan MulticastPlan(const char* timeouts, const char* maxWait) {
  ExchangePlan plan;
  plan.multicast = true;
  in_addr group{};
  // Broadcast wins over any group. Otherwise the configured group is used, and the default group
  // when that text is not an IPv4 address.
  if (BoolProperty("net.slp.isBroadcastOnly")) {
    group.s_addr = htonl(INADDR_BROADCAST);
    plan.broadcast = true;
  } else if (!ParseIpv4(Property("tavro.slp.multicastAddress"), &group)) {
    ParseIpv4(kDefaultGroup, &group);
  }
  plan.destinations = {To(group)};
  plan.interfaces = ListProperty("net.slp.interfaces");
  // A missing or unparsable maximum wait gives 1000 ms.
  Limits(&plan, timeouts, maxWait, 1000);
  return plan;
}

ExchangePlan UnicastPlan(in_addr address) {
  ExchangePlan plan;
  plan.destinations = {To(address)};
  // A missing or unparsable unicast maximum wait gives 5000 ms.
  Limits(&plan, "net.slp.unicastTimeouts", "net.slp.unicastMaximumWait", 5000);
  return plan;
}

// Each call draws a new XID. Every directory agent that Run tries is therefore asked with its own
// XID, while the rounds inside one Exchange keep one XID.
Message Request(const SlpAgent& agent, Body body, bool multicast) {
  Message m;
  m.header.xid = NextXid();
  m.header.language = agent.language;
  m.header.requestMulticast = multicast;
  m.body = std::move(body);
  return m;
}

std::string Scopes(const char* scopeList) {
  // A null or empty scope list means the configured net.slp.useScopes.
  if (scopeList != nullptr && *scopeList != '\0') return scopeList;
  return Property("net.slp.useScopes");
}

// Compares scope lists case-insensitively as sets, so "DEFAULT" and "office,default" share a
// scope. Entries are not trimmed: "office , lab" holds "office " and " lab". An empty `theirs`
// matches anything.
bool SharesScope(const std::string& theirs, const std::string& ours) {
  if (theirs.empty()) return true;
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  auto split = [&](const std::string& s) {
    std::set<std::string> out;
    size_t start = 0;
    // The `<=` lets the entry after the last comma be read, even an empty one.
    while (start <= s.size()) {
      size_t comma = s.find(',', start);
      if (comma == std::string::npos) comma = s.size();
      out.insert(lower(s.substr(start, comma - start)));
      start = comma + 1;
    }
    return out;
  };
  const std::set<std::string> a = split(theirs);
  for (const std::string& s : split(ours))
    if (a.count(s) != 0) return true;
  return false;
}

// The address a DA advert names: the host of its URL when that is an IPv4 address, else
// the address it came from (an advert without a URL still names its sender).
in_addr AgentAddress(const DAAdvert& advert, const std::string& source) {
  in_addr address{};
  const std::string prefix = std::string(kDirectoryAgentType) + "://";
  if (advert.url.compare(0, prefix.size(), prefix) == 0) {
    std::string host = advert.url.substr(prefix.size());
    host = host.substr(0, host.find_first_of(":/"));
    if (ParseIpv4(host, &address)) return address;
  }
  ParseIpv4(source, &address);
  return address;
}

void FindAgents(SlpAgent* agent) {
  if (agent->agentsKnown) return;
  // The handle is marked known before any lookup, so it looks only once even when nothing is
  // found; its later requests go straight to multicast.
  agent->agentsKnown = true;
  for (const std::string& entry : ListProperty("net.slp.DAAddresses")) {
    in_addr a;
    if (ParseIpv4(entry, &a)) agent->agents.push_back(a);
  }
  // Configured addresses make discovery unneeded. Discovery also needs activeDADetection and a
  // positive DADiscoveryMaximumWait.
  if (!agent->agents.empty() || !BoolProperty("net.slp.activeDADetection")) return;
  if (IntProperty("net.slp.DADiscoveryMaximumWait", 0) <= 0) return;
  const std::string scopes = Scopes(nullptr);
  SrvRqst rqst;
  rqst.serviceType = kDirectoryAgentType;
  rqst.scopes = scopes;
  ExchangePlan plan =
      MulticastPlan("net.slp.DADiscoveryTimeouts", "net.slp.DADiscoveryMaximumWait");
  // The handler never stops the exchange, so adverts are collected until the rounds or the maximum
  // wait run out.
  internal::Exchange(Request(*agent, rqst, true), Function::DAAdvert, plan,
                     [&](const Message& reply, const std::string& source) {
                       const DAAdvert& advert = std::get<DAAdvert>(reply.body);
                       // A boot time of 0 says the agent is going down.
                       if (advert.errorCode != 0 || advert.bootTimestamp == 0) return Next::kGoOn;
                       if (!SharesScope(advert.scopes, scopes)) return Next::kGoOn;
                       const in_addr a = AgentAddress(advert, source);
                       if (a.s_addr == 0) return Next::kGoOn;
                       const bool known =
                           std::any_of(agent->agents.begin(), agent->agents.end(),
                                       [&](const in_addr& k) { return k.s_addr == a.s_addr; });
                       // Two adverts naming one address add it only once.
                       if (!known) agent->agents.push_back(a);
                       return Next::kGoOn;
                     });
}

// Marks a handle busy for the length of one request.
class Busy {
 public:
  // exchange(true) returns the old value, so the handle is got only when it was free.
  explicit Busy(SlpAgent* agent) : agent_(agent), got_(!agent->busy.exchange(true)) {}
  ~Busy() {
    // A Busy that did not get the handle leaves the other request's mark in place.
    if (got_) agent_->busy = false;
  }
  bool got() const { return got_; }

 private:
  SlpAgent* agent_;
  bool got_;
};

// Runs one request the way the handle and the mode say: its associated address, else the
// first directory agent that answers, else multicast. `onReply` sees each reply and
// whether it came by multicast.
int Run(SlpAgent* agent, const Body& body, Function expected, const char* mode,
        const std::function<Next(const Message&, bool multicast)>& onReply) {
  // An associated address takes every request, whatever `mode` says.
  if (agent->hasUnicast) {
    return internal::Exchange(
        Request(*agent, body, false), expected, UnicastPlan(agent->unicast),
        [&](const Message& m, const std::string&) { return onReply(m, false); });
  }
  const bool ignoreAgents = mode != nullptr && std::strcmp(mode, kIgnoreDAs) == 0;
  if (!ignoreAgents) {
    FindAgents(agent);
    for (const in_addr& a : agent->agents) {
      // Agents are tried in order. One that times out or fails leaves the next to try, and when
      // all of them do, the request goes out by multicast.
      const int rc = internal::Exchange(
          Request(*agent, body, false), expected, UnicastPlan(a),
          [&](const Message& m, const std::string&) { return onReply(m, false); });
      // An answering agent ends the request even when its reply holds no URLs, and multicast is
      // then not tried.
      if (rc == SLP_OK) return SLP_OK;
    }
  }
  return internal::Exchange(
      Request(*agent, body, true), expected,
      MulticastPlan("net.slp.multicastTimeouts", "net.slp.multicastMaximumWait"),
      [&](const Message& m, const std::string&) { return onReply(m, true); });
}

// The text a C callback can carry: a NUL inside would cut it, so such a text is not one.
bool Carriable(const std::string& text) { return text.find('\0') == std::string::npos; }

size_t MaxResults() {
  const int n = IntProperty("net.slp.maxResults", 256);
  // Only "0" gives no limit, because text that is not a number already gave 256.
  return n > 0 ? static_cast<size_t>(n) : SIZE_MAX;
}

}  // namespace

SLPError SLPOpen(const char* lang, SLPBoolean isAsync, SLPHandle* handle) {
  // The handle is cleared first, so every failure below leaves it null.
  if (handle == nullptr) return SLP_PARAMETER_BAD;
  *handle = nullptr;
  if (isAsync == SLP_TRUE) return SLP_NOT_IMPLEMENTED;
  auto* agent = new SlpAgent();
  // A null or empty language takes net.slp.locale.
  agent->language = lang != nullptr && *lang != '\0' ? lang : Property("net.slp.locale");
  *handle = agent;
  return SLP_OK;
}

SLPError SLPAssociateIP(SLPHandle handle, const char* unicastIp) {
  if (handle == nullptr || unicastIp == nullptr) return SLP_PARAMETER_BAD;
  in_addr a;
  // A bad address leaves the handle unchanged.
  if (!ParseIpv4(unicastIp, &a)) return SLP_PARAMETER_BAD;
  handle->hasUnicast = true;
  handle->unicast = a;
  return SLP_OK;
}

void SLPClose(SLPHandle handle) { delete handle; }

SLPError SLPFindSrvs(SLPHandle handle, const char* serviceType, const char* scopeList,
                     const char* filter, SLPSrvURLCallback* callback, void* cookie,
                     const char* mode) {
  if (handle == nullptr || serviceType == nullptr || callback == nullptr) return SLP_PARAMETER_BAD;
  Busy busy(handle);
  if (!busy.got()) return SLP_HANDLE_IN_USE;
  SrvRqst rqst;
  rqst.serviceType = serviceType;
  rqst.scopes = Scopes(scopeList);
  rqst.predicate = filter != nullptr ? filter : "";
  // Shared by all replies of the request, from directory agents and from multicast rounds, so each
  // URL reaches the callback only once.
  std::set<std::string> seen;
  const size_t maxResults = MaxResults();
  bool stopped = false;
  SLPError failure = SLP_OK;
  const int rc = Run(handle, rqst, Function::SrvRply, mode, [&](const Message& m, bool multicast) {
    const SrvRply& reply = std::get<SrvRply>(m.body);
    if (reply.errorCode != 0) {
      // Responders to a multicast request keep their errors to themselves (RFC 2608
      // 6.3); a unicast error is the answer.
      if (multicast) return Next::kGoOn;
      // The reply's protocol error code becomes the API's negative code, so 4 becomes -4.
      failure = static_cast<SLPError>(-static_cast<int>(reply.errorCode));
      return Next::kStop;
    }
    for (const UrlEntry& e : reply.urls) {
      // Empty URLs, URLs holding a NUL and repeats are skipped and do not count toward maxResults.
      if (e.url.empty() || !Carriable(e.url) || !seen.insert(e.url).second) continue;
      if (callback(handle, e.url.c_str(), e.lifetime, SLP_OK, cookie) == SLP_FALSE) {
        stopped = true;
        return Next::kStop;
      }
      // Counts distinct URLs handed over. With maxResults 2 and three one-URL responders, the
      // third URL is never given.
      if (seen.size() >= maxResults) return Next::kStop;
    }
    return Next::kGoOn;
  });
  // A callback that said stop gets no last call.
  if (stopped) return SLP_OK;
  // A failure that Run reports wins over an error carried in a unicast reply.
  const SLPError result = rc != SLP_OK ? static_cast<SLPError>(rc) : failure;
  // The closing call always has a null URL and carries SLP_LAST_CALL on success, else the error.
  callback(handle, nullptr, 0, result != SLP_OK ? result : SLP_LAST_CALL, cookie);
  return result;
}

SLPError SLPFindAttrs(SLPHandle handle, const char* urlOrServiceType, const char* scopeList,
                      const char* attrIds, SLPAttrCallback* callback, void* cookie,
                      const char* mode) {
  if (handle == nullptr || urlOrServiceType == nullptr || callback == nullptr)
    return SLP_PARAMETER_BAD;
  Busy busy(handle);
  if (!busy.got()) return SLP_HANDLE_IN_USE;
  AttrRqst rqst;
  rqst.url = urlOrServiceType;
  rqst.scopes = Scopes(scopeList);
  rqst.tags = attrIds != nullptr ? attrIds : "";
  const size_t maxResults = MaxResults();
  size_t given = 0;
  bool stopped = false;
  SLPError failure = SLP_OK;
  const int rc = Run(handle, rqst, Function::AttrRply, mode, [&](const Message& m, bool multicast) {
    const AttrRply& reply = std::get<AttrRply>(m.body);
    if (reply.errorCode != 0) {
      // Errors from multicast responders are ignored here, as in SLPFindSrvs, and a unicast error
      // ends the request.
      if (multicast) return Next::kGoOn;
      failure = static_cast<SLPError>(-static_cast<int>(reply.errorCode));
      return Next::kStop;
    }
    // A reply whose attributes hold a NUL is skipped and not counted.
    if (!Carriable(reply.attributes)) return Next::kGoOn;
    if (callback(handle, reply.attributes.c_str(), SLP_OK, cookie) == SLP_FALSE) {
      stopped = true;
      return Next::kStop;
    }
    // Counts replies, not attributes. Under multicast each responder gives at most one, because
    // Exchange drops repeats from a listed source.
    return ++given >= maxResults ? Next::kStop : Next::kGoOn;
  });
  if (stopped) return SLP_OK;
  const SLPError result = rc != SLP_OK ? static_cast<SLPError>(rc) : failure;
  callback(handle, nullptr, result != SLP_OK ? result : SLP_LAST_CALL, cookie);
  return result;
}

}  // namespace tavro::slp
