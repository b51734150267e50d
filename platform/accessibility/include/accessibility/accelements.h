// Accessibility elements for the parts a toolkit window draws itself (tabs, lists, rows,
// cells): each answers most queries by raising a named-attribute event at the window
// that draws it. Factories make them once per key and reuse them; their dictionaries are
// never emptied.
#pragma once

#include <wx/event.h>
#include <wx/gdicmn.h>
#include <wx/weakref.h>

#include <memory>
#include <optional>
#include <vector>

#include "accessibility/accbridge.h"

namespace tavro::accessibility {

// An event handler standing for a window that has no toolkit window of its own; its id
// takes the place of the window id in the factories' keys.
class AccPeer : public wxEvtHandler {
 public:
  explicit AccPeer(int id) : id_(id) {}
  int GetId() const { return id_; }

 private:
  int id_;
};
// The id of a window or an AccPeer; -1 for anything else.
int PeerId(wxEvtHandler* window);

// What each query of an element carries as the event's client data; it lives for the
// query only.
struct ItemRecord {
  int32_t layer = 0;
  int32_t first = 0;
  int32_t second = 0;
};

using ElementArray = std::vector<std::shared_ptr<AccObject>>;

// The platform element classes (10.10 and later), one kind per class.
enum class ElementClass {
  Tab,
  Table,
  Text,
  Outline,
  Column,
  Row,
  Button,
  CheckBox,
  Splitter,
  Group,
};

class AccElement : public AccObject {
 public:
  AccElement(ElementClass cls, const wxString& role, const AccRect& frame,
             const std::shared_ptr<AccObject>& parent, wxEvtHandler* window, int layer);

  ElementClass elementClass() const { return class_; }
  wxString Description() const override;
  // The getters: the window's answer for the attributes the class leaves to it, the
  // stored value for the others.
  AccValue AttributeValue(const wxString& attribute) override;
  // The attribute query raised at the window.
  AccValue winHandle(const wxString& attribute);
  AccRect accessibilityFrame();
  bool isAccessibilityEnabled() const { return true; }
  // Nothing: left to the platform.
  std::optional<bool> isAccessibilityFocused() const;
  wxString accessibilityRoleDescription();
  // 1 vertical, 2 horizontal, 0 none (tables and outlines).
  int accessibilityOrientation();
  bool isAccessibilityDisclosed();
  // The tab's press: raised at the window with the tab id; always performed.
  bool accessibilityPerformPress();

  void SetAccessibilityFrame(const AccRect& frame) { frame_ = frame; }
  AccRect storedFrame() const { return frame_; }
  void SetFrameInParentSpace(const AccRect& frame) { frameInParent_ = frame; }
  AccRect frameInParentSpace() const { return frameInParent_; }
  wxEvtHandler* parentWindow() const { return window_.get(); }

  int32_t tabId = 0, colId = 0, rowId = 0, subId = 0;
  int64_t row = 0, col = 0, item = 0;
  int32_t layer = 0;

 private:
  ItemRecord Record() const;
  bool AnsweredByWindow(const wxString& attribute) const;

  ElementClass class_;
  AccRect frame_;
  AccRect frameInParent_;
  wxWeakRef<wxEvtHandler> window_;
};

// The view element of systems before 10.10: a view that draws nothing, a subview of its
// parent, answering the older attribute protocol with per-attribute caches.
class CustomNSViewElement : public AccObject {
 public:
  CustomNSViewElement(const AccRect& frame, const std::shared_ptr<AccObject>& parent, int itemId,
                      wxEvtHandler* window, int layer, int itemSubId, const wxString* label);

  wxString Description() const override;
  AccValue AttributeValue(const wxString& attribute) override {
    return accessibilityAttributeValue(attribute);
  }
  bool accessibilityIsIgnored() const { return false; }
  bool accessibilityIsAttributeSettable(const wxString&) const { return true; }
  AccValue accessibilityAttributeNames();
  AccValue accessibilityAttributeValue(const wxString& attribute);
  AccValue winHandle(const wxString& attribute);
  bool accessibilityPerformPress();

