// The Bonjour browser on a scripted event source.
#include "bonjour_browser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace tavro::bidi;
using namespace tavro::bonjour;
using std::chrono::milliseconds;

// Keeps every outcome in arrival order, so a case can compare the exact sequence.
struct Recorder : BonjourBrowserDelegate {
  std::vector<std::string> outcomes;
  void browserResolveComplete(const std::string& address) override { outcomes.push_back(address); }
};

// iface tells apart two services with the same name, as in the two-services case.
Event Found(const std::string& name, bool more, int iface = 1) {
  Event e;
  e.kind = EventKind::kFound;
  e.service = {name, "_ipp._tcp", "local", iface, 0};
  e.moreComing = more;
  return e;
}

Event Resolved(std::vector<Address> addresses) {
  Event e;
  e.kind = EventKind::kResolved;
  e.addresses = std::move(addresses);
  return e;
}

// Pumps the backend's events into the browser until `outcomes` outcomes arrived or no
// event comes within the limit.
void Pump(FakeBackend& backend, BonjourBrowser& browser, Recorder& recorder, size_t outcomes,
          milliseconds limit = milliseconds(3000)) {
  Event e;
  // Stops as soon as the expected count is reached, or when the limit passes with no event, so a
  // failing case cannot hang.
  while (recorder.outcomes.size() < outcomes &&
         backend.NextEvent(limit, nullptr, &e) == WaitResult::kEvent)
    browser.HandleEvent(e);
}

// The event carries no service; the browser ignores it and reports INVALIDIP.
Event Failed() {
  Event e;
  e.kind = EventKind::kResolveFailed;
  return e;
}

// resolutions holds, per service name, the events the fake backend gives when that name is
// resolved; calls is the request log the backend is expected to end with.
struct Case {
  const char* label;
  std::vector<Event> batch;
  std::vector<std::pair<std::string, std::vector<Event>>> resolutions;
  const char* wanted;
  std::vector<std::string> outcomes;
  std::vector<std::string> calls;
};

TEST(BonjourBrowser, Outcomes) {
  const Address v4{true, "127.0.0.11"};
  const Address v6{false, "fe80::1"};
  // Every case ends with the search stopped, because examining the batch calls stop before any
  // resolution; in the case-only difference no resolve is requested and INVALIDIP comes straight
  // from the batch.
  Case cases[] = {
      {"batch in several callbacks, examined once after its last",
       {Found("A", true), Found("Office", true), Found("B", false)},
       {{"Office", {Resolved({v4})}}},
       "Office",
       {"127.0.0.11"},
       {"browse _ipp._tcp in ''", "stop", "resolve Office 2000ms"}},
      {"IPv6 first gives the empty text",
       {Found("Office", false)},
       {{"Office", {Resolved({v6, v4})}}},
       "Office",
       {""},
       {"browse _ipp._tcp in ''", "stop", "resolve Office 2000ms"}},
      {"a name differing only in case does not match",
       {Found("office", false)},
       {},
       "Office",
       {"INVALIDIP"},
       {"browse _ipp._tcp in ''", "stop"}},
      {"no address at all",
       {Found("Office", false)},
       {{"Office", {Resolved({})}}},
       "Office",
       {"INVALIDIP"},
       {"browse _ipp._tcp in ''", "stop", "resolve Office 2000ms"}},
      {"a one-character address is invalid",
       {Found("Office", false)},
       {{"Office", {Resolved({{true, "1"}})}}},
       "Office",
       {"INVALIDIP"},
       {"browse _ipp._tcp in ''", "stop", "resolve Office 2000ms"}},
      {"two services of the name are both resolved",
       {Found("Office", true, 1), Found("Office", false, 2)},
       {{"Office", {Resolved({v4})}}, {"Office", {Failed()}}},
       "Office",
       {"127.0.0.11", "INVALIDIP"},
       {"browse _ipp._tcp in ''", "stop", "resolve Office 2000ms", "resolve Office 2000ms"}},
  };
  // Each case gets its own backend and browser so logs and outcomes don't carry over.
  for (Case& c : cases) {
    FakeBackend backend;
    backend.ScriptBrowse(c.batch);
    for (auto& [name, events] : c.resolutions) backend.ScriptResolve(name, events);
    BonjourBrowser browser(backend, "", "_ipp._tcp", c.wanted, milliseconds(2000));
    Recorder recorder;
    browser.setDelegate(&recorder);
    browser.start();
    // Pump waits for as many outcomes as the case expects; two matching services need two.
    Pump(backend, browser, recorder, c.outcomes.size());
    EXPECT_EQ(recorder.outcomes, c.outcomes) << c.label;
    EXPECT_EQ(backend.calls(), c.calls) << c.label;
    EXPECT_FALSE(browser.isStarted()) << c.label;
  }
}

TEST(BonjourBrowser, ResolutionTimeOutGivesInvalidAddress) {
  FakeBackend backend;
  backend.ScriptBrowse({Found("Office", false)});
  // Nothing is scripted for resolving Office, and the test expects INVALIDIP no earlier than the
  // 150 ms deadline.
  BonjourBrowser browser(backend, "local.", "_ipp._tcp", "Office", milliseconds(150));
  Recorder recorder;
  browser.setDelegate(&recorder);
  const auto start = std::chrono::steady_clock::now();
  browser.start();
  Pump(backend, browser, recorder, 1);
  EXPECT_EQ(recorder.outcomes, std::vector<std::string>{"INVALIDIP"});
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(150));
  // The domain reaches Browse unchanged.
  EXPECT_EQ(backend.calls().front(), "browse _ipp._tcp in 'local.'");
}

TEST(BonjourBrowser, SearchThatCannotStart) {
  FakeBackend backend;
  backend.FailBrowse();
  BonjourBrowser browser(backend, "", "_ipp._tcp", "Office");
  Recorder recorder;
  browser.setDelegate(&recorder);
  // The outcome arrives inside start() itself, so no pumping is needed, and the search is left
  // stopped.
  browser.start();
  EXPECT_EQ(recorder.outcomes, std::vector<std::string>{"INVALIDIP"});
  EXPECT_FALSE(browser.isStarted());
}

TEST(BonjourBrowser, RemovalsAndLaterServicesAreNotSeen) {
  FakeBackend backend;
  Event removed = Found("Office", false);
  removed.kind = EventKind::kRemoved;
  backend.ScriptBrowse({Found("Office", true), removed, Found("Other", false)});
  backend.ScriptResolve("Office", {Resolved({{true, "127.0.0.11"}})});
  BonjourBrowser browser(backend, "", "_ipp._tcp", "Office");
  Recorder recorder;
  browser.setDelegate(&recorder);
  browser.start();
  Pump(backend, browser, recorder, 1);
  // The removal came before the batch was complete, while the service was still pending:
  // the batch holds it.
  EXPECT_EQ(recorder.outcomes, std::vector<std::string>{"127.0.0.11"});
  // A find after the batch was examined: batchExamined_ makes the browser ignore it, so the
  // resolve count stays one.
  backend.Push(Found("Office", false, 9));
  Event e;
  // The event is already queued, so a zero wait is enough.
  ASSERT_EQ(backend.NextEvent(milliseconds(0), nullptr, &e), WaitResult::kEvent);
  browser.HandleEvent(e);
  EXPECT_EQ(std::count(backend.calls().begin(), backend.calls().end(), "resolve Office 2000ms"), 1)
      << "a service announced after the first batch is not seen";
}

}  // namespace
