// The usage tracker: counts interface events per control, menu item and named action
// and writes the counts as JSON usage files while its switch file says "enabled".
#pragma once

#include <wx/event.h>
#include <wx/string.h>

#include <map>
#include <memory>

#include "analytics/structure.h"

class wxWindowBase;
class wxMenuBase;
class wxMenuItem;

namespace ZUV::Analytic {

class InternalTracker {
 public:
  // The program's one tracker, made on the first call. It runs on the GUI thread only.
  static InternalTracker& get();

  // Reads the switch file once. Usage files go to
  // <Application Support>/zuvVORQ/<name>, the switch file is <that path>.conf.json.
  InternalTracker();
  ~InternalTracker();
  InternalTracker(const InternalTracker&) = delete;
  InternalTracker& operator=(const InternalTracker&) = delete;

  // Feeds the tracker from the toolkit: one event filter sees every event before any
  // handler (menu commands whose object is a menu, events whose object is a window), and
  // every window or menu in the cache carries a destruction notice. Called once at start.
  void install_hooks();
  // Called from the application's OnExit, while the toolkit still runs: flushes, removes
  // the filter and every notice, and drops the document. Afterwards the tracker counts and
  // writes nothing, and its destructor makes no toolkit call.
  void shutdown();

  // --- counting entries ---
  void count(const wxWindowBase* window, const wxEvent* event);
  void count(const wxMenuBase* menu, const wxCommandEvent* event);
  // Items cannot report their destruction, so they are looked up each time, never cached.
  void count(const wxMenuItem* item, const wxCommandEvent* event);
  void count(const wxString& name);
  void set_count(const wxString& name, const int& value);
  void count(usage_element* element);
  void set_count(usage_element* element, const int& value);

  // --- elements ---
  usage_element* find_element(const wxString& name);
  usage_element* find_element(const wxObject* object, const wxEvent* event);
  usage_element* find_element(const wxObject* object, int eventType, int id, const wxString& label,
                              const wxString& className);
  usage_element* find_element(const wxObject* object, int eventType, int id, const wxString& label,
                              const wxString& className, int windowId, const wxString& windowName);

  // --- files and periods ---
  void flush();
  void flush_reset(usage_element* keep);
  void reload();
  void unregister_cache(wxEvtHandler* object);

  void set_enabled(const bool& on);
  bool enabled() const { return switch_.enabled; }
  // A name that is not a plain file name (empty, "/", "." or "..") is refused.
  void set_name(const wxString& name);
  wxString name() const { return name_; }
  wxString get_path() const;
  void register_event(int eventType, const wxString& name);

  // The document being collected; null after shutdown().
  const wxwidget_element* document() const { return document_.get(); }

 private:
  class EventFilter;
  class DestroyNotice;
  struct CacheEntry {
    std::map<int, usage_element*> byType;
    DestroyNotice* notice = nullptr;
    const wxWindowBase* window = nullptr;  // null for a menu
  };

  void filter_event(wxEvent& event);
  // The lookup of both object find_element()s; a null window name matches any window.
  usage_element* find_or_add(const wxObject* object, int eventType, int id, const wxString& label,
                             const wxString& className, const wxString* windowName, int windowId);
  void count_window_element(usage_element* element);
  void count_menu_element(usage_element* element);
  void remember(const wxObject* object, int eventType, usage_element* element);
  void forget(const wxObject* object, bool destroying);
  void clear_cache();
  // The data folder ready for a write: purged when it exists, made when it is missing.
  // False when it is something else (a link among others) or cannot be made.
  bool prepare_data_folder(const std::string& path);
  bool make_data_folder(const std::string& path);
  void purge(const std::string& path);
  std::string data_path() const;

  wxString name_;
  std::unique_ptr<wxwidget_element> document_;
  std::map<const wxObject*, CacheEntry> cache_;
  std::map<int, wxString> eventNames_;
  tracker_element switch_;
  bool writtenThisRun_ = false;
  // The UTC day of the period's start, [begin, end).
  time_t startDayBegin_ = 0;
  time_t startDayEnd_ = 0;
  bool shutDown_ = false;
  std::unique_ptr<EventFilter> filter_;
  bool filterAdded_ = false;
};

}  // namespace ZUV::Analytic
