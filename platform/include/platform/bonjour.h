// Bonjour service browsing and resolving: the stand-in of the system's network-service
// browser, as events from one source that a single thread pumps (avahi-client, or a
// scripted fake in tests), and on top of it the blocking search of the service-browsing
// interface (callbacks on the searching thread, stopped from any thread).
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace tavro::bonjour {

// One service instance as the browser reports it; interface and protocol tell apart the
// same name seen on several links.
struct ServiceId {
  std::string name;
  std::string type;
  std::string domain;
  int interfaceIndex = -1;
  int protocol = -1;
  bool operator<(const ServiceId& o) const {
    return std::tie(name, type, domain, interfaceIndex, protocol) <
           std::tie(o.name, o.type, o.domain, o.interfaceIndex, o.protocol);
  }
  bool operator==(const ServiceId& o) const {
    return std::tie(name, type, domain, interfaceIndex, protocol) ==
           std::tie(o.name, o.type, o.domain, o.interfaceIndex, o.protocol);
  }
};

struct Address {
  bool ipv4 = true;
  std::string text;  // numeric form
};

enum class EventKind {
  kFound,          // a service joined the search's results; moreComing tells whether its
                   // batch goes on
  kRemoved,        // a service left them
  kBrowseFailed,   // the search could not start or broke off
  kResolved,       // a resolution gave addresses, in the order the resolver gave them
  kResolveFailed,  // a resolution failed or passed its deadline
};

struct Event {
  EventKind kind = EventKind::kBrowseFailed;
  ServiceId service;
  bool moreComing = false;
  std::vector<Address> addresses;
  // kResolved: the service's TXT record as it travels in DNS (each string behind its
  // length byte), unchanged.
  std::string txt;
};

// A wake-up a signal handler can trigger: a pipe whose reading end the event loop watches.
// Signal() only writes one byte (async-signal-safe); a full pipe already means "woken".
class WakeUp {
 public:
  WakeUp();
  ~WakeUp();
  WakeUp(const WakeUp&) = delete;
  WakeUp& operator=(const WakeUp&) = delete;

  bool valid() const { return readFd_ >= 0; }
  int fd() const { return readFd_; }
  void Signal() const noexcept;
  // Reads every pending byte; true when there was at least one.
  bool Drain() const;

 private:
  int readFd_ = -1;
  int writeFd_ = -1;
};

// Installs one handler for SIGINT, SIGHUP and SIGTERM that only stores the signal's number
// in `signalled` and signals `wake`; the program's waits then see the wake-up and end it.
void WakeOnTerminationSignals(std::atomic<int>* signalled, const WakeUp* wake);

enum class WaitResult { kEvent, kTimeout, kWoken, kError };

class Backend {
 public:
  virtual ~Backend() = default;
  // Starts searching for services of `type` in `domain` (empty: the default domains).
  // False when the search cannot start.
  virtual bool Browse(const std::string& type, const std::string& domain) = 0;
  virtual void StopBrowse() = 0;
  // Starts resolving one found service; when no answer has come after `deadline`, the
  // resolution ends with kResolveFailed.
  virtual bool Resolve(const ServiceId& service, std::chrono::milliseconds deadline) = 0;
  // The next event, waiting at most `timeout` (negative: without limit). kWoken as soon as
  // `wake` (which may be null) has been signalled; its bytes are left for the caller.
  virtual WaitResult NextEvent(std::chrono::milliseconds timeout, const WakeUp* wake,
                               Event* event) = 0;
};

// The avahi-client backend: talks to the running avahi-daemon over D-Bus. Null, with the
// reason in *error, when the daemon cannot be reached. The daemon's first complete answer
// ("all for now") is one batch; a service found after it is a batch of its own. A
// resolution answers the first address the daemon gives and the raw TXT record.
std::unique_ptr<Backend> MakeAvahiBackend(std::string* error);

// Scripted backend for tests: Browse queues the events given with ScriptBrowse, Resolve
// those given for the service's name with ScriptResolve, or a kResolveFailed once the
// deadline has passed when none are given. Every call is recorded.
class FakeBackend : public Backend {
 public:
  // Events to script it with.
  static Event Found(ServiceId service, bool moreComing);
  static Event Removed(ServiceId service, bool moreComing);
  static Event Resolved(std::vector<Address> addresses, std::string txt = {});

  void ScriptBrowse(std::vector<Event> events) { browseEvents_ = std::move(events); }
  void FailBrowse() { browseFails_ = true; }
  void ScriptResolve(const std::string& name, std::vector<Event> events) {
    resolveEvents_[name].push_back(std::move(events));
  }
  // Events that arrive later, independent of any call.
  void Push(Event event) { pending_.push_back(std::move(event)); }

  bool Browse(const std::string& type, const std::string& domain) override;
  void StopBrowse() override;
  bool Resolve(const ServiceId& service, std::chrono::milliseconds deadline) override;
  WaitResult NextEvent(std::chrono::milliseconds timeout, const WakeUp* wake,
                       Event* event) override;

  const std::vector<std::string>& calls() const { return calls_; }
  bool browsing() const { return browsing_; }

 private:
  struct Deadline {
    std::chrono::steady_clock::time_point at;
    ServiceId service;
  };
  std::vector<Event> browseEvents_;
  bool browseFails_ = false;
  bool browsing_ = false;
  std::map<std::string, std::deque<std::vector<Event>>> resolveEvents_;
  std::deque<Event> pending_;
  std::vector<Deadline> deadlines_;
  std::vector<std::string> calls_;
};

// The first IPv4 address of a resolution, in dotted form; none when it gave only IPv6.
std::optional<std::string> FirstIpv4(const std::vector<Address>& addresses);

// Flag bits of a browse callback, as the system's service browser passes them.
inline constexpr unsigned kFlagMoreComing = 1;  // more announcements of this burst follow
inline constexpr unsigned kFlagRemove = 8;      // the service went away
// The error code of a callback whose search broke off (the system's "unknown" code).
inline constexpr int kErrorSearchFailed = -72000;

// What one resolution answered.
struct Resolution {
  std::vector<Address> addresses;
  std::string txt;  // raw TXT record bytes
};

// One search of the service-browsing interface. Search() blocks its thread and runs the
// callback there for every announcement and removal until Stop(); announcements that
// the backend delivers as a burst carry kFlagMoreComing on all but the last one. Stop()
// may come from any thread (an atomic flag and a wake-up of the blocked wait) or from the
// callback itself. The backend is used only by the searching thread.
class BlockingBrowser {
 public:
  // `service` is null when `error` is not zero (the search broke off).
  using Callback = std::function<void(unsigned flags, const ServiceId* service, int error)>;

  BlockingBrowser(Backend& backend, Callback callback);
  BlockingBrowser(const BlockingBrowser&) = delete;
  BlockingBrowser& operator=(const BlockingBrowser&) = delete;

  // Searches for `type` in `domain` (empty: the default domains) and returns once the
  // search has been stopped, or when the event source fails. False at once when the
  // search cannot start. A Stop() that came before Search() ends it as soon as it began.
  bool Search(const std::string& type, const std::string& domain);
  void Stop() noexcept;
  bool stopRequested() const { return stop_.load(); }

  // Resolves `service` on the searching thread (from inside the callback), waiting at most
  // `deadline`. Announcements that arrive meanwhile are handed to the callback after the
  // current one. False when the resolution failed, passed its deadline or the search was
  // stopped meanwhile.
  bool Resolve(const ServiceId& service, std::chrono::milliseconds deadline, Resolution* out);

 private:
  void Deliver(const Event& event);

  Backend& backend_;
  Callback callback_;
  WakeUp wake_;
  std::atomic<bool> stop_{false};
  // Announcements and removals that came while a resolution waited.
  std::deque<Event> deferred_;
};

}  // namespace tavro::bonjour
