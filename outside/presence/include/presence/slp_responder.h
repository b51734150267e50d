// An SLP responder on one UDP port: it hears requests sent to the multicast group and to
// the host's addresses, logs each one, and sends what its handler answers from the
// address the handler names. The presence tool answers from the fixtures through it;
// tests script it to answer anything at all.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/slp_message.h"

namespace tavro::presence {

// One datagram heard.
struct Received {
  // When the datagram arrived (the kernel's time of it, not when the loop read it), on
  // CLOCK_MONOTONIC, the same clock in every process of the host.
  double monotonicMs = 0;
  std::string from;     // sender's dotted address
  std::string to;       // the address it was sent to (the group for multicast)
  bool parsed = false;  // false: not an SLP message this codec reads
  slp::Message message;
  // The answers sent back: the local address each came from, and the monotonic time once the
  // send had returned (by then the answer was in the sender's socket, on this host).
  std::vector<std::pair<std::string, double>> answered;
};

// One datagram to send back to the sender, from `fromAddress` (a local address).
struct Answer {
  std::string fromAddress;
  std::string bytes;
};

struct ResponderOptions {
  uint16_t port = 427;  // 0: any free port (see SlpResponder::port)
  std::string group = "239.255.255.253";
  // The interface (its address) on which the group is joined; empty: the system's choice.
  // No group is joined when `group` is empty.
  std::string interfaceAddress;
  // Receive log: one JSON line per datagram heard, written once it is answered (arrival in
  // monotonic ms, from, to, function, XID, multicast flag, PRList, service type or URL,
  // scopes, and the answers sent with their times); empty: none.
  std::string logPath;
};

class SlpResponder {
 public:
  // Answers for one request; called on the responder's thread.
  using Handler = std::function<std::vector<Answer>(const Received& request)>;

  SlpResponder() = default;
  ~SlpResponder() { Stop(); }
  SlpResponder(const SlpResponder&) = delete;
  SlpResponder& operator=(const SlpResponder&) = delete;

  // Binds the port on every address, joins the group and starts answering on a thread of
  // its own; false with error() when the port or the group cannot be had.
  bool Start(const ResponderOptions& options, Handler handler);
  // Stops the thread (idempotent).
  void Stop();

  uint16_t port() const { return port_; }
  const std::string& error() const { return error_; }
  // Every datagram heard so far (each recorded before its answers are sent).
  std::vector<Received> received() const;

 private:
  void Loop();
  int SocketFor(const std::string& address);

  ResponderOptions options_;
  Handler handler_;
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::string error_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Received> received_;
  std::vector<std::pair<std::string, int>> senders_;  // reply sockets by local address
};

// The bytes of a reply to `request` (its XID and language tag) with `body`; "" when the
// body does not fit its fields.
std::string ReplyBytes(const slp::Message& request, slp::Body body);

// The PRList of a service or attribute request ("" for other messages), and whether it
// names `address`.
std::string PrListOf(const slp::Message& request);
bool InPrList(const slp::Message& request, const std::string& address);

// The JSON line the receive log holds for `r`.
std::string LogLine(const Received& r);

// The monotonic clock in milliseconds (the receive log's time).
double MonotonicMs();

}  // namespace tavro::presence
