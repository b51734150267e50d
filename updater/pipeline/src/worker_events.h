// How the pipeline's workers report: thread events posted to their target. A worker holds
// its target as a wxEvtHandler* that the owner may cut (set to null) while the worker
// still runs, for instance when the application quits under a running download; posting
// then drops the event instead of reaching a deleted window.
#pragma once

#include <wx/event.h>
#include <wx/thread.h>

#include <atomic>
#include <utility>

namespace tavro::pipeline {

class EventTarget {
 public:
  explicit EventTarget(wxEvtHandler* handler = nullptr) : handler_(handler) {}
  EventTarget(const EventTarget&) = delete;
  EventTarget& operator=(const EventTarget&) = delete;

  // Replaces or cuts (null) the target. Safe from any thread; an event being posted
  // while the target is cut reaches the old target, which the owner keeps alive until
  // the worker's last event (its thread-completed event) has been handled.
  void Set(wxEvtHandler* handler) { handler_.store(handler); }
  wxEvtHandler* Get() const { return handler_.load(); }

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
    wxEvtHandler* handler = handler_.load();
    if (handler == nullptr) return false;
    handler->QueueEvent(event.Clone());
    return true;
  }

  std::atomic<wxEvtHandler*> handler_;
};

}  // namespace tavro::pipeline
