// One request and its answers: the multicast convergence of RFC 2608 (same XID, growing
// list of previous responders) and the unicast retries, over one UDP socket.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/slp.h"
#include "slp_internal.h"

namespace tavro::slp::internal {
namespace {

using Clock = std::chrono::steady_clock;

// The largest datagram UDP carries; anything the peer sends fits.
constexpr size_t kMaxDatagram = 65535;

class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

void SetPrList(Message* request, const std::string& prList) {
  std::visit(
      [&prList](auto& body) {
        using T = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<T, SrvRqst> || std::is_same_v<T, AttrRqst>)
          body.prList = prList;
      },
      request->body);
}

std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += ',';
    out += item;
  }
  return out;
}

// The option value that sends multicast on one interface named by an address or a name;
// false when the entry names neither.
bool InterfaceRequest(const std::string& entry, ip_mreqn* out) {
  *out = ip_mreqn();
  if (ParseIpv4(entry, &out->imr_address)) return true;
  const unsigned index = ::if_nametoindex(entry.c_str());
  if (index == 0) return false;
  out->imr_ifindex = static_cast<int>(index);
  return true;
}

void TraceDrop(const std::string& source, const char* reason) {
  if (BoolProperty("net.slp.traceDrop"))
    std::fprintf(stderr, "SLP: dropped a datagram from %s: %s\n", source.c_str(), reason);
}

}  // namespace

bool ParseIpv4(const std::string& text, in_addr* out) {
  in_addr a;
  if (text.empty() || ::inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  *out = a;
  return true;
}

int Exchange(Message request, Function expected, const ExchangePlan& plan,
             const std::function<Next(const Message& reply, const std::string& source)>& onReply) {
  Socket socket;
  if (socket.fd() < 0) return SLP_NETWORK_INIT_FAILED;
  const int fd = socket.fd();
  if (plan.multicast) {
    const int ttl = std::clamp(plan.ttl, 1, 255);
    const int loop = 1;  // responders on this host (and the loopback tests) hear us too
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
  }
  if (plan.broadcast) {
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  }
  std::vector<ip_mreqn> interfaces;
  for (const std::string& entry : plan.interfaces) {
    ip_mreqn m;
    if (InterfaceRequest(entry, &m)) interfaces.push_back(m);
  }
  // Interfaces were named but none exists: sending on the default one instead would
  // reach a network the configuration kept out.
  if (plan.multicast && !plan.interfaces.empty() && interfaces.empty())
    return SLP_NETWORK_INIT_FAILED;

  const uint16_t xid = request.header.xid;
  std::vector<std::string> responders;
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + std::chrono::milliseconds(std::max(plan.maxWaitMs, 0));
  bool sentAny = false;
  bool answered = false;
  bool stop = false;
  std::string buffer(kMaxDatagram, '\0');

  for (size_t round = 0; round < plan.timeoutsMs.size() && !stop; ++round) {
    if (Clock::now() >= end) break;
    SetPrList(&request, Join(responders));
    std::string bytes;
    if (Encode(request, &bytes) != Error::None || bytes.size() > plan.mtu) {
      // The list of responders no longer fits: the request cannot name them all, so a
      // further round would only bring back answers already had.
      if (!sentAny) return SLP_BUFFER_OVERFLOW;
      break;
    }
    bool sent = false;
    for (const sockaddr_in& to : plan.destinations) {
      auto sendOne = [&]() {
        if (::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                     sizeof to) == static_cast<ssize_t>(bytes.size()))
          sent = true;
      };
      if (plan.multicast && !interfaces.empty()) {
        for (const ip_mreqn& m : interfaces) {
          ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &m, sizeof m);
          sendOne();
        }
      } else {
        sendOne();
      }
    }
    if (!sent && !sentAny) return plan.multicast ? SLP_NETWORK_ERROR : SLP_NETWORK_TIMED_OUT;
    sentAny = sentAny || sent;

    const Clock::time_point roundEnd = std::min(
        end, Clock::now() + std::chrono::milliseconds(std::max(plan.timeoutsMs[round], 0)));
    while (!stop) {
      const auto left =
          std::chrono::duration_cast<std::chrono::microseconds>(roundEnd - Clock::now()).count();
      if (left <= 0) break;
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>((left + 999) / 1000));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      sockaddr_in from{};
      socklen_t fromLength = sizeof from;
      const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), 0,
                                   reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (n < 0) continue;  // e.g. an ICMP error of an earlier send
      char text[INET_ADDRSTRLEN] = "";
      ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
      const std::string source = text;
      Message reply;
      const Error e = ParseReply(std::string_view(buffer.data(), static_cast<size_t>(n)), xid,
                                 expected, &reply);
      if (e != Error::None) {
        TraceDrop(source, Describe(e));
        continue;
      }
      if (plan.multicast) {
        // A responder named in the list answers again only when it missed the list.
        if (std::find(responders.begin(), responders.end(), source) != responders.end()) continue;
        responders.push_back(source);
      }
      answered = true;
      if (onReply(reply, source) == Next::kStop || !plan.multicast) stop = true;
    }
  }
  if (!plan.multicast && !answered) return SLP_NETWORK_TIMED_OUT;
  return SLP_OK;
}

}  // namespace tavro::slp::internal