  void SetRememberedFrame(const AccRect& frame) { rememberedFrame_ = frame; }
  AccRect rememberedFrame() const { return rememberedFrame_; }
  int itemId() const { return itemId_; }
  int itemSubId() const { return itemSubId_; }

 private:
  int itemId_;
  int itemSubId_;
  wxWeakRef<wxEvtHandler> window_;
  int layer_;
  std::weak_ptr<AccObject> parent_;
  std::map<wxString, AccValue> cache_;  // filled slots only
  AccRect rememberedFrame_;
};

// --- factories: the element for the key, made on first use, added to `array` ---

void CreateAndAddNSAccesibilityButtonElement(wxEvtHandler* window,
                                             const std::shared_ptr<AccObject>& parent, int item,
                                             const wxRect& rect, const wxString& label,
                                             ElementArray& array, int layer, bool update);
void CreateAndAddNSAccesibilityTableElement(wxEvtHandler* window,
                                            const std::shared_ptr<AccObject>& parent,
                                            const wxRect& rect, ElementArray& array, int layer,
                                            bool update);
void CreateAndAddNSAccesibilityTextElement(wxEvtHandler* window,
                                           const std::shared_ptr<AccObject>& parent, const int& row,
                                           const wxRect& rect, const wxString& label,
                                           ElementArray& array, int layer, int col, bool update);
void CreateAndAddNSAccesibilityOutLineElement(wxEvtHandler* window,
                                              const std::shared_ptr<AccObject>& parent,
                                              const wxRect& rect, ElementArray& array, int layer,
                                              bool update);
void CreateAndAddNSAccesibilityOutLineElement(wxEvtHandler* window,
                                              const std::shared_ptr<AccObject>& parent,
                                              const wxRect& rect, ElementArray& array,
                                              const wxString& title, int index, int layer,
                                              bool update);
void CreateAndAddNSAccesibilityColumnElement(wxEvtHandler* window,
                                             const std::shared_ptr<AccObject>& parent,
                                             const int& col, const wxRect& rect,
                                             const wxString& label, ElementArray& array, int layer,
                                             bool update);
void CreateAndAddNSAccesibilityRowElement(wxEvtHandler* window,
                                          const std::shared_ptr<AccObject>& parent, const int& row,
                                          const wxRect& rect, ElementArray& array, int layer,
                                          bool update);
void CreateAndAddNSAccesibilityRowElement(wxEvtHandler* window,
                                          const std::shared_ptr<AccObject>& parent, int row,
                                          int subId, int index, const wxRect& rect,
                                          ElementArray& array, int layer, bool update);
void CreateAndAddNSAccesibilityButtonElement(wxEvtHandler* window,
                                             const std::shared_ptr<AccObject>& parent, int row,
                                             int col, const wxRect& rect, const wxString& label,
                                             ElementArray& array, int layer, bool update);
void CreateAndAddNSAccesibilityCheckBoxElement(wxEvtHandler* window,
                                               const std::shared_ptr<AccObject>& parent, int row,
                                               int col, const wxRect& rect, const wxString& label,
                                               ElementArray& array, int layer, bool update);
void CreateAndAddNSAccesibilitySplitterElement(wxEvtHandler* window,
                                               const std::shared_ptr<AccObject>& parent, int item,
                                               const wxRect& rect, ElementArray& array, int layer,
                                               bool update);
void CreateAndAddNSAccesibilityGroupElement(wxEvtHandler* window,
                                            const std::shared_ptr<AccObject>& parent, int item,
                                            const wxRect& rect, ElementArray& array, int layer,
                                            bool update);
// kind 3: a check box; 2 or 10: a row-and-column button; otherwise a text element.
void CreateAndAddNSAccesibilityElement(wxEvtHandler* window,
                                       const std::shared_ptr<AccObject>& parent, int row, int col,
                                       const wxRect& rect, const wxString& label,
                                       ElementArray& array, int layer, int kind, bool update);

}  // namespace tavro::accessibility
