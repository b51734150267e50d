// BonjourBrowser: turns a Bonjour service name into a numeric IPv4 address for tavrobidi.
// It searches one service type in one domain, takes the services of the first complete
// batch, stops searching, resolves those whose name is the wanted one and reports each
// outcome to its delegate: an address, "INVALIDIP", or "" when the first address a
// resolution gives is not IPv4.
#pragma once

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "platform/bonjour.h"

namespace tavro::bidi {

class BonjourBrowserDelegate {
 public:
  virtual ~BonjourBrowserDelegate() = default;
  virtual void browserResolveComplete(const std::string& address) = 0;
};

class BonjourBrowser {
 public:
  // The type must not be empty; an empty domain searches the default domains.
  BonjourBrowser(bonjour::Backend& backend, std::string domain, std::string type,
                 std::string nameToResolve,
                 std::chrono::milliseconds resolveDeadline = std::chrono::milliseconds(2000));
  BonjourBrowser(const BonjourBrowser&) = delete;
  BonjourBrowser& operator=(const BonjourBrowser&) = delete;

  void setDelegate(BonjourBrowserDelegate* delegate) { delegate_ = delegate; }
  BonjourBrowserDelegate* delegate() const { return delegate_; }

  // Starts searching (must not be searching); a search that cannot start reports
  // "INVALIDIP" at once.
  void start();
  // Ends the search when one runs.
  void stop();
  bool isStarted() const { return searching_; }

  // Hands one event of the backend to the callback it belongs to.
  void HandleEvent(const bonjour::Event& event);

  // The platform's callbacks.
  void netServiceBrowserDidFindService(const bonjour::ServiceId& service, bool moreComing);
  void netServiceBrowserDidRemoveService(const bonjour::ServiceId& service, bool moreComing);
  void netServiceBrowserDidNotSearch();
  void netServiceDidResolveAddress(const bonjour::ServiceId& service,
                                   const std::vector<bonjour::Address>& addresses);
  void netServiceDidNotResolve(const bonjour::ServiceId& service);

 private:
  void Report(const std::string& address);

  bonjour::Backend& backend_;
  std::string domain_;
  std::string type_;
  BonjourBrowserDelegate* delegate_ = nullptr;
  std::string bonourNameToResolve_;
  std::chrono::milliseconds resolveDeadline_;
  std::set<bonjour::ServiceId> servicesMutable_;
  bool searching_ = false;
  bool batchExamined_ = false;
  std::set<bonjour::ServiceId> pendingServicesToAdd_;
  std::set<bonjour::ServiceId> pendingServicesToRemove_;
};

}  // namespace tavro::bidi
