// Bonjour events: the wake-up pipe, the scripted fake and the avahi-client backend.
#include "platform/bonjour.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <thread>

namespace tavro::bonjour {

// Makes the wake-up pipe with both ends non-blocking, so that Signal never blocks when the pipe is
// full and Drain stops once it is empty; if pipe2 fails, it returns without storing either
// descriptor.
WakeUp::WakeUp() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  readFd_ = fds[0];
  writeFd_ = fds[1];
}

WakeUp::~WakeUp() {
  if (readFd_ >= 0) ::close(readFd_);
  if (writeFd_ >= 0) ::close(writeFd_);
}

// Safe to call from a signal handler: it only writes one byte and puts errno back, so the
// interrupted code never sees an errno it did not set. A failed write is ignored because a full
// pipe already reads as woken.
void WakeUp::Signal() const noexcept {
  if (writeFd_ < 0) return;
  const int saved = errno;
  const char byte = 1;
  ssize_t ignored = ::write(writeFd_, &byte, 1);
  (void)ignored;
  errno = saved;
}

// Empties the pipe by reading until read returns zero or an error (EAGAIN once empty, since the
// end is non-blocking). The return value tells whether any byte was waiting.
bool WakeUp::Drain() const {
  bool any = false;
  char buffer[64];
  ssize_t n;
  while ((n = ::read(readFd_, buffer, sizeof buffer)) > 0) any = true;
  return any;
}

namespace {

// Shared with the signal handler and set only by WakeOnTerminationSignals; both objects must
// outlive the installed handler.
std::atomic<int>* gSignalled = nullptr;
const WakeUp* gSignalWake = nullptr;

// Records which signal came, then writes to the pipe so that a poll waiting on its read end
// returns.
void OnTerminationSignal(int signal) {
  if (gSignalled != nullptr) gSignalled->store(signal);
  if (gSignalWake != nullptr) gSignalWake->Signal();
}

}  // namespace

// The sigaction is zero-initialised, so its flags lack SA_RESTART: a blocking call interrupted by
// one of these three signals fails with EINTR instead of resuming.
void WakeOnTerminationSignals(std::atomic<int>* signalled, const WakeUp* wake) {
  gSignalled = signalled;
  gSignalWake = wake;
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGHUP, SIGTERM}) ::sigaction(s, &action, nullptr);
}

namespace {

// Polls with a zero timeout and reads nothing, so the woken state lasts until someone calls Drain.
bool IsWoken(const WakeUp* wake) {
  if (wake == nullptr || !wake->valid()) return false;
  struct pollfd p {
    wake->fd(), POLLIN, 0
  };
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

// Waits for the wake-up alone, at most `ms` (negative: without limit); true when woken.
bool SleepUnlessWoken(int ms, const WakeUp* wake) {
  // Without a usable wake-up it can only sleep out a positive `ms` and never reports a wake-up.
  if (wake == nullptr || !wake->valid()) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return false;
  }
  struct pollfd p {
    wake->fd(), POLLIN, 0
  };
  return ::poll(&p, 1, ms) > 0 && (p.revents & POLLIN);
}

}  // namespace

// --- the scripted fake ---

Event FakeBackend::Found(ServiceId service, bool moreComing) {
  Event e;
  e.kind = EventKind::kFound;
  e.service = std::move(service);
  e.moreComing = moreComing;
  return e;
}

// Built from Found so that both events carry the service and moreComing the same way.
Event FakeBackend::Removed(ServiceId service, bool moreComing) {
  Event e = Found(std::move(service), moreComing);
  e.kind = EventKind::kRemoved;
  return e;
}

Event FakeBackend::Resolved(std::vector<Address> addresses, std::string txt) {
  Event e;
  e.kind = EventKind::kResolved;
  e.addresses = std::move(addresses);
  e.txt = std::move(txt);
  return e;
}

// Queues a fresh copy of the scripted browse events on every successful call, so a second Browse
// replays them all. A scripted failure is still recorded in calls_.
bool FakeBackend::Browse(const std::string& type, const std::string& domain) {
  calls_.push_back("browse " + type + " in '" + domain + "'");
  if (browseFails_) return false;
  browsing_ = true;
  for (Event& e : browseEvents_) pending_.push_back(e);
  return true;
}

// Drops only queued Found and Removed events; resolution answers and failures stay queued.
void FakeBackend::StopBrowse() {
  calls_.push_back("stop");
  browsing_ = false;
  // Results of a stopped search never arrive.
  pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                [](const Event& e) {
                                  return e.kind == EventKind::kFound ||
                                         e.kind == EventKind::kRemoved;
                                }),
                 pending_.end());
}

