// The Bonjour browser of tavrobidi.
#include "bonjour_browser.h"

namespace tavro::bidi {

namespace {
// Reported whenever no usable address comes out: a search that fails, a batch with no matching
// name, a resolution that fails or gives no addresses, or an IPv4 text shorter than two
// characters.
constexpr const char* kInvalidAddress = "INVALIDIP";
}  // namespace

BonjourBrowser::BonjourBrowser(bonjour::Backend& backend, std::string domain, std::string type,
                               std::string nameToResolve, std::chrono::milliseconds resolveDeadline)
    : backend_(backend),
      domain_(std::move(domain)),
      type_(std::move(type)),
      bonourNameToResolve_(std::move(nameToResolve)),
      resolveDeadline_(resolveDeadline) {}

// A second start while searching is ignored; searching_ is set before Browse so that the failure
// path through netServiceBrowserDidNotSearch can stop it again.
void BonjourBrowser::start() {
  if (searching_) return;
  searching_ = true;
  if (!backend_.Browse(type_, domain_)) netServiceBrowserDidNotSearch();
}

// Clearing both pending sets drops any half-received batch, so nothing from it reaches
// servicesMutable_ later.
void BonjourBrowser::stop() {
  if (!searching_) return;
  backend_.StopBrowse();
  searching_ = false;
  pendingServicesToAdd_.clear();
  pendingServicesToRemove_.clear();
}

void BonjourBrowser::HandleEvent(const bonjour::Event& event) {
  switch (event.kind) {
    case bonjour::EventKind::kFound:
      netServiceBrowserDidFindService(event.service, event.moreComing);
      break;
    case bonjour::EventKind::kRemoved:
      netServiceBrowserDidRemoveService(event.service, event.moreComing);
      break;
    case bonjour::EventKind::kBrowseFailed:
      netServiceBrowserDidNotSearch();
      break;
    case bonjour::EventKind::kResolved:
      netServiceDidResolveAddress(event.service, event.addresses);
      break;
    case bonjour::EventKind::kResolveFailed:
      netServiceDidNotResolve(event.service);
      break;
  }
}

void BonjourBrowser::netServiceBrowserDidFindService(const bonjour::ServiceId& service,
                                                     bool moreComing) {
  // Only the first complete batch of the search is ever examined.
  if (!searching_ || batchExamined_) return;
  // Services gather in the pending set until a callback with moreComing false closes the batch;
  // for example A (more), Office (more), B (last) are merged all three at once.
  pendingServicesToAdd_.insert(service);
  if (moreComing) return;
  servicesMutable_.insert(pendingServicesToAdd_.begin(), pendingServicesToAdd_.end());
  pendingServicesToAdd_.clear();
  // stop() runs only after the merge because it clears pendingServicesToAdd_; batchExamined_ then
  // keeps every later found event out, since start() never resets it.
  stop();
  batchExamined_ = true;
  bool matched = false;
  for (const bonjour::ServiceId& found : servicesMutable_) {
    if (found.name != bonourNameToResolve_) continue;  // exact, case-sensitive
    matched = true;
    // Every service with the wanted name is resolved, so two matches on different interfaces give
    // two outcomes; a Resolve that cannot start reports INVALIDIP at once for that service.
    if (!backend_.Resolve(found, resolveDeadline_)) netServiceDidNotResolve(found);
  }
  // One INVALIDIP stands for the whole batch when no name matches.
  if (!matched) Report(kInvalidAddress);
}

void BonjourBrowser::netServiceBrowserDidRemoveService(const bonjour::ServiceId& service,
                                                       bool moreComing) {
  // Removals are batched like additions but applied only to services already merged, so a removal
  // arriving while its service is still pending leaves that service in the next merge.
  pendingServicesToRemove_.insert(service);
  if (moreComing) return;
  for (const bonjour::ServiceId& gone : pendingServicesToRemove_) servicesMutable_.erase(gone);
  pendingServicesToRemove_.clear();
}

void BonjourBrowser::netServiceBrowserDidNotSearch() {
  stop();
  Report(kInvalidAddress);
}

void BonjourBrowser::netServiceDidResolveAddress(const bonjour::ServiceId&,
                                                 const std::vector<bonjour::Address>& addresses) {
  if (addresses.empty()) {
    Report(kInvalidAddress);
    return;
  }
  const bonjour::Address& first = addresses.front();
  // Only the first address decides: IPv6 followed by IPv4 still gives "".
  if (!first.ipv4) {
    Report("");
    return;
  }
  // The text is cut to 63 characters; anything shorter than two, such as "1", counts as invalid.
  std::string text = first.text.substr(0, 63);
  Report(text.size() < 2 ? kInvalidAddress : text);
}

void BonjourBrowser::netServiceDidNotResolve(const bonjour::ServiceId&) { Report(kInvalidAddress); }

void BonjourBrowser::Report(const std::string& address) {
  // With no delegate the outcome is dropped.
  if (delegate_ != nullptr) delegate_->browserResolveComplete(address);
}

}  // namespace tavro::bidi
