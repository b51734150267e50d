// The usage tracker: counting, element lookup, periods, usage files and the toolkit hooks.
#include "analytics/internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/convauto.h>
#include <wx/eventfilter.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/tracker.h>
#include <wx/window.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "analytics/jsonserializer.h"
#include "analytics/vorq_switch.h"
#include "platform/paths.h"
#include "platform/shared_folder.h"
#include "platform/text_file.h"
#include "tracker_clock.h"
#include "usage_trace.h"

namespace ZUV::Analytic {

using tavro::analytics::kCoerceMask;
using tavro::analytics::kExposeMask;
using tavro::analytics::kMemoryMask;
using tavro::analytics::kTracerMask;

namespace {

// Usage files kept besides the one being written.
constexpr int kKeptFiles = 59;
// A count outside plus or minus this limit stops growing, and set_count ignores values beyond it.
// The range test comes before the increment, so a count can end one past the limit: 2000000
// becomes 2000001 and then stays there.
constexpr int kCountLimit = 2000000;
// Info.plist is a few kilobytes; more is not a bundle's.
constexpr size_t kMaxPlistBytes = 1 << 20;

// The bundle version from <executable folder>/../Info.plist, "UNKNOWN" without one.
wxString BundleVersion(const std::string& executable) {
  const wxString unknown = "UNKNOWN";
  const size_t slash = executable.rfind('/');
  if (slash == std::string::npos) return unknown;
  // For "/A/App.app/Contents/MacOS/app" this gives "/A/App.app/Contents/MacOS", and the parent cut
  // below gives "/A/App.app/Contents". A path with a single slash, such as "/app", gives an empty
  // folder, so the parent is "." and the file read is "./Info.plist".
  const std::string macosFolder = executable.substr(0, slash);
  const size_t parentSlash = macosFolder.rfind('/');
  const std::string contents =
      parentSlash == std::string::npos ? std::string(".") : macosFolder.substr(0, parentSlash);
  std::string bytes;
  // A file that cannot be read within kMaxPlistBytes gives "UNKNOWN", just as a missing key or tag
  // does.
  if (!tavro::text_file::ReadPlainFile(contents + "/Info.plist", kMaxPlistBytes, &bytes))
    return unknown;
  // The plist may be UTF-8 or UTF-16 with a byte-order mark.
  const wxString text(bytes.data(), wxConvAuto(), bytes.size());
  // The search is plain text: the first "CFBundleVersion", then the first "<string>" after it. The
  // 8 skips the length of "<string>", and the value is returned untrimmed, up to the next
  // "</string>".
  const int key = text.Find("CFBundleVersion");
  if (key == wxNOT_FOUND) return unknown;
  const wxString afterKey = text.Mid(static_cast<size_t>(key));
  const int open = afterKey.Find("<string>");
  if (open == wxNOT_FOUND) return unknown;
  const wxString value = afterKey.Mid(static_cast<size_t>(open) + 8);
  const int close = value.Find("</string>");
  if (close == wxNOT_FOUND) return unknown;
  return value.Left(static_cast<size_t>(close));
}

// The text after the last "/" or "\", the whole text without either.
wxString ExecutableName(const std::string& executable) {
  // "/a/b/tool" gives "tool", "C:\x\y.exe" gives "y.exe", and "tool" stays "tool".
  const size_t sep = executable.find_last_of("/\\");
  return wxString::FromUTF8(sep == std::string::npos ? executable : executable.substr(sep + 1));
}

// The title a usage names its window by: a "Name - Detail" title gives "Name".
wxString WindowName(const wxWindow* topLevel) {
  // The title is cut at its first dash of any kind, and only trailing blanks are trimmed:
  // "Settings - Printer" gives "Settings", and "-x" gives the empty text.
  wxString label = topLevel->GetLabel();
  if (label.Find('-') != wxNOT_FOUND) {
    label = label.BeforeFirst('-');
    label.Trim(true);
  }
  return label;
}

}  // namespace

// Sees every event once, on its first dispatch, before any handler.
class InternalTracker::EventFilter : public wxEventFilter {
 public:
  explicit EventFilter(InternalTracker* tracker) : tracker_(tracker) {}
  // Event_Skip lets dispatch go on unchanged, so the tracker only observes and never consumes an
  // event.
  int FilterEvent(wxEvent& event) override {
    tracker_->filter_event(event);
    return Event_Skip;
  }