// Each call takes the front list of scripted answers for the service name and stamps every event
// with the asked-for service. With nothing scripted, it records a deadline instead, and NextEvent
// turns that deadline into kResolveFailed once it passes.
bool FakeBackend::Resolve(const ServiceId& service, std::chrono::milliseconds deadline) {
  calls_.push_back("resolve " + service.name + " " + std::to_string(deadline.count()) + "ms");
  auto it = resolveEvents_.find(service.name);
  if (it != resolveEvents_.end() && !it->second.empty()) {
    for (Event e : it->second.front()) {
      e.service = service;
      pending_.push_back(std::move(e));
    }
    it->second.pop_front();
  } else {
    deadlines_.push_back({std::chrono::steady_clock::now() + deadline, service});
  }
  return true;
}

// Checks in this order: the wake-up, then queued events, then the earliest resolve deadline, and
// otherwise a plain wait for `timeout`.
WaitResult FakeBackend::NextEvent(std::chrono::milliseconds timeout, const WakeUp* wake,
                                  Event* event) {
  if (IsWoken(wake)) return WaitResult::kWoken;
  if (!pending_.empty()) {
    *event = std::move(pending_.front());
    pending_.pop_front();
    return WaitResult::kEvent;
  }
  if (!deadlines_.empty()) {
    auto first = std::min_element(deadlines_.begin(), deadlines_.end(),
                                  [](const Deadline& a, const Deadline& b) { return a.at < b.at; });
    // Rounds up, so a deadline 0.4 ms away waits 1 ms rather than 0.
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(first->at - std::chrono::steady_clock::now());
    // A deadline beyond a finite timeout only costs the timeout. For example, with timeout 100 ms
    // and a deadline 250 ms away, it sleeps 100 ms, returns kTimeout and keeps the deadline.
    if (timeout.count() >= 0 && wait > timeout) {
      return SleepUnlessWoken(static_cast<int>(timeout.count()), wake) ? WaitResult::kWoken
                                                                       : WaitResult::kTimeout;
    }
    // A negative timeout always takes this path. A deadline already past gives a wait of 0, so the
    // failure is reported at once.
    if (SleepUnlessWoken(static_cast<int>(std::max<int64_t>(wait.count(), 0)), wake))
      return WaitResult::kWoken;
    event->kind = EventKind::kResolveFailed;
    event->service = first->service;
    event->addresses.clear();
    deadlines_.erase(first);
    return WaitResult::kEvent;
  }
  return SleepUnlessWoken(static_cast<int>(timeout.count()), wake) ? WaitResult::kWoken
                                                                   : WaitResult::kTimeout;
}

// --- the blocking search ---

std::optional<std::string> FirstIpv4(const std::vector<Address>& addresses) {
  // Keeps the order of `addresses`: the first entry flagged ipv4 wins.
  for (const Address& a : addresses) {
    if (a.ipv4) return a.text;
  }
  return std::nullopt;
}

BlockingBrowser::BlockingBrowser(Backend& backend, Callback callback)
    : backend_(backend), callback_(std::move(callback)) {}

// The flag is stored before the signal, so the loop that the signal wakes finds it set.
void BlockingBrowser::Stop() noexcept {
  stop_.store(true);
  wake_.Signal();
}

// The service pointer handed to the callback points into `event`, so it is valid only during the
// call.
void BlockingBrowser::Deliver(const Event& event) {
  switch (event.kind) {
    case EventKind::kFound:
      callback_(event.moreComing ? kFlagMoreComing : 0u, &event.service, 0);
      break;
    case EventKind::kRemoved:
      callback_(kFlagRemove | (event.moreComing ? kFlagMoreComing : 0u), &event.service, 0);
      break;
    case EventKind::kBrowseFailed:
      callback_(0, nullptr, kErrorSearchFailed);
      break;
    case EventKind::kResolved:
    case EventKind::kResolveFailed:
      // The answer to a resolution that was given up: nobody waits for it any more.
      break;
  }
}

// Blocks until Stop or a backend error. Events that Resolve set aside go out first, in order,
// before any new wait. It returns false only when the browse cannot start.
bool BlockingBrowser::Search(const std::string& type, const std::string& domain) {
  // Clears whatever an earlier search left behind.
  deferred_.clear();
  if (!backend_.Browse(type, domain)) return false;
  while (!stop_.load()) {
    if (!deferred_.empty()) {
      Event event = std::move(deferred_.front());
      deferred_.pop_front();
      Deliver(event);
      continue;
    }
    Event event;
    const WaitResult r = backend_.NextEvent(std::chrono::milliseconds(-1), &wake_, &event);
    if (r == WaitResult::kEvent) {
      Deliver(event);
    } else if (r == WaitResult::kWoken) {
      // Drained so that the next NextEvent does not report the same wake-up at once; the loop
      // condition then checks stop_.
      wake_.Drain();
    } else if (r == WaitResult::kError) {
      // The event source is broken (the daemon went away): nothing more can arrive.
      break;
    }
  }
  // Stops the backend's browse before clearing deferred_, so that no result of this search reaches
  // a later one.
  backend_.StopBrowse();
  deferred_.clear();
  return true;
}

