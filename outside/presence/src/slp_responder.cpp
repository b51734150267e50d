// The responder's socket loop: requests in (with the address they were sent to), answers
// out from the address the handler chose.
#include "presence/slp_responder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <type_traits>
#include <variant>

namespace tavro::presence {
namespace {

// Text form of an IPv4 address; stays empty if inet_ntop fails, since the buffer starts as an
// empty string.
std::string Dotted(const in_addr& a) {
  char text[INET_ADDRSTRLEN] = "";
  ::inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

// Function name for the log; "?" only for a value outside the listed cases.
const char* FunctionName(const slp::Message& m) {
  switch (slp::FunctionOf(m)) {
    case slp::Function::SrvRqst:
      return "SrvRqst";
    case slp::Function::SrvRply:
      return "SrvRply";
    case slp::Function::AttrRqst:
      return "AttrRqst";
    case slp::Function::AttrRply:
      return "AttrRply";
    case slp::Function::DAAdvert:
      return "DAAdvert";
  }
  return "?";
}

}  // namespace

// A fresh header with the request's XID and language, so the asker can match the reply to its
// request; "" when Encode reports an error for the body.
std::string ReplyBytes(const slp::Message& request, slp::Body body) {
  slp::Message m;
  m.header.xid = request.header.xid;
  m.header.language = request.header.language;
  m.body = std::move(body);
  std::string bytes;
  if (slp::Encode(m, &bytes) != slp::Error::None) return std::string();
  return bytes;
}

std::string PrListOf(const slp::Message& request) {
  if (const auto* r = std::get_if<slp::SrvRqst>(&request.body)) return r->prList;
  if (const auto* r = std::get_if<slp::AttrRqst>(&request.body)) return r->prList;
  return std::string();
}

bool InPrList(const slp::Message& request, const std::string& address) {
  const std::string list = PrListOf(request);
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    if (list.compare(start, comma - start, address) == 0) return true;
    start = comma + 1;
  }
  return false;
}

// Milliseconds with a fractional part, on a clock that changes to the wall clock do not move.
double MonotonicMs() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// A datagram's arrival time (the kernel's, on the real-time clock) carried to the monotonic
// clock: the two are read as close together as the scheduler allows, so that a thread taken
// off its processor between the readings does not shift the result.
double ArrivalMs(const timespec& stamp) {
  // Up to five tries; each reads real time between two monotonic reads, and the try with the
  // narrowest bracket wins. Its midpoint minus the datagram's age on the real-time clock gives the
  // arrival on the monotonic clock. Monotonic 1000.00 and 1000.02 with real time 50.5 ms after the
  // stamp gives 1000.01 - 50.5 = 949.51. A bracket under 0.05 ms ends the tries at once.
  double best = 0, bestSpread = 1e18;
  for (int attempt = 0; attempt < 5; ++attempt) {
    timespec before, real, after;
    ::clock_gettime(CLOCK_MONOTONIC, &before);
    ::clock_gettime(CLOCK_REALTIME, &real);
    ::clock_gettime(CLOCK_MONOTONIC, &after);
    auto ms = [](const timespec& t) {
      return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
    };
    const double spread = ms(after) - ms(before);
    if (spread < bestSpread) {
      bestSpread = spread;
      best = (ms(before) + ms(after)) / 2 - (ms(real) - ms(stamp));
    }
    if (spread < 0.05) break;
  }
  return best;
}

// One compact JSON object with keys in insertion order. Unparsed datagrams get a null function and
// no XID; only SrvRqst and AttrRqst add PRList, type or URL and scopes; "answered" is always
// present, empty when nothing was sent.
std::string LogLine(const Received& r) {
  nlohmann::ordered_json j;
  j["ms"] = r.monotonicMs;
  j["from"] = r.from;
  j["to"] = r.to;
  if (!r.parsed) {
    j["function"] = nullptr;
  } else {
    j["function"] = FunctionName(r.message);
    j["xid"] = r.message.header.xid;
    j["multicast"] = r.message.header.requestMulticast;
    std::visit(
        [&j](const auto& b) {
          using T = std::decay_t<decltype(b)>;
          if constexpr (std::is_same_v<T, slp::SrvRqst>) {
            j["prList"] = b.prList;
            j["serviceType"] = b.serviceType;
            j["scopes"] = b.scopes;
          } else if constexpr (std::is_same_v<T, slp::AttrRqst>) {
            j["prList"] = b.prList;
            j["url"] = b.url;
            j["scopes"] = b.scopes;
          }
        },
        r.message.body);
  }
  nlohmann::ordered_json answered = nlohmann::ordered_json::array();
  for (const auto& a : r.answered) answered.push_back({{"from", a.first}, {"ms", a.second}});
  j["answered"] = answered;
  // Peers' texts may be any bytes: replace what is not UTF-8 rather than fail.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The socket options are set before bind. The port is read back after bind, so port 0 reports the
// one the kernel chose. The thread starts last, only after every step succeeded; descriptors
// opened before a failure stay open until Stop closes them.
bool SlpResponder::Start(const ResponderOptions& options, Handler handler) {
  options_ = options;
  handler_ = std::move(handler);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Drops the record of any earlier run before this one starts.
    received_.clear();
  }
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    error_ = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  // SO_REUSEADDR allows the port to be bound while a previous socket's address is still held.
  // IP_PKTINFO attaches each datagram's destination address, which fills Received::to.
  const int on = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ::setsockopt(fd_, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
  // Each datagram's arrival time: the log tells when a request came, however late a loaded
  // machine lets this thread read it.
  ::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(options.port);
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    error_ = "bind port " + std::to_string(options.port) + ": " + std::strerror(errno);
    return false;
  }
  // Reads back the bound port; with port 0 this is the port the kernel picked.
  socklen_t length = sizeof any;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&any), &length);
  port_ = ntohs(any.sin_port);
  if (!options.group.empty()) {
    // An empty interfaceAddress leaves imr_address at INADDR_ANY, so the kernel chooses the
    // interface for the join.
    ip_mreqn m{};
    if (::inet_pton(AF_INET, options.group.c_str(), &m.imr_multiaddr) != 1 ||
        (!options.interfaceAddress.empty() &&
         ::inet_pton(AF_INET, options.interfaceAddress.c_str(), &m.imr_address) != 1)) {
      error_ = "not an IPv4 address: " + options.group + " / " + options.interfaceAddress;
      return false;
    }
    if (::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0) {
      error_ = "join " + options.group + ": " + std::strerror(errno);
      return false;
    }
  }
  // The pipe wakes the loop out of poll when Stop writes its byte.
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return false;
  }
  thread_ = std::thread([this] { Loop(); });
  return true;
}

