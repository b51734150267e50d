// The main window's links to its worker threads.
#include "workerlinks.h"

#include <algorithm>

namespace tavro::mainwindow {

// std::list never moves its elements, so the returned address survives later adds and erases of
// other slots.
DownloadSlots::Slot* DownloadSlots::Add(ZUDownloader* thread, int packageId) {
  slots_.push_back(Slot{thread, packageId});
  return &slots_.back();
}

// Only the first matching slot whose thread is already null is erased, so a running downloader of
// the same package keeps its slot; no match changes nothing.
void DownloadSlots::ReleaseEnded(int packageId) {
  const auto it = std::find_if(slots_.begin(), slots_.end(), [packageId](const Slot& s) {
    return s.thread == nullptr && s.packageId == packageId;
  });
  if (it != slots_.end()) slots_.erase(it);
}

bool DownloadSlots::AnyAlive() const {
  return std::any_of(slots_.begin(), slots_.end(),
                     [](const Slot& s) { return s.thread != nullptr; });
}

// Same mutex as QueueEvent, so a forward already under way finishes before Cut returns.
void EventRelay::Cut() {
  std::lock_guard<std::mutex> hold(mutex_);
  target_ = nullptr;
}

void EventRelay::QueueEvent(wxEvent* event) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Either way the event is consumed: deleted here, or handed to the target's queue.
  if (target_ == nullptr) {
    delete event;
    return;
  }
  target_->QueueEvent(event);
}

namespace {
// Set and read on the GUI thread only.
std::shared_ptr<tavro::pipeline::CheckerServices>& Installed() {
  static std::shared_ptr<tavro::pipeline::CheckerServices> services;
  return services;
}
}  // namespace

const tavro::pipeline::CheckerServices* CurrentCheckerServices() { return Installed().get(); }

ScopedCheckerServices::ScopedCheckerServices(tavro::pipeline::CheckerServices services)
    : previous_(Installed()) {
  // The earlier services are held in previous_ first, so nested scopes restore in reverse order.
  Installed() = std::make_shared<tavro::pipeline::CheckerServices>(std::move(services));
}

ScopedCheckerServices::~ScopedCheckerServices() { Installed() = previous_; }

}  // namespace tavro::mainwindow