// Browse events that arrive while it waits are set aside in deferred_ for Search to deliver later.
// It returns false when stopped, when the backend refuses, on kResolveFailed, on a timeout or
// error, or once the extra second is used up.
bool BlockingBrowser::Resolve(const ServiceId& service, std::chrono::milliseconds deadline,
                              Resolution* out) {
  if (stop_.load() || !backend_.Resolve(service, deadline)) return false;
  // The backend ends the resolution at its deadline; this bound only guards against a
  // backend that never answers.
  const auto giveUp = std::chrono::steady_clock::now() + deadline + std::chrono::seconds(1);
  while (!stop_.load()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        giveUp - std::chrono::steady_clock::now());
    // Truncated to whole milliseconds, so less than 1 ms left counts as none.
    if (left.count() <= 0) return false;
    Event event;
    const WaitResult r = backend_.NextEvent(left, &wake_, &event);
    if (r == WaitResult::kWoken) {
      wake_.Drain();
      continue;
    }
    if (r != WaitResult::kEvent) return false;
    if (event.kind == EventKind::kFound || event.kind == EventKind::kRemoved ||
        event.kind == EventKind::kBrowseFailed) {
      deferred_.push_back(std::move(event));
      continue;
    }
    // This also skips a kResolveFailed meant for another service.
    if (!(event.service == service)) continue;  // a late answer to an earlier resolution
    if (event.kind == EventKind::kResolveFailed) return false;
    // With a null `out`, only success or failure is reported.
    if (out != nullptr) {
      out->addresses = std::move(event.addresses);
      out->txt = std::move(event.txt);
    }
    return true;
  }
  return false;
}

// --- avahi-client ---

namespace {

// Single-threaded: avahi runs every callback inside avahi_simple_poll_iterate, which only
// NextEvent calls. The callbacks append to events_, and NextEvent hands those events out one at a
// time.
class AvahiBackend : public Backend {
 public:
  // Frees the browser and the resolvers before the client they were made from, and the client
  // before the event loop it runs on.
  ~AvahiBackend() override {
    StopBrowse();
    for (auto& r : resolvers_) avahi_service_resolver_free(r.resolver);
    if (client_) avahi_client_free(client_);
    if (poll_) avahi_simple_poll_free(poll_);
  }

  // The poll function is installed before the client exists, so every poll the loop makes from
  // then on also watches the wake-up. On failure, the destructor later frees whatever was made.
  bool Open(std::string* error) {
    poll_ = avahi_simple_poll_new();
    if (poll_ == nullptr) {
      if (error) *error = "cannot make an avahi event loop";
      return false;
    }
    avahi_simple_poll_set_func(poll_, &AvahiBackend::PollWithWakeUp, this);
    int code = 0;
    client_ = avahi_client_new(avahi_simple_poll_get(poll_), static_cast<AvahiClientFlags>(0),
                               &AvahiBackend::ClientChanged, this, &code);
    if (client_ == nullptr) {
      if (error) *error = std::string("avahi-daemon not reachable: ") + avahi_strerror(code);
      return false;
    }
    return true;
  }

  // A new browse replaces any earlier one, together with its batch state and its queued results.
  bool Browse(const std::string& type, const std::string& domain) override {
    StopBrowse();
    // The system writes types as absolute names ("_printer._tcp."); avahi wants them
    // without the final dot.
    std::string avahiType = type;
    // For example, "_printer._tcp." becomes "_printer._tcp".
    if (!avahiType.empty() && avahiType.back() == '.') avahiType.pop_back();
    browser_ = avahi_service_browser_new(
        client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, avahiType.c_str(),
        domain.empty() ? nullptr : domain.c_str(), static_cast<AvahiLookupFlags>(0),
        &AvahiBackend::BrowserEvent, this);
    return browser_ != nullptr;
  }