 private:
  InternalTracker* tracker_;
};

// Fires from the object's last destructor (wxTrackable), before its memory can be reused.
class InternalTracker::DestroyNotice : public wxTrackerNode {
 public:
  // The key is the address the cache is keyed by. The handler is the object whose node list holds
  // this notice, so the notice can later be taken off it.
  DestroyNotice(InternalTracker* tracker, const wxObject* key, wxEvtHandler* handler)
      : tracker_(tracker), key_(key), handler_(handler) {}
  // Passing true tells forget not to call RemoveNode, because the dying object has already
  // detached its nodes.
  void OnObjectDestroy() override { tracker_->forget(key_, true); }
  wxEvtHandler* handler() const { return handler_; }

 private:
  InternalTracker* tracker_;
  const wxObject* key_;
  wxEvtHandler* handler_;
};

InternalTracker& InternalTracker::get() {
  // A function-local static: it is built on the first call, and its destructor runs during static
  // destruction.
  static InternalTracker _instance;
  return _instance;
}

InternalTracker::InternalTracker()
    : name_("wxWidgets"),
      document_(std::make_unique<wxwidget_element>()),
      filter_(std::make_unique<EventFilter>(this)) {
  USAGE_TRACE(kMemoryMask, "Creating InternalTracker object at %p.", static_cast<void*>(this));
  // reload runs before any event type is registered, so its flush_reset sees no usages and only
  // sets up the current UTC day. The event filter is added later, by install_hooks.
  reload();
  // Only the event types registered here are counted, and the name given becomes the eventName of
  // each element made for that type.
  register_event(wxEVT_BUTTON, "Button-Clicked");
  register_event(wxEVT_CHECKBOX, "CheckBox-Clicked");
  register_event(wxEVT_CHOICE, "Choice-Selected");
  register_event(wxEVT_LISTBOX, "ListBox-Selected");
  register_event(wxEVT_LISTBOX_DCLICK, "ListBox-DoubleClicked");
  register_event(wxEVT_CHECKLISTBOX, "CheckListBox-Toggled");
  register_event(wxEVT_TEXT, "Text-Updated");
  register_event(wxEVT_TEXT_ENTER, "Text-Enter");
  register_event(wxEVT_TEXT_URL, "Text-URL");
  register_event(wxEVT_TEXT_MAXLEN, "Text-MaxLength");
  register_event(wxEVT_MENU, "Menu-Selected");
  register_event(wxEVT_SLIDER, "Slider-Updated");
  register_event(wxEVT_RADIOBOX, "RadioBox-Selected");
  register_event(wxEVT_RADIOBUTTON, "RadioButton-Selected");
  register_event(wxEVT_SCROLLBAR, "ScrollBar-Updated");
  register_event(wxEVT_VLBOX, "VLBox-Selected");
  register_event(wxEVT_COMBOBOX, "ComboBox-Selected");
  register_event(wxEVT_TOOL_RCLICKED, "Tool-RightClicked");
  register_event(wxEVT_TOOL_ENTER, "Tool-Enter");
  register_event(wxEVT_LEFT_DOWN, "MouseLeftDown");
}

InternalTracker::~InternalTracker() {
  // After shutdown() the toolkit may already be gone: touch nothing of it.
  if (shutDown_) return;
  USAGE_TRACE(kMemoryMask, "Destroying InternalTracker object at %p.", static_cast<void*>(this));
  shutdown();
}

void InternalTracker::install_hooks() {
  // Calling this again is harmless, and after shutdown the filter is never added back.
  if (filterAdded_ || shutDown_) return;
  wxEvtHandler::AddFilter(filter_.get());
  filterAdded_ = true;
}

void InternalTracker::shutdown() {
  if (shutDown_) return;
  // The order matters. The flush needs document_, and the cache's notices must leave handlers that
  // are still alive. document_ is then null, which is why every other method checks shutDown_
  // first.
  flush();
  if (filterAdded_) {
    wxEvtHandler::RemoveFilter(filter_.get());
    filterAdded_ = false;
  }
  clear_cache();
  document_.reset();
  shutDown_ = true;
}

// --- the hooks ---

void InternalTracker::filter_event(wxEvent& event) {
  // This is the fast path: a cached element for this object and event type. A window entry is
  // counted unless its window is being deleted. An entry with no window, such as a menu, serves
  // only the same id, because one menu object raises events for many ids.
  if (!switch_.enabled) return;
  const int type = event.GetEventType();
  if (eventNames_.find(type) == eventNames_.end()) return;
  wxObject* object = event.GetEventObject();
  if (object == nullptr) return;
  const auto cached = cache_.find(object);
  if (cached != cache_.end()) {
    const auto element = cached->second.byType.find(type);
    if (element != cached->second.byType.end()) {
      if (cached->second.window != nullptr) {
        if (cached->second.window->IsBeingDeleted()) return;
        count_window_element(element->second);
        return;
      }
      if (element->second->elementId == event.GetId()) {
        count_menu_element(element->second);
        return;
      }
    }
  }
  // Classified by the toolkit's class information; the cast follows the test.
  if (object->IsKindOf(wxCLASSINFO(wxWindow))) {
    const auto* window = static_cast<const wxWindow*>(object);
    if (!window->IsBeingDeleted()) count(window, &event);
    return;
  }
  if (type != wxEVT_MENU || !object->IsKindOf(wxCLASSINFO(wxMenu))) return;
  const auto* command = dynamic_cast<const wxCommandEvent*>(&event);
  if (command != nullptr) count(static_cast<const wxMenu*>(object), command);
}

// --- counting ---

void InternalTracker::count_window_element(usage_element* element) {
  count(element);
  USAGE_TRACE(kTracerMask, "Counting from WindowBase: %s[%s,%d] on %s event (%d)",
              element->elementName, element->elementType, element->elementId, element->eventName,
              element->count);
}

void InternalTracker::count_menu_element(usage_element* element) {
  count(element);
  USAGE_TRACE(kTracerMask, "Counting from MenuBase: %s[%s,%d] on %s event (%d)",
              element->elementName, element->elementType, element->elementId, element->eventName,
              element->count);
}

// On a cache miss, the element's identity is built from the id, the class name, the label and the
// nearest top-level ancestor. Without such an ancestor, the window id 0 and the name "N/A" are
// used.
void InternalTracker::count(const wxWindowBase* window, const wxEvent* event) {
  if (shutDown_ || window == nullptr || event == nullptr || !switch_.enabled) return;
  const int type = event->GetEventType();
  if (eventNames_.find(type) == eventNames_.end()) return;
  usage_element* element = find_element(window, event);
  if (element == nullptr) {
    const int id = window->GetId();
    const wxString className = window->GetClassInfo()->GetClassName();
    wxString label = window->GetLabel();
    // Typed or chosen text is never recorded.
    if (className == "wxTextCtrl" || className == "wxChoice" || className == "wxComboBox") {
      label.clear();
    }
    int windowId = 0;
    wxString windowName = "N/A";
    for (const wxWindow* parent = window->GetParent(); parent != nullptr;
         parent = parent->GetParent()) {
      if (parent->IsKindOf(wxCLASSINFO(wxTopLevelWindow))) {
        windowId = parent->GetId();
        windowName = WindowName(parent);
        break;
      }
    }
    element = find_element(window, type, id, label, className, windowId, windowName);
  }
  count_window_element(element);
}

void InternalTracker::count(const wxMenuBase* menu, const wxCommandEvent* event) {
  if (shutDown_ || menu == nullptr || event == nullptr || !switch_.enabled) return;
  const int type = event->GetEventType();
  if (eventNames_.find(type) == eventNames_.end()) return;
  usage_element* element = find_element(menu, event);
  // The cache holds one element per event type for a menu, so an element saved for another item id
  // is looked up again by this event's id.
  if (element == nullptr || element->elementId != event->GetId()) {
    const int id = event->GetId();
    element =
        find_element(menu, type, id, menu->GetLabel(id), menu->GetClassInfo()->GetClassName());
  }
  count_menu_element(element);
}

void InternalTracker::count(const wxMenuItem* item, const wxCommandEvent* event) {
  if (shutDown_ || item == nullptr || event == nullptr || !switch_.enabled) return;
  const int type = event->GetEventType();
  if (eventNames_.find(type) == eventNames_.end()) return;
  // Menu items skip the cache and always take the linear search in find_or_add.
  usage_element* element = find_element(item, type, event->GetId(), item->GetItemLabelText(),
                                        item->GetClassInfo()->GetClassName());
  count(element);
  USAGE_TRACE(kTracerMask, "Counting from MenuItem: %s[%s,%d] on %s event (%d)",
              element->elementName, element->elementType, element->elementId, element->eventName,
              element->count);
}

void InternalTracker::count(const wxString& name) {
  if (shutDown_ || !switch_.enabled) return;
  // Named counters are elements whose eventType is -1, found by name and made on first use.
  count(find_element(name));
}

void InternalTracker::set_count(const wxString& name, const int& value) {
  if (shutDown_ || !switch_.enabled) return;
  set_count(find_element(name), value);
}

void InternalTracker::count(usage_element* element) {
  if (shutDown_) return;
  const time_t now = tavro::analytics::Now();
  // Within the UTC day the period started on, none of the comparisons below can hold; the
  // time is broken down only outside it.
  if (now < startDayBegin_ || now >= startDayEnd_) {
    const std::tm utc = tavro::analytics::UtcTime(now);
    const std::tm& start = document_->session.sessionStartTime;
    if (utc.tm_year > start.tm_year || utc.tm_mon > start.tm_mon || utc.tm_mday > start.tm_mday) {
      flush_reset(element);
    }
  }
  wxCHECK_RET(element != nullptr, "counting a null usage element");
  // Each element counts at most once in two seconds. Clicks at 100, 101 and 102 seconds count at
  // 100 and at 102.
  if (now - element->lastCountTime >= 2 && element->count >= -kCountLimit &&
      element->count <= kCountLimit) {
    ++element->count;
    element->lastCountTime = now;
  }
  ApplicationElement& application = document_->application;
  // The language is filled in once per document from the current locale, with "_" turned into "-":
  // "en_US" becomes "en-US".
  if (application.language.empty()) {
    if (const wxLocale* locale = wxGetLocale()) {
      wxString language = locale->GetCanonicalName();
      language.Replace("_", "-");
      application.set_language(language);
    }
  }
}

void InternalTracker::set_count(usage_element* element, const int& value) {
  // An out-of-range value is dropped entirely rather than clamped. A value in range is still held
  // back by the same two-second rule as counting.
  if (shutDown_ || value < -kCountLimit || value > kCountLimit) return;
  wxCHECK_RET(element != nullptr, "setting the count of a null usage element");
  const time_t now = tavro::analytics::Now();
  if (now - element->lastCountTime >= 2) {
    element->count = value;
    element->lastCountTime = now;
  }
}

// --- elements ---

usage_element* InternalTracker::find_element(const wxString& name) {
  if (shutDown_) return nullptr;
  // The usages list owns its elements as raw pointers, and flush_reset deletes them.
  for (usage_element* element : document_->usages) {
    if (element->eventType == -1 && element->eventName == name) return element;
  }
  auto* element = new usage_element;
  element->eventType = -1;
  element->eventName = name;
  document_->usages.push_back(element);
  return element;
}

usage_element* InternalTracker::find_element(const wxObject* object, const wxEvent* event) {
  // This only looks the element up and never adds one, so a miss sends the caller to the search
  // that does.
  if (object == nullptr || event == nullptr) return nullptr;
  const auto cached = cache_.find(object);
  if (cached == cache_.end()) return nullptr;
  const auto element = cached->second.byType.find(event->GetEventType());
  return element == cached->second.byType.end() ? nullptr : element->second;
}

usage_element* InternalTracker::find_element(const wxObject* object, int eventType, int id,
                                             const wxString& label, const wxString& className) {
  return find_or_add(object, eventType, id, label, className, nullptr, 0);
}

usage_element* InternalTracker::find_element(const wxObject* object, int eventType, int id,
                                             const wxString& label, const wxString& className,
                                             int windowId, const wxString& windowName) {
  return find_or_add(object, eventType, id, label, className, &windowName, windowId);
}

usage_element* InternalTracker::find_or_add(const wxObject* object, int eventType, int id,
                                            const wxString& label, const wxString& className,
                                            const wxString* windowName, int windowId) {
  if (shutDown_) return nullptr;
  // Class and event type must match, and the window name must match only when one is given. A
  // positive id then matches by id, and a negative one by label. With id 0 neither test holds, so
  // each call appends a new element.
  wxASSERT_MSG(id != 0, "usage lookup with id 0");
  for (usage_element* element : document_->usages) {
    if (element->elementType != className || element->eventType != eventType) continue;
    if (windowName != nullptr && element->windowName != *windowName) continue;
    if ((id > 0 && element->elementId == id) || (id < 0 && element->elementName == label)) {
      remember(object, eventType, element);
      return element;
    }
  }
  auto* element = new usage_element;
  element->elementId = id;
  element->elementName = label;
  element->elementType = className;
  element->eventType = eventType;
  // operator[] would add an empty name for an unregistered type, but every counting caller has
  // already checked that the type is registered.
  element->eventName = eventNames_[eventType];
  if (windowName != nullptr) {
    element->windowId = windowId;
    element->windowName = *windowName;
  }
  document_->usages.push_back(element);
  remember(object, eventType, element);
  return element;
}

// --- the cache ---

void InternalTracker::remember(const wxObject* object, int eventType, usage_element* element) {
  if (object == nullptr) return;
  auto found = cache_.find(object);
  if (found == cache_.end()) {
    // Only an object that reports its destruction may enter the cache: a dead object's
    // address could otherwise come back as a new object and continue its entries.
    auto* handler = dynamic_cast<wxEvtHandler*>(const_cast<wxObject*>(object));
    // An object that is not a wxEvtHandler is never cached, so each of its events goes through the
    // linear search again.
    if (handler == nullptr) return;
    CacheEntry entry;
    entry.notice = new DestroyNotice(this, object, handler);
    // A null window marks a non-window entry. filter_event then requires the event id to match
    // before it uses the entry.
    entry.window = dynamic_cast<const wxWindowBase*>(handler);
    handler->AddNode(entry.notice);
    found = cache_.emplace(object, std::move(entry)).first;
  }
  found->second.byType[eventType] = element;
}

// The object here is still alive, so its node list must still let go of the notice.
void InternalTracker::unregister_cache(wxEvtHandler* object) { forget(object, false); }

void InternalTracker::forget(const wxObject* object, bool destroying) {
  const auto found = cache_.find(object);
  if (found == cache_.end()) return;
  USAGE_TRACE(kMemoryMask, "Found %d dead objects to remove from cache.",
              static_cast<int>(found->second.byType.size()));
  DestroyNotice* notice = found->second.notice;
  // The entry is erased before the notice is deleted, so nothing left in the cache points to freed
  // memory.
  cache_.erase(found);
  // While the object is being destroyed, its own list has already let go of the notice.
  if (!destroying) notice->handler()->RemoveNode(notice);
  delete notice;
}

void InternalTracker::clear_cache() {
  // Each notice is taken off its handler's list and freed. flush_reset calls this at every period
  // change, because the cached elements are about to be deleted.
  for (auto& [object, entry] : cache_) {
    entry.notice->handler()->RemoveNode(entry.notice);
    delete entry.notice;
  }
  cache_.clear();
}

// --- periods and files ---

std::string InternalTracker::data_path() const { return std::string(get_path().fn_str()); }

// With the default name this ends in "/wxWidgets". The switch file is this path plus ".conf.json",
// a sibling of the folder and not inside it.
wxString InternalTracker::get_path() const { return GetZuvVorqInstallDir() + "/" + name_; }

void InternalTracker::register_event(int eventType, const wxString& name) {
  eventNames_[eventType] = name;
}

void InternalTracker::flush() {
  // Nothing is written while tracking is off or nothing was counted.
  if (shutDown_ || !switch_.enabled || document_->usages.empty()) return;
  const std::string executable = tavro::paths::ExecutablePath();
  wxCHECK_RET(!executable.empty(), "the executable's name is unknown");
  const wxString version = BundleVersion(executable);
  const wxString name = ExecutableName(executable);
  const time_t now = tavro::analytics::Now();
  document_->application.name = name;
  document_->application.set_version(version);
  document_->session.sessionEndTime = tavro::analytics::UtcTime(now);

  const std::string folder = data_path();
  if (!prepare_data_folder(folder)) return;

  // The first write of a run is marked false and each later one true. If the folder cannot be
  // prepared, neither the flag nor the file changes.
  document_->session.sameSession = writtenThisRun_;
  writtenThisRun_ = true;
  JSONSerializer serializer;
  serializer.set_write_mode(true);
  document_->serialize(serializer);
  // The file name is the epoch seconds followed by one random digit: 1700000000 and the digit 7
  // give "17000000007.json". Each flush therefore writes a new file rather than overwriting one.
  const std::string file = folder + "/" + std::to_string(static_cast<int>(now)) +
                           std::to_string(tavro::analytics::RandomDigit()) + ".json";
  serializer.to_file(file, false);
}

bool InternalTracker::prepare_data_folder(const std::string& path) {
  struct stat st;
  // lstat does not follow a link, so a link or a plain file in place of the folder stops the
  // flush. An existing folder is purged before the new file is written, and any error other than
  // "missing" also stops it.
  if (lstat(path.c_str(), &st) == 0) {
    // A link in place of the folder would carry the files elsewhere.
    if (!S_ISDIR(st.st_mode)) return false;
    purge(path);
    return true;
  }
  if (errno != ENOENT) return false;
  USAGE_TRACE(kCoerceMask, "Creating a new directory to store data.");
  if (!make_data_folder(path)) {
    wxFAIL_MSG("cannot create the usage data folder");
    return false;
  }
  return true;
}

bool InternalTracker::make_data_folder(const std::string& path) {
  // Made through the parent's descriptor, so that neither the folder nor the descriptor
  // that sets its mode can be a link planted meanwhile.
  const size_t slash = path.rfind('/');
  // A path directly under "/" is refused, because its parent would be the empty text.
  if (slash == std::string::npos || slash == 0) return false;
  const std::string parent = path.substr(0, slash);
  const std::string name = path.substr(slash + 1);
  const int parentFd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (parentFd < 0) return false;
  // The folder starts at mode 0700 and is only widened by fchmod, so the umask cannot change its
  // final mode.
  bool ok = mkdirat(parentFd, name.c_str(), 0700) == 0;
  if (ok) {
    // Readable by everyone, writable by the owner alone, whatever the umask.
    const int fd = openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ok = fd >= 0 && fchmod(fd, 0755) == 0;
    if (fd >= 0) close(fd);
  }
  close(parentFd);
  return ok;
}

void InternalTracker::purge(const std::string& path) {
  USAGE_TRACE(kCoerceMask, "Start purging extra files");
  // The platform's shared-folder module offers no listing; the folder is listed and
  // cleaned through one descriptor of its own, opened without following a link.
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  // closedir closes the descriptor that fdopendir took, so a duplicate is listed. fd stays open
  // for fstatat and unlinkat.
  const int listFd = dup(fd);
  DIR* dir = listFd < 0 ? nullptr : fdopendir(listFd);
  if (dir == nullptr) {
    if (listFd >= 0) close(listFd);
    close(fd);
    return;
  }
  std::vector<std::string> files;
  while (const dirent* entry = readdir(dir)) {
    // Names that start with "." and subfolders are skipped. A link counts as a file, because
    // fstatat does not follow it.
    if (entry->d_name[0] == '.') continue;
    struct stat st;
    if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) {
      continue;
    }
    files.emplace_back(entry->d_name);
  }
  closedir(dir);
  const int found = static_cast<int>(files.size());
  USAGE_TRACE(kCoerceMask, "Found %d tracked files", found);
  USAGE_TRACE(kCoerceMask, "Found %d extra files", found - kKeptFiles);
  // Files are removed in the listing's order, which is not sorted. With 62 files, i runs from 0 to
  // 2 and removes 3, which leaves 59 beside the one about to be written.
  for (int i = 0; i + kKeptFiles < found; ++i) {
    const std::string& name = files[static_cast<size_t>(i)];
    USAGE_TRACE(kCoerceMask, "Removing \"%s\" from the storage", wxString(path + "/" + name));
    if (unlinkat(fd, name.c_str(), 0) != 0) wxFAIL_MSG("cannot remove an old usage file");
  }
  close(fd);
}

