// Bonjour service browsing and resolving: the stand-in of the system's network-service
// browser, as events from one source that a single thread pumps (avahi-client, or a
// scripted fake in tests).
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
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
// reason in *error, when the daemon cannot be reached.
std::unique_ptr<Backend> MakeAvahiBackend(std::string* error);

// Scripted backend for tests: Browse queues the events given with ScriptBrowse, Resolve
// those given for the service's name with ScriptResolve, or a kResolveFailed once the
// deadline has passed when none are given. Every call is recorded.
class FakeBackend : public Backend {
 public:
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

}  // namespace tavro::bonjour