  // Also drops queued Found and Removed events, so a new browse never sees old results. Resolution
  // answers and failures stay queued.
  void StopBrowse() override {
    if (browser_ != nullptr) avahi_service_browser_free(browser_);
    browser_ = nullptr;
    batch_.clear();
    allForNowSeen_ = false;
    events_.erase(std::remove_if(events_.begin(), events_.end(),
                                 [](const Event& e) {
                                   return e.kind == EventKind::kFound ||
                                          e.kind == EventKind::kRemoved;
                                 }),
                  events_.end());
  }

  // Each resolution gets its own resolver, which stays alive until ResolverEvent, ExpireResolvers
  // or the destructor frees it.
  bool Resolve(const ServiceId& service, std::chrono::milliseconds deadline) override {
    AvahiServiceResolver* resolver = avahi_service_resolver_new(
        client_, service.interfaceIndex, service.protocol, service.name.c_str(),
        service.type.c_str(), service.domain.empty() ? nullptr : service.domain.c_str(),
        AVAHI_PROTO_UNSPEC, static_cast<AvahiLookupFlags>(0), &AvahiBackend::ResolverEvent, this);
    if (resolver == nullptr) return false;
    resolvers_.push_back({resolver, service, std::chrono::steady_clock::now() + deadline});
    return true;
  }

  // Stores `wake` for PollWithWakeUp, then loops: it expires overdue resolvers first, so their
  // failures queue before any check for events.
  WaitResult NextEvent(std::chrono::milliseconds timeout, const WakeUp* wake,
                       Event* event) override {
    const auto start = std::chrono::steady_clock::now();
    wake_ = wake;
    for (;;) {
      ExpireResolvers();
      if (!events_.empty()) {
        *event = std::move(events_.front());
        events_.pop_front();
        return WaitResult::kEvent;
      }
      if (IsWoken(wake)) return WaitResult::kWoken;
      // The poll slice is whatever is left of a finite timeout, shortened to 1 ms past the nearest
      // resolver deadline so that the next pass can expire that resolver. For example, with 300 ms
      // left and a resolver due in 40 ms, the slice is 41.
      int slice = -1;
      const auto now = std::chrono::steady_clock::now();
      if (timeout.count() >= 0) {
        const auto left =
            timeout - std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
        if (left.count() <= 0) return WaitResult::kTimeout;
        slice = static_cast<int>(left.count());
      }
      for (const PendingResolve& r : resolvers_) {
        const auto until =
            std::max<int64_t>(
                0,
                std::chrono::duration_cast<std::chrono::milliseconds>(r.deadline - now).count()) +
            1;
        if (slice < 0 || until < slice) slice = static_cast<int>(until);
      }
      // Reset before each iteration and set by PollWithWakeUp. If an event also arrived, the next
      // pass returns the event first.
      woken_ = false;
      // Any nonzero result from the iteration is taken to mean the event source is broken.
      if (avahi_simple_poll_iterate(poll_, slice) != 0) return WaitResult::kError;
      if (woken_ && events_.empty()) return WaitResult::kWoken;
    }
  }

 private:
  struct PendingResolve {
    AvahiServiceResolver* resolver;
    ServiceId service;
    std::chrono::steady_clock::time_point deadline;
  };