// Writes one byte to wake the loop, joins the thread, then closes the socket, the pipe and every
// reply socket and sets the descriptors to -1; a second call finds nothing to join or close.
void SlpResponder::Stop() {
  if (thread_.joinable()) {
    const char c = 'x';
    (void)!::write(wake_[1], &c, 1);
    thread_.join();
  }
  for (int* fd : {&fd_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  for (auto& s : senders_) ::close(s.second);
  senders_.clear();
}

// Returns a copy taken under the lock, so the caller never shares the vector the loop appends to.
std::vector<Received> SlpResponder::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

// One bound socket per local address, created on first use and reused. Binding to the address
// makes replies leave with it as their source, so the asker sees each answer come from the server
// it asked about. Returns -1 for text that is not IPv4 or for a failed bind.
int SlpResponder::SocketFor(const std::string& address) {
  for (const auto& s : senders_)
    if (s.first == address) return s.second;
  // The port stays 0, so the kernel picks the source port.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  if (::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) return -1;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd);
    return -1;
  }
  senders_.emplace_back(address, fd);
  return fd;
}

void SlpResponder::Loop() {
  std::ofstream log;
  if (!options_.logPath.empty()) log.open(options_.logPath, std::ios::app);
  // 65535 bytes hold any UDP datagram over IPv4.
  std::string buffer(65535, '\0');
  while (true) {
    // Entry 0 is the request socket and entry 1 the wake pipe; any event on the pipe, even an
    // error, ends the loop before another datagram is read.
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents != 0) return;
    if ((p[0].revents & POLLIN) == 0) continue;
    sockaddr_in from{};
    iovec io{buffer.data(), buffer.size()};
    alignas(cmsghdr) char control[256];
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd_, &msg, 0);
    // A failed receive is skipped and the loop polls again.
    if (n < 0) continue;
    Received r;
    // The read time is only a fallback; it is replaced when the kernel attached a timestamp.
    r.monotonicMs = MonotonicMs();
    r.from = Dotted(from.sin_addr);
    // Walks the ancillary data: PKTINFO gives the destination address (the group for multicast),
    // TIMESTAMPNS the kernel's arrival time. memcpy avoids unaligned reads from the control
    // buffer.
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        in_pktinfo info;
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        r.to = Dotted(info.ipi_addr);
      } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
        timespec stamp;
        std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
        r.monotonicMs = ArrivalMs(stamp);
      }
    }
    r.parsed = slp::Parse(std::string_view(buffer.data(), static_cast<size_t>(n)), &r.message) ==
               slp::Error::None;
    // Recorded before it is answered: a caller that has its answer finds the request here.
    size_t index;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The index lets the answers be added to this same record after the lock is released.
      index = received_.size();
      received_.push_back(r);
    }
    // The handler runs outside the lock. An answer whose source socket cannot be had is dropped,
    // and an answer counts as answered only when sendto sent all its bytes.
    for (const Answer& a : handler_(r)) {
      const int out = SocketFor(a.fromAddress);
      if (out < 0) continue;
      if (::sendto(out, a.bytes.data(), a.bytes.size(), 0, reinterpret_cast<sockaddr*>(&from),
                   sizeof from) == static_cast<ssize_t>(a.bytes.size()))
        r.answered.emplace_back(a.fromAddress, MonotonicMs());
    }
    // Only the answers are copied into the stored record, through the saved index.
    if (!r.answered.empty()) {
      std::lock_guard<std::mutex> lock(mutex_);
      received_[index].answered = r.answered;
    }
    // Logged once answered, with the answers' times: a reader of the log that must know it
    // holds every request sent before a moment sends a datagram then and waits for its line.
    if (log.is_open()) log << LogLine(r) << std::endl;
  }
}

}  // namespace tavro::presence
