// How the main window stays reachable for its worker threads, and unreachable once it is
// gone: the downloaders' instance slots with their lock, and the update checker's event
// target.
#pragma once

#include <wx/event.h>
#include <wx/thread.h>

#include <list>
#include <memory>
#include <mutex>

#include "pipeline/updatechecker.h"

class ZUDownloader;

namespace tavro::mainwindow {

// The download lock and one instance slot per downloader thread. A downloader writes null
// into its slot under the lock in its destructor, so a slot lives until the window has
// seen that (the thread-completed event) or, at exit, for as long as the process when the
// thread is still alive: then the window leaves this block behind.
class DownloadSlots {
 public:
  struct Slot {
    ZUDownloader* thread = nullptr;
    int packageId = -1;
  };

  wxCriticalSection lock;

  // A new slot for `thread`; its address stays valid until Release.
  Slot* Add(ZUDownloader* thread, int packageId);
  // Drops one ended slot of the package (thread already null). Call under the lock.
  void ReleaseEnded(int packageId);
  // True while some slot still names a thread. Call under the lock.
  bool AnyAlive() const;
  // Every slot, in the order they were added. Call under the lock.
  std::list<Slot>& slots() { return slots_; }

 private:
  std::list<Slot> slots_;
};

// An event handler that forwards queued events to a target, or drops them once the target
// is cut. The update checker posts its result through it, so that a check still running
// when the application quits never reaches a destroyed status-icon controller.
class EventRelay : public wxEvtHandler {
 public:
  explicit EventRelay(wxEvtHandler* target) : target_(target) {}
  // After Cut returns, no event reaches the old target any more.
  void Cut();
  void QueueEvent(wxEvent* event) override;

 private:
  std::mutex mutex_;
  wxEvtHandler* target_;
};

// The services the window's update checks run with: null for the real ones (the update
// service and the installed drivers), unless a test put doubles in place for a scope.
const tavro::pipeline::CheckerServices* CurrentCheckerServices();

class ScopedCheckerServices {
 public:
  explicit ScopedCheckerServices(tavro::pipeline::CheckerServices services);
  ~ScopedCheckerServices();
  ScopedCheckerServices(const ScopedCheckerServices&) = delete;
  ScopedCheckerServices& operator=(const ScopedCheckerServices&) = delete;

 private:
  std::shared_ptr<tavro::pipeline::CheckerServices> previous_;
};

}  // namespace tavro::mainwindow
