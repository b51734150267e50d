// Our SLP version 2 user agent (RFC 2608) behind the RFC 2614 calls the installer makes:
// service and attribute requests by multicast convergence or unicast to a directory agent.
#pragma once

namespace tavro::slp {

// RFC 2614 result codes. Negative values are failures; SLP_LAST_CALL is the code of the
// closing callback of a request.
enum SLPError {
  SLP_LAST_CALL = 1,
  SLP_OK = 0,
  SLP_LANGUAGE_NOT_SUPPORTED = -1,
  SLP_PARSE_ERROR = -2,
  SLP_INVALID_REGISTRATION = -3,
  SLP_SCOPE_NOT_SUPPORTED = -4,
  SLP_AUTHENTICATION_ABSENT = -6,
  SLP_AUTHENTICATION_FAILED = -7,
  SLP_INVALID_UPDATE = -13,
  SLP_REFRESH_REJECTED = -15,
  SLP_NOT_IMPLEMENTED = -17,
  SLP_BUFFER_OVERFLOW = -18,
  SLP_NETWORK_TIMED_OUT = -19,
  SLP_NETWORK_INIT_FAILED = -20,
  SLP_MEMORY_ALLOC_FAILED = -21,
  SLP_PARAMETER_BAD = -22,
  SLP_NETWORK_ERROR = -23,
  SLP_INTERNAL_SYSTEM_ERROR = -24,
  SLP_HANDLE_IN_USE = -25,
  SLP_TYPE_ERROR = -26,
};

enum SLPBoolean { SLP_FALSE = 0, SLP_TRUE = 1 };

// An open session of the user agent; made by SLPOpen, ended by SLPClose.
using SLPHandle = struct SlpAgent*;

// Called once per service URL found, then once more with SLP_LAST_CALL (URL null). A
// failure of the request is reported with its code (URL null). Returning SLP_FALSE ends
// the request at once: no further callback, not even the last call.
using SLPSrvURLCallback = SLPBoolean(SLPHandle handle, const char* srvUrl, unsigned short lifetime,
                                     SLPError errCode, void* cookie);

// Called once per attribute reply (each responder's attribute list as it sent it), then
// with SLP_LAST_CALL (list null). Returning SLP_FALSE ends the request at once.
using SLPAttrCallback = SLPBoolean(SLPHandle handle, const char* attrList, SLPError errCode,
                                   void* cookie);

// The seventh argument of SLPFindSrvs/SLPFindAttrs that makes one request skip every
// directory agent: the request goes by multicast (or by unicast to an associated address).
inline constexpr char kIgnoreDAs[] = "ignoreDAs";

// Opens a handle. `lang` is the request's language tag (null or empty: the property
// net.slp.locale). Only synchronous handles exist: isAsync SLP_TRUE answers
// SLP_NOT_IMPLEMENTED. SLP_PARAMETER_BAD for a null `handle`.
SLPError SLPOpen(const char* lang, SLPBoolean isAsync, SLPHandle* handle);

// Sends every request of the handle by unicast to `unicastIp` (a dotted IPv4 address) on
// the SLP port instead of by multicast; SLP_PARAMETER_BAD for anything else.
SLPError SLPAssociateIP(SLPHandle handle, const char* unicastIp);

// Ends the handle (null: nothing).
void SLPClose(SLPHandle handle);

// Finds the services of `serviceType` in `scopeList` (null or empty: net.slp.useScopes)
// that match `filter` (null or empty: all). Synchronous: the callbacks run on the calling
// thread before it returns. The first request of a handle looks for directory agents
// (net.slp.DAAddresses, else an active discovery bounded by the DADiscovery properties);
// a known agent is asked by unicast, otherwise the request is multicast to
// 239.255.255.253 on each interface of net.slp.interfaces and repeated after each of
// net.slp.multicastTimeouts with the same XID and the list of those who answered, until the
// list runs out, net.slp.multicastMaximumWait passes, the callback says stop,
// net.slp.maxResults URLs were given or the request would grow past net.slp.MTU. `mode`
// kIgnoreDAs skips the agents for this request. Answers SLP_OK when the request ran (also
// when nothing was found), SLP_PARAMETER_BAD for a null handle, type or callback,
// SLP_HANDLE_IN_USE when the handle is busy, SLP_NETWORK_INIT_FAILED when no socket could
// be made, SLP_NETWORK_TIMED_OUT when a unicast request got no answer; a failure is also
// passed to the callback.
SLPError SLPFindSrvs(SLPHandle handle, const char* serviceType, const char* scopeList,
                     const char* filter, SLPSrvURLCallback* callback, void* cookie,
                     const char* mode = nullptr);

// Asks for the attributes `attrIds` (null or empty: all) of the service URL or service
// type `urlOrServiceType`, as SLPFindSrvs asks (same agents, same convergence). Every
// reply's list goes to the callback. Same results as SLPFindSrvs.
SLPError SLPFindAttrs(SLPHandle handle, const char* urlOrServiceType, const char* scopeList,
                      const char* attrIds, SLPAttrCallback* callback, void* cookie,
                      const char* mode = nullptr);

// The value of a property, or null for an unknown name. Properties start from our
// defaults (those the installer expects, below), then <root>/etc/slp.conf (root: the
// system root of platform/paths.h) is applied once, on first use: lines "name = value",
// '#' and ';' start comments. The text stays valid until the process ends.
const char* SLPGetProperty(const char* name);

// Sets a property for every later request of the process (null value: empty).
void SLPPropertySet(const char* name, const char* value);

// Tests only: forgets every change and reads the defaults and slp.conf again on next use.
void SLPResetPropertiesForTesting();

// Properties of our own, beyond RFC 2614, so that tests can run without the real port:
//   net.slp.port                 UDP port of requests (default 427)
//   tavro.slp.multicastAddress   where "multicast" requests go (default 239.255.255.253;
//                                a unicast address makes them unicast datagrams)

}  // namespace tavro::slp