void InternalTracker::flush_reset(usage_element* keep) {
  if (shutDown_) return;
  flush();
  const time_t now = tavro::analytics::Now();
  // The new period starts now. Its UTC midnight and the midnight after it bound the fast check in
  // count.
  document_->session.sessionStartTime = tavro::analytics::UtcTime(now);
  std::tm day = document_->session.sessionStartTime;
  day.tm_hour = day.tm_min = day.tm_sec = 0;
  startDayBegin_ = timegm(&day);
  startDayEnd_ = startDayBegin_ + 24 * 60 * 60;
  // The cache must be emptied before the elements it points to are deleted.
  clear_cache();
  std::vector<usage_element*> remaining;
  for (usage_element* element : document_->usages) {
    if (element == keep) {
      remaining.push_back(element);
    } else {
      delete element;
    }
  }
  document_->usages = std::move(remaining);
  if (!document_->usages.empty()) {
    // Only keep can remain, so a non-empty list means it was kept, and it starts the new period at
    // a count of 1.
    keep->count = 1;
    keep->lastCountTime = now;
  }
}

void InternalTracker::reload() {
  if (shutDown_) return;
  // Any pending period is written and a new one begun before the switch is read.
  flush_reset(nullptr);
  const std::string switchFile = data_path() + ".conf.json";
  struct stat st;
  // A switch file that exists (lstat also sees a link) decides the state. Without one, tracking is
  // off.
  if (lstat(switchFile.c_str(), &st) == 0) {
    JSONSerializer serializer;
    serializer.from_file(switchFile, false);
    switch_.serialize(serializer);
  } else {
    switch_.enabled = false;
  }
}

