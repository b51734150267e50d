// How the pipeline's workers report: thread events posted to their target. A worker holds
// its target as a wxEvtHandler* that the owner may cut (set to null) while the worker
// still runs, for instance when the application quits under a running download; posting
// then drops the event instead of reaching a deleted window.
#pragma once

#include <wx/event.h>
#include <wx/thread.h>

#include <mutex>
#include <utility>

namespace tavro::pipeline {

class EventTarget {
 public:
  explicit EventTarget(wxEvtHandler* handler = nullptr) : handler_(handler) {}
  EventTarget(const EventTarget&) = delete;
  EventTarget& operator=(const EventTarget&) = delete;

  // Replaces or cuts (null) the target. Safe from any thread. An event being posted
  // meanwhile is queued before Set returns, so once the target is cut the owner may
  // destroy it at once: no post of this worker is still on its way there.
  void Set(wxEvtHandler* handler) {
    std::lock_guard<std::mutex> hold(mutex_);
    handler_ = handler;
  }
  wxEvtHandler* Get() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return handler_;
  }

  // A thread event with the three plain fields; false when the target was cut.
  bool Post(int id, long extraLong, int intValue, const wxString& text = wxString()) const {
    wxThreadEvent event(wxEVT_THREAD, id);
    event.SetExtraLong(extraLong);
    event.SetInt(intValue);
    // The string crosses threads: give it a buffer of its own.
    event.SetString(wxString(text.wc_str()));
    return Queue(event);
  }

  // A thread event carrying a typed payload (a request map, a check result).
  template <class T>
  bool PostPayload(int id, T payload, long extraLong = 0, int intValue = 0) const {
    wxThreadEvent event(wxEVT_THREAD, id);
    event.SetExtraLong(extraLong);
    event.SetInt(intValue);
    event.SetPayload(std::move(payload));
    return Queue(event);
  }

 private:
  bool Queue(const wxThreadEvent& event) const {
    // Held while queueing: a cut cannot slip in between the look-up and the queueing.
    // Queueing only appends to the target's list, and never calls back into here.
    std::lock_guard<std::mutex> hold(mutex_);
    if (handler_ == nullptr) return false;
    handler_->QueueEvent(event.Clone());
    return true;
  }

  mutable std::mutex mutex_;
  wxEvtHandler* handler_;
};

}  // namespace tavro::pipeline