  // Turns each resolver at or past its deadline into a kResolveFailed event and frees it, so
  // ResolverEvent can no longer find it.
  void ExpireResolvers() {
    const auto now = std::chrono::steady_clock::now();
    for (auto it = resolvers_.begin(); it != resolvers_.end();) {
      if (it->deadline <= now) {
        Event e;
        e.kind = EventKind::kResolveFailed;
        e.service = it->service;
        events_.push_back(e);
        avahi_service_resolver_free(it->resolver);
        it = resolvers_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // avahi's poll with the wake-up's descriptor watched as well.
  static int PollWithWakeUp(struct pollfd* fds, unsigned int count, int timeout, void* self) {
    auto* backend = static_cast<AvahiBackend*>(self);
    std::vector<struct pollfd> all(fds, fds + count);
    const bool watchWake = backend->wake_ != nullptr && backend->wake_->valid();
    if (watchWake) all.push_back({backend->wake_->fd(), POLLIN, 0});
    int n = ::poll(all.data(), all.size(), timeout);
    if (n < 0) return errno == EINTR ? 0 : n;
    if (watchWake && (all.back().revents & POLLIN)) {
      backend->woken_ = true;
      --n;
    }
    std::copy(all.begin(), all.begin() + count, fds);
    return n;
  }

  // Only a client failure during a browse becomes an event; every other state is ignored.
  static void ClientChanged(AvahiClient* client, AvahiClientState state, void* self) {
    auto* backend = static_cast<AvahiBackend*>(self);
    if (state == AVAHI_CLIENT_FAILURE && backend->browser_ != nullptr) {
      Event e;
      e.kind = EventKind::kBrowseFailed;
      backend->events_.push_back(e);
    }
    (void)client;
  }

  static void BrowserEvent(AvahiServiceBrowser*, AvahiIfIndex iface, AvahiProtocol protocol,
                           AvahiBrowserEvent kind, const char* name, const char* type,
                           const char* domain, AvahiLookupResultFlags, void* self) {
    auto* backend = static_cast<AvahiBackend*>(self);
    Event e;
    if (name) e.service.name = name;
    if (type) e.service.type = type;
    if (domain) e.service.domain = domain;
    e.service.interfaceIndex = iface;
    e.service.protocol = protocol;
    switch (kind) {
      case AVAHI_BROWSER_NEW:
        if (backend->allForNowSeen_) {
          // After the first complete answer every newcomer is a burst of its own.
          e.kind = EventKind::kFound;
          backend->events_.push_back(e);
          break;
        }
        // Held until the daemon says its answer is complete, so that the batch's last
        // service can be marked as such.
        backend->batch_.push_back(e);
        break;
      case AVAHI_BROWSER_REMOVE:
        e.kind = EventKind::kRemoved;
        backend->events_.push_back(e);
        break;
      // Marks the end of a burst. For example, three held services go out with moreComing set to
      // true, true and false. An empty batch emits nothing but still sets the flag.
      case AVAHI_BROWSER_ALL_FOR_NOW:
        for (size_t i = 0; i < backend->batch_.size(); ++i) {
          Event found = backend->batch_[i];
          found.kind = EventKind::kFound;
          found.moreComing = i + 1 < backend->batch_.size();
          backend->events_.push_back(found);
        }
        backend->batch_.clear();
        backend->allForNowSeen_ = true;
        break;
      case AVAHI_BROWSER_FAILURE:
        e.kind = EventKind::kBrowseFailed;
        backend->events_.push_back(e);
        break;
      case AVAHI_BROWSER_CACHE_EXHAUSTED:
        break;
    }
  }

  // Looks up the pending resolution by its resolver and ignores resolvers it does not know. The
  // first answer ends the resolution and frees the resolver, so each resolution yields one event
  // with at most one address; a found answer with no address counts as a failure.
  static void ResolverEvent(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol,
                            AvahiResolverEvent kind, const char*, const char*, const char*,
                            const char*, const AvahiAddress* address, uint16_t,
                            AvahiStringList* txt, AvahiLookupResultFlags, void* self) {
    auto* backend = static_cast<AvahiBackend*>(self);
    auto it = std::find_if(backend->resolvers_.begin(), backend->resolvers_.end(),
                           [resolver](const PendingResolve& r) { return r.resolver == resolver; });
    if (it == backend->resolvers_.end()) return;
    Event e;
    e.service = it->service;
    if (kind == AVAHI_RESOLVER_FOUND && address != nullptr) {
      e.kind = EventKind::kResolved;
      char text[AVAHI_ADDRESS_STR_MAX];
      avahi_address_snprint(text, sizeof text, address);
      e.addresses.push_back({address->proto == AVAHI_PROTO_INET, text});
      e.txt = SerializedTxt(txt);
    } else {
      e.kind = EventKind::kResolveFailed;
    }
    backend->events_.push_back(e);
    avahi_service_resolver_free(resolver);
    backend->resolvers_.erase(it);
  }

  // The record's strings in their DNS form, each behind its length byte.
  static std::string SerializedTxt(AvahiStringList* txt) {
    size_t size = 1;
    for (AvahiStringList* l = txt; l != nullptr; l = avahi_string_list_get_next(l))
      size += std::min<size_t>(avahi_string_list_get_size(l), 255) + 1;
    std::string bytes(size, '\0');
    bytes.resize(avahi_string_list_serialize(txt, bytes.data(), bytes.size()));
    return bytes;
  }

  AvahiSimplePoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
  AvahiServiceBrowser* browser_ = nullptr;
  std::vector<PendingResolve> resolvers_;
  // Found events held until ALL_FOR_NOW; after that, allForNowSeen_ lets newcomers go straight to
  // events_.
  std::vector<Event> batch_;
  bool allForNowSeen_ = false;
  std::deque<Event> events_;
  const WakeUp* wake_ = nullptr;
  bool woken_ = false;
};

}  // namespace

// On a failed Open it returns null with `error` filled in, and the partly opened backend is freed
// here.
std::unique_ptr<Backend> MakeAvahiBackend(std::string* error) {
  auto backend = std::make_unique<AvahiBackend>();
  if (!backend->Open(error)) return nullptr;
  return backend;
}

}  // namespace tavro::bonjour