void InternalTracker::set_enabled(const bool& on) {
  if (shutDown_ || switch_.enabled == on) return;
  USAGE_TRACE(kExposeMask, "Changing tracking flag from '%d' to '%d'.", switch_.enabled ? 1 : 0,
              on ? 1 : 0);
  // Turning tracking off flushes first, while flush still sees it as on. Turning it on writes
  // nothing.
  if (switch_.enabled) flush_reset(nullptr);
  switch_.enabled = on;
  JSONSerializer serializer;
  serializer.set_write_mode(true);
  switch_.serialize(serializer);
  const std::string folder = data_path();
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0) {
    USAGE_TRACE(kCoerceMask, "Creating a new directory to store data.");
    // If the folder cannot be made, the switch file is not written, so the new state lasts only
    // for this run.
    if (!make_data_folder(folder)) {
      wxFAIL_MSG("cannot create the usage data folder");
      return;
    }
  }
  serializer.to_file(folder + ".conf.json", false);
}

void InternalTracker::set_name(const wxString& name) {
  if (shutDown_) return;
  // The name becomes a path component beside the switch file: it may not leave the folder.
  if (!tavro::shared_folder::IsPlainFileName(std::string(name.fn_str()))) return;
  USAGE_TRACE(kExposeMask, "Changing application name from '%s' to '%s'.", name_, name);
  // name_ changes before reload flushes, so the pending period is written under the new name's
  // folder, and the new name's switch file then decides whether tracking is on.
  name_ = name;
  reload();
}

}  // namespace ZUV::Analytic
