/*
 * Creates and caches accessibility elements for items drawn inside a window: tabs, tables, text,
 * button and check-box cells, outlines, rows, columns, splitters and groups. Each factory keeps
 * its own static dictionary keyed by the parent's description, the window id and the item numbers.
 * A known key only has its frame updated and is appended to the caller's array; a new key gets an
 * element from Make. Make builds an AccElement when IsOSX10_10AndAbove holds, and otherwise a
 * CustomNSViewElement attached to the parent view's subviews. Both kinds answer most attributes by
 * sending a wxMacAccNamedAttrEvent with an ItemRecord to the window, falling back to stored values
 * when no handler processes it.
 */
#include "accessibility/accelements.h"

#include <wx/window.h>

#include <algorithm>
#include <functional>

#include <map>
#include <set>

namespace tavro::accessibility {

namespace {

bool Offer(wxEvtHandler* window, wxEvent& event) {
  // A null window counts as unhandled, so an element without a window falls back to its stored
  // values.
  if (window == nullptr) return false;
  if (auto* w = dynamic_cast<wxWindow*>(window)) return w->HandleWindowEvent(event);
  return window->SafelyProcessEvent(event);
}

// These names appear in Description, and so in the dictionary keys of elements whose parent is
// this element.
const char* ClassName(ElementClass c) {
  switch (c) {
    case ElementClass::Tab:
      return "CustomTabAccessibilityElement";
    case ElementClass::Table:
      return "CustomTableAccessibilityElement";
    case ElementClass::Text:
      return "CustomTextAccessibilityElement";
    case ElementClass::Outline:
      return "CustomOutlineAccessibilityElement";
    case ElementClass::Column:
      return "CustomColumnAccessibilityElement";
    case ElementClass::Row:
      return "CustomRowAccessibilityElement";
    case ElementClass::Button:
      return "CustomButtonAccessibilityElement";
    case ElementClass::CheckBox:
      return "CustomCheckBoxAccessibilityElement";
    case ElementClass::Splitter:
      return "CustomSplitterControlAccessibilityElement";
    case ElementClass::Group:
      return "CustomGroupControlAccessibilityElement";
  }
  return "NSAccessibilityElement";
}

// The attributes each class leaves to its window.
const std::set<wxString>& WindowAttributes(ElementClass c) {
  using namespace attr;
  // Attributes in a class's set are answered by the window through winHandle instead of from
  // stored values. Every class that ClassName names has an entry, so at() finds one for each of
  // them.
  static const std::map<ElementClass, std::set<wxString>> table = {
      {ElementClass::Tab, {Value, Title, TopLevelUIElement, Window, Children}},
      {ElementClass::Table,
       {TopLevelUIElement, Window, Children, Rows, SelectedChildren, VisibleChildren, Orientation}},
      {ElementClass::Text, {Value, TopLevelUIElement, Window, SelectedText}},
      {ElementClass::Outline,
       {Children, Rows, SelectedRows, VisibleRows, Header, Columns, SelectedColumns, VisibleColumns,
        TopLevelUIElement, Window, Orientation}},
      {ElementClass::Column, {Index, Header, Role, RoleDescription, TopLevelUIElement, Window}},
      {ElementClass::Row, {Index, Disclosing, DisclosureLevel, Children, Value}},
      {ElementClass::Button,
       {Index, Role, RoleDescription, Value, TopLevelUIElement, Window, Children}},
      {ElementClass::CheckBox, {Role, RoleDescription, Value, TopLevelUIElement, Window}},
      {ElementClass::Splitter, {TopLevelUIElement, Window}},
      {ElementClass::Group, {Children, TopLevelUIElement, Window}},
  };
  return table.at(c);
}

// An integer out of a window's answer (index, disclosure level).
AccValue AsInteger(const AccValue& v) {
  // Int32 and Bool answers are rewrapped as Int32 through int32(). Text such as "7" parses to 7,
  // and text that does not parse gives 0. Any other kind, nothing included, is returned unchanged.
  if (v.kind() == AccValue::Kind::Int32 || v.kind() == AccValue::Kind::Bool)
    return AccValue::Int32(v.int32());
  if (v.kind() == AccValue::Kind::Text) {
    long n = 0;
    return AccValue::Int32(v.text().ToLong(&n) ? static_cast<int32_t>(n) : 0);
  }
  return v;
}

// The frame converted from window coordinates into the window's own view: the zero
// rectangle when the window has no view.
AccRect InParentSpace(wxEvtHandler* window, const AccRect& frame) {
  wxRect rect;
  // A non-window handler, or a window the platform has no rectangle for, gives the zero rectangle.
  if (dynamic_cast<wxWindow*>(window) == nullptr || !CurrentPlatform().ScreenRect(window, &rect))
    return AccRect{};
  const AccRect view = ToNSRect(rect);
  // Both rectangles are flipped, so the difference is the offset inside the window's view. A frame
  // at (120, 700) with the view at (100, 650) gives (20, 50).
  return AccRect{frame.x - view.x, frame.y - view.y, frame.width, frame.height};
}

using Dictionary = std::map<wxString, std::shared_ptr<AccObject>>;

wxString Key(const std::shared_ptr<AccObject>& parent, wxEvtHandler* window, const wxString& rest) {
  // With no parent, window id 5 and rest "_3_Button", the key is "(null)_5_3_Button". Descriptions
  // include the object's address, so the same item under a different parent object gets a new key.
  return (parent ? parent->Description() : wxString("(null)")) +
         wxString::Format("_%d", PeerId(window)) + rest;
}

// Looks the key up; a found element moves and joins the array. Answers whether found.
bool Reuse(Dictionary& dict, const wxString& key, wxEvtHandler* window, const wxRect& rect,
           ElementArray& array, bool update) {
  const auto it = dict.find(key);
  if (it == dict.end()) return false;
  // A found element is reused as it is. Its class, role and label are not rebuilt; only its frame
  // may change.
  UpdateChangedRect(it->second.get(), window, rect, update);
  array.push_back(it->second);
  return true;
}

// Makes the element for a new key: the platform element, or before 10.10 the view
// element added to the parent view.
std::shared_ptr<AccObject> Make(ElementClass cls, const wxString& role, wxEvtHandler* window,
                                const std::shared_ptr<AccObject>& parent, const wxRect& rect,
                                const wxString* label, int layer, int viewItem, int viewSub,
                                const wxString* viewLabel,
                                const std::function<void(AccElement&)>& numbers) {
  const AccRect frame = ToNSRect(rect);
  // The remembered platform answer decides which element type every new key gets.
  if (IsOSX10_10AndAbove()) {
    auto element = std::make_shared<AccElement>(cls, role, frame, parent, window, layer);
    // The label is kept under Label, where AttributeValue reads it back as the Title for most
    // classes.
    if (label != nullptr) element->StoreValue(attr::Label, AccValue::Text(*label));
    // Only tables and text cells with a non-empty frame get a frame in parent space when created.
    if ((cls == ElementClass::Table || cls == ElementClass::Text) && frame.width > 0 &&
        frame.height > 0)
      element->SetFrameInParentSpace(InParentSpace(window, frame));
    // The factory's callback sets the numbers that Record later sends to the window.
    numbers(*element);
    return element;
  }
  auto view = std::make_shared<CustomNSViewElement>(frame, parent, viewItem, window, layer, viewSub,
                                                    viewLabel);
  // Attaching the view to its parent makes WindowPlatform list it among the parent's Children. A
  // parent that is not an AccView gets nothing attached.
  if (auto parentView = std::dynamic_pointer_cast<AccView>(parent))
    parentView->subviews().push_back(view);
  return view;
}

void Store(Dictionary& dict, const wxString& key, const std::shared_ptr<AccObject>& element,
           ElementArray& array) {
  // Replaces any entry already under the key, then appends the element to the caller's array.
  dict[key] = element;
  array.push_back(element);
}

// The factories of cells named by a row and a column (text, button, check box).
void AddCell(Dictionary& dict, ElementClass cls, const char* suffix, wxEvtHandler* window,
             const std::shared_ptr<AccObject>& parent, int row, int col, const wxRect& rect,
             const wxString& label, ElementArray& array, int layer, bool update) {
  // Both row and column are in the key, so each cell of a grid gets its own element.
  const wxString key = Key(parent, window, wxString::Format("_%d_%d_", row, col) + suffix);
  if (Reuse(dict, key, window, rect, array, update)) return;
  Store(dict, key,
        Make(cls, "AXStaticText", window, parent, rect, &label, layer, row, col, &label,
             [row, col](AccElement& e) {
               e.row = row;
               e.col = col;
             }),
        array);
}

}  // namespace

// A wx window gives its id and an AccPeer gives its own. Anything else, null included, gives -1.
int PeerId(wxEvtHandler* window) {
  if (auto* w = dynamic_cast<wxWindow*>(window)) return w->GetId();
  if (auto* peer = dynamic_cast<AccPeer*>(window)) return peer->GetId();
  return -1;
}

// --- platform elements ---

AccElement::AccElement(ElementClass cls, const wxString& role, const AccRect& frame,
                       const std::shared_ptr<AccObject>& parent, wxEvtHandler* window, int layer_)
    : layer(layer_), class_(cls), frame_(frame), window_(window) {
  // Role and Parent are stored at construction. winHandle and accessibilityPerformPress read
  // Parent back as the event's object.
  StoreValue(attr::Role, AccValue::Text(role));
  StoreValue(attr::Parent, AccValue::Element(parent));
}

wxString AccElement::Description() const {
  return wxString::Format("<%s: %p>", ClassName(class_), static_cast<const void*>(this));
}

// Picks the numbers the window needs to identify this item. Tabs send tabId, and text, button and
// check-box cells send row and column. Outlines send their stored Index, columns colId, rows rowId
// and subId, and splitters and groups item. Tables send only the layer.
ItemRecord AccElement::Record() const {
  ItemRecord r;
  r.layer = layer;
  switch (class_) {
    case ElementClass::Tab:
      r.first = tabId;
      break;
    case ElementClass::Table:
      break;
    case ElementClass::Text:
    case ElementClass::Button:
    case ElementClass::CheckBox:
      r.first = static_cast<int32_t>(row);
      r.second = static_cast<int32_t>(col);
      break;
    case ElementClass::Outline:
      r.first = StoredValue(attr::Index).int32();
      break;
    case ElementClass::Column:
      r.first = colId;
      break;
    case ElementClass::Row:
      r.first = rowId;
      r.second = subId;
      break;
    case ElementClass::Splitter:
    case ElementClass::Group:
      r.first = static_cast<int32_t>(item);
      break;
  }
  return r;
}

// The record lives on the stack and is handed over as client data, so it is valid only while Offer
// runs. If no handler processes the event, the stored value answers.
AccValue AccElement::winHandle(const wxString& attribute) {
  const std::shared_ptr<AccObject> parent = StoredValue(attr::Parent).element();
  wxMacAccNamedAttrEvent event(wxEVT_MAC_ACC_GETNAMEDATTRIBUTE, parent.get());
  event.m_name = attribute;
  event.SetId(1);
  ItemRecord record = Record();
  event.SetClientData(&record);
  if (Offer(window_.get(), event)) return event.m_output;
  return StoredValue(attribute);
}

bool AccElement::AnsweredByWindow(const wxString& attribute) const {
  return WindowAttributes(class_).count(attribute) != 0;
}

AccValue AccElement::AttributeValue(const wxString& attribute) {
  // A table's Rows is answered with the window's Children.
  if (attribute == attr::Rows && class_ == ElementClass::Table) return winHandle(attr::Children);
  if (AnsweredByWindow(attribute)) {
    const AccValue answer = winHandle(attribute);
    // Index and DisclosureLevel from the window are turned into Int32 by AsInteger.
    if (attribute == attr::Index || attribute == attr::DisclosureLevel) return AsInteger(answer);
    return answer;
  }
  // Most classes take Title from the stored Label. Outlines and rows keep any stored Title, which
  // the titled outline factory sets.
  if (attribute == attr::Title && class_ != ElementClass::Outline && class_ != ElementClass::Row)
    return StoredValue(attr::Label);
  // Splitters and groups report their item number as Index without asking the window.
  if (attribute == attr::Index &&
      (class_ == ElementClass::Splitter || class_ == ElementClass::Group))
    return AccValue::Int32(static_cast<int32_t>(item));
  // Tabs, tables and text use a fixed description. Any other class that reaches here uses what is
  // stored, such as TreeListCtrl on titled outlines.
  if (attribute == attr::RoleDescription) {
    const wxString d = accessibilityRoleDescription();
    return d.empty() ? StoredValue(attribute) : AccValue::Text(d);
  }
  if (attribute == attr::Frame) {
    const AccRect f = accessibilityFrame();
    // Frame is a two-item array: the position point, then the size.
    return AccValue::Array({AccValue::Point({f.x, f.y}), AccValue::Size({f.width, f.height})});
  }
  // Derived by the platform from what it stores, never through the getters again.
  if (attribute == attr::Position) return AccValue::Point({frame_.x, frame_.y});
  if (attribute == attr::Size) return AccValue::Size({frame_.width, frame_.height});
  return StoredValue(attribute);
}

AccRect AccElement::accessibilityFrame() {
  // A stored frame with positive width and height wins. Otherwise the window is asked for Position
  // and Size, and an answer of any other kind gives the zero rectangle.
  if (frame_.width > 0 && frame_.height > 0) return frame_;
  const AccValue position = winHandle(attr::Position);
  const AccValue size = winHandle(attr::Size);
  if (position.kind() != AccValue::Kind::Point || size.kind() != AccValue::Kind::Size)
    return AccRect{};
  return AccRect{position.point().x, position.point().y, size.size().width, size.size().height};
}

// Tabs, tables, outlines, columns and rows answer true. Every other class gives no answer.
std::optional<bool> AccElement::isAccessibilityFocused() const {
  switch (class_) {
    case ElementClass::Tab:
    case ElementClass::Table:
    case ElementClass::Outline:
    case ElementClass::Column:
    case ElementClass::Row:
      return true;
    default:
      return std::nullopt;
  }
}

// Empty text means no fixed description, and AttributeValue then uses the stored one.
wxString AccElement::accessibilityRoleDescription() {
  switch (class_) {
    case ElementClass::Tab:
      return wxS("tab");
    case ElementClass::Table:
      return wxS("List");
    case ElementClass::Text:
      return wxS("Text");
    default:
      return wxString();
  }
}

int AccElement::accessibilityOrientation() {
  const AccValue answer = winHandle(attr::Orientation);
  // No answer compares equal to the first value.
  if (answer.IsNothing() ||
      (answer.kind() == AccValue::Kind::Text && answer.text() == wxS("AXVerticalOrientationValue")))
    return 1;
  // A text answer matching neither orientation value, or an answer of another kind, gives 0.
  if (answer.kind() == AccValue::Kind::Text && answer.text() == wxS("AXHorizontalOrientationValue"))
    return 2;
  return 0;
}

bool AccElement::isAccessibilityDisclosed() {
  // Only Bool or Int32 answers count, and nonzero means disclosed. Any other answer gives false.
  const AccValue answer = winHandle(attr::Disclosing);
  if (answer.kind() == AccValue::Kind::Bool || answer.kind() == AccValue::Kind::Int32)
    return answer.int32() != 0;
  return false;
}

bool AccElement::accessibilityPerformPress() {
  const std::shared_ptr<AccObject> parent = StoredValue(attr::Parent).element();
  wxMacAccNamedAttrEvent event(wxEVT_MAC_ACC_PERFORMNAMEDACTION, parent.get());
  event.m_name = wxS("AXPressAction");
  // The event id is tabId for every class.
  event.SetId(tabId);
  Offer(window_.get(), event);
  // The press reports true whether or not a handler processed it.
  return true;
}

// --- the view element ---

CustomNSViewElement::CustomNSViewElement(const AccRect& frame,
                                         const std::shared_ptr<AccObject>& parent, int itemId,
                                         wxEvtHandler* window, int layer, int itemSubId,
                                         const wxString* label)
    : itemId_(itemId),
      itemSubId_(itemSubId),
      window_(window),
      layer_(layer),
      parent_(parent),
      rememberedFrame_(frame) {
  // A label is stored as Title. When the window does not answer Title, the final winHandle
  // fallback returns it from storage.
  if (label != nullptr) StoreValue(attr::Title, AccValue::Text(*label));
}

wxString CustomNSViewElement::Description() const {
  return wxString::Format("<CustomNSViewElement: %p>", static_cast<const void*>(this));
}

// Works like AccElement::winHandle, but the record comes from the constructor's layer, item id and
// sub id. The parent is held weakly, so a parent that no longer exists sends a null object.
AccValue CustomNSViewElement::winHandle(const wxString& attribute) {
  const std::shared_ptr<AccObject> parent = parent_.lock();
  wxMacAccNamedAttrEvent event(wxEVT_MAC_ACC_GETNAMEDATTRIBUTE, parent.get());
  event.m_name = attribute;
  event.SetId(1);
  // Stopping propagation keeps the query to this window's own handlers.
  event.StopPropagation();
  ItemRecord record{layer_, itemId_, itemSubId_};
  event.SetClientData(&record);
  if (Offer(window_.get(), event)) return event.m_output;
  return StoredValue(attribute);
}

// The eight fixed names come first, then any names the window adds, skipping duplicates. The added
// names are used whether or not the event was marked handled.
AccValue CustomNSViewElement::accessibilityAttributeNames() {
  std::vector<AccValue> names;
  for (const wxString* n : {&attr::Role, &attr::RoleDescription, &attr::Parent, &attr::Children,
                            &attr::Window, &attr::TopLevelUIElement, &attr::Position, &attr::Size})
    names.push_back(AccValue::Text(*n));
  const std::shared_ptr<AccObject> parent = parent_.lock();
  wxMacAccGetNamesEvent event(wxEVT_MAC_ACC_GETALLATTRIBUTENAMES, parent.get());
  event.SetId(1);
  event.StopPropagation();
  ItemRecord record{layer_, itemId_, itemSubId_};
  event.SetClientData(&record);
  Offer(window_.get(), event);
  for (const wxString& name : event.m_names) {
    const AccValue text = AccValue::Text(name);
    if (std::find(names.begin(), names.end(), text) == names.end()) names.push_back(text);
  }
  return AccValue::Array(names);
}

AccValue CustomNSViewElement::accessibilityAttributeValue(const wxString& attribute) {
  const auto cached = cache_.find(attribute);
  // These are cached only when the answer has the expected kind: Int32 or Bool for Disclosing,
  // Text for the rest. An unanswered query is therefore asked again next time.
  if (attribute == attr::Role || attribute == attr::Subrole || attribute == attr::RoleDescription ||
      attribute == attr::Description || attribute == attr::Orientation ||
      attribute == attr::Disclosing) {
    if (cached != cache_.end()) return cached->second;
    const AccValue answer = winHandle(attribute);
    const bool keep = attribute == attr::Disclosing ? (answer.kind() == AccValue::Kind::Int32 ||
                                                       answer.kind() == AccValue::Kind::Bool)
                                                    : answer.kind() == AccValue::Kind::Text;
    if (keep) {
      cache_[attribute] = answer;
      StoreValue(attribute, answer);
    }
    return answer;
  }
  // These are cached whatever the answer, empty included, so the window is asked at most once per
  // element for each of them.
  if (attribute == attr::MinValue || attribute == attr::MaxValue || attribute == attr::Window ||
      attribute == attr::TopLevelUIElement) {
    if (cached != cache_.end()) return cached->second;
    const AccValue answer = winHandle(attribute);
    cache_[attribute] = answer;
    StoreValue(attribute, answer);
    return answer;
  }
  // A remembered frame with positive size answers Size and Position. Otherwise the window is
  // asked.
  const bool framed = rememberedFrame_.width > 0 && rememberedFrame_.height > 0;
  if (attribute == attr::Size)
    return framed ? AccValue::Size({rememberedFrame_.width, rememberedFrame_.height})
                  : winHandle(attribute);
  if (attribute == attr::Position)
    return framed ? AccValue::Point({rememberedFrame_.x, rememberedFrame_.y})
                  : winHandle(attribute);
  // Gives an empty element once the parent has been destroyed.
  if (attribute == attr::Parent) return AccValue::Element(parent_.lock());
  return winHandle(attribute);
}

bool CustomNSViewElement::accessibilityPerformPress() {
  const std::shared_ptr<AccObject> parent = parent_.lock();
  wxMacAccNamedAttrEvent event(wxEVT_MAC_ACC_PERFORMNAMEDACTION, parent.get());
  event.m_name = wxS("AXPressAction");
  event.SetId(itemId_);
  Offer(window_.get(), event);
  return true;
}

// --- moving an element ---

void UpdateChangedRect(AccObject* element, wxEvtHandler* window, wxRect rect, bool update) {
  // An empty or negative rectangle never moves an element.
  if (rect.width <= 0 || rect.height <= 0) return;
  const AccRect converted = ToNSRect(rect);
  // When update is false the element keeps its old frame.
  if (!update) return;
  // The remembered platform answer picks which element type gets moved. An element of the other
  // type is left as it was.
  if (IsOSX10_10AndAbove()) {
    if (auto* e = dynamic_cast<AccElement*>(element)) {
      e->SetAccessibilityFrame(converted);
      // The frame in parent space is recomputed along with the frame, so the two stay consistent.
      e->SetFrameInParentSpace(InParentSpace(window, converted));
    }
  } else if (auto* v = dynamic_cast<CustomNSViewElement*>(element)) {
    v->SetRememberedFrame(converted);
  }
}

// --- factories ---

void CreateAndAddNSAccesibilityButtonElement(wxEvtHandler* window,
                                             const std::shared_ptr<AccObject>& parent, int item,
                                             const wxRect& rect, const wxString& label,
                                             ElementArray& array, int layer, bool update) {
  static Dictionary tabDict;
  // Tab buttons are keyed by item alone. The same item, parent and window therefore always find
  // the same element.
  const wxString key = Key(parent, window, wxString::Format("_%d_Button", item));
  if (Reuse(tabDict, key, window, rect, array, update)) return;
  Store(tabDict, key,
        Make(ElementClass::Tab, "AXRadioButton", window, parent, rect, &label, layer, item, -1,
             nullptr, [item](AccElement& e) { e.tabId = item; }),
        array);
}

void CreateAndAddNSAccesibilityTableElement(wxEvtHandler* window,
                                            const std::shared_ptr<AccObject>& parent,
                                            const wxRect& rect, ElementArray& array, int layer,
                                            bool update) {
  static Dictionary tableDict;
  // One table element per parent and window.
  const wxString key = Key(parent, window, "_Table");
  if (Reuse(tableDict, key, window, rect, array, update)) return;
  Store(tableDict, key,
        Make(ElementClass::Table, "AXList", window, parent, rect, nullptr, layer, -1, -1, nullptr,
             [](AccElement&) {}),
        array);
}

void CreateAndAddNSAccesibilityTextElement(wxEvtHandler* window,
                                           const std::shared_ptr<AccObject>& parent, const int& row,
                                           const wxRect& rect, const wxString& label,
                                           ElementArray& array, int layer, int col, bool update) {
  static Dictionary textDict;
  // Here col comes after layer in the argument list, while AddCell takes row and col side by side.
  AddCell(textDict, ElementClass::Text, "text", window, parent, row, col, rect, label, array, layer,
          update);
}

void CreateAndAddNSAccesibilityOutLineElement(wxEvtHandler* window,
                                              const std::shared_ptr<AccObject>& parent,
                                              const wxRect& rect, ElementArray& array, int layer,
                                              bool update) {
  // This overload keeps its own dictionary, separate from the titled overload below, so the two
  // never share an element.
  static Dictionary outLineDict;
  const wxString key = Key(parent, window, "_OutLine");
  if (Reuse(outLineDict, key, window, rect, array, update)) return;
  Store(outLineDict, key,
        Make(ElementClass::Outline, "AXOutline", window, parent, rect, nullptr, layer, -1, -1,
             nullptr, [](AccElement&) {}),
        array);
}

void CreateAndAddNSAccesibilityOutLineElement(wxEvtHandler* window,
                                              const std::shared_ptr<AccObject>& parent,
                                              const wxRect& rect, ElementArray& array,
                                              const wxString& title, int index, int layer,
                                              bool update) {
  static Dictionary outLineDict;
  // The title is part of the key. A new title makes a new element, while the old one stays cached.
  const wxString key = Key(parent, window, "_" + title + "_OutLine");
  if (Reuse(outLineDict, key, window, rect, array, update)) return;
  Store(outLineDict, key,
        Make(ElementClass::Outline, "AXOutline", window, parent, rect, nullptr, layer, -1, -1,
             nullptr,
             [&title, index](AccElement& e) {
               e.StoreValue(attr::Title, AccValue::Text(title));
               e.StoreValue(attr::RoleDescription, AccValue::Text("TreeListCtrl"));
               e.StoreValue(attr::Index, AccValue::Int32(index));
             }),
        array);
}

void CreateAndAddNSAccesibilityColumnElement(wxEvtHandler* window,
                                             const std::shared_ptr<AccObject>& parent,
                                             const int& col, const wxRect& rect,
                                             const wxString& label, ElementArray& array, int layer,
                                             bool update) {
  static Dictionary rowDict;
  // Keyed by column number alone.
  const wxString key = Key(parent, window, wxString::Format("_%d_Column", col));
  if (Reuse(rowDict, key, window, rect, array, update)) return;
  const int c = col;
  Store(rowDict, key,
        Make(ElementClass::Column, "AXColumn", window, parent, rect, &label, layer, c, -1, nullptr,
             [c](AccElement& e) { e.colId = c; }),
        array);
}

void CreateAndAddNSAccesibilityRowElement(wxEvtHandler* window,
                                          const std::shared_ptr<AccObject>& parent, const int& row,
                                          const wxRect& rect, ElementArray& array, int layer,
                                          bool update) {
  static Dictionary rowDict;
  // Keyed by row alone. The other row overload has its own dictionary, so the two never share an
  // element.
  const wxString key = Key(parent, window, wxString::Format("_%d_Row", row));
  if (Reuse(rowDict, key, window, rect, array, update)) return;
  const int r = row;
  Store(rowDict, key,
        Make(ElementClass::Row, "AXOutlineRow", window, parent, rect, nullptr, layer, r, -1,
             nullptr, [r](AccElement& e) { e.rowId = r; }),
        array);
}

void CreateAndAddNSAccesibilityRowElement(wxEvtHandler* window,
                                          const std::shared_ptr<AccObject>& parent, int row,
                                          int subId, int index, const wxRect& rect,
                                          ElementArray& array, int layer, bool update) {
  static Dictionary rowDict;
  // Before 10.10 two rows that differ only in sub id share one view element.
  const wxString key = IsOSX10_10AndAbove()
                           ? Key(parent, window, wxString::Format("_%d_%d_Row", row, subId))
                           : Key(parent, window, wxString::Format("_%d_Row", row));
  if (Reuse(rowDict, key, window, rect, array, update)) return;
  // Only an AccElement keeps the sub id and index. A view element gets the row as its item id and
  // -1 as its sub id.
  Store(rowDict, key,
        Make(ElementClass::Row, "AXOutlineRow", window, parent, rect, nullptr, layer, row, -1,
             nullptr,
             [row, subId, index](AccElement& e) {
               e.rowId = row;
               e.subId = subId;
               e.StoreValue(attr::Index, AccValue::Int32(index));
             }),
        array);
}

void CreateAndAddNSAccesibilityButtonElement(wxEvtHandler* window,
                                             const std::shared_ptr<AccObject>& parent, int row,
                                             int col, const wxRect& rect, const wxString& label,
                                             ElementArray& array, int layer, bool update) {
  static Dictionary buttonDict;
  AddCell(buttonDict, ElementClass::Button, "Button", window, parent, row, col, rect, label, array,
          layer, update);
}

void CreateAndAddNSAccesibilityCheckBoxElement(wxEvtHandler* window,
                                               const std::shared_ptr<AccObject>& parent, int row,
                                               int col, const wxRect& rect, const wxString& label,
                                               ElementArray& array, int layer, bool update) {
  static Dictionary checkBoxDict;
  AddCell(checkBoxDict, ElementClass::CheckBox, "CheckBox", window, parent, row, col, rect, label,
          array, layer, update);
}

void CreateAndAddNSAccesibilitySplitterElement(wxEvtHandler* window,
                                               const std::shared_ptr<AccObject>& parent, int item,
                                               const wxRect& rect, ElementArray& array, int layer,
                                               bool update) {
  static Dictionary splitterDict;
  // Keyed by item number alone.
  const wxString key = Key(parent, window, wxString::Format("_%d_Splitter", item));
  if (Reuse(splitterDict, key, window, rect, array, update)) return;
  Store(splitterDict, key,
        Make(ElementClass::Splitter, "AXSplitter", window, parent, rect, nullptr, layer, item, -1,
             nullptr, [item](AccElement& e) { e.item = item; }),
        array);
}

void CreateAndAddNSAccesibilityGroupElement(wxEvtHandler* window,
                                            const std::shared_ptr<AccObject>& parent, int item,
                                            const wxRect& rect, ElementArray& array, int layer,
                                            bool update) {
  static Dictionary groupDict;
  // Keyed by item number alone.
  const wxString key = Key(parent, window, wxString::Format("_%d_Group", item));
  if (Reuse(groupDict, key, window, rect, array, update)) return;
  Store(groupDict, key,
        Make(ElementClass::Group, "AXGroup", window, parent, rect, nullptr, layer, item, -1,
             nullptr, [item](AccElement& e) { e.item = item; }),
        array);
}

void CreateAndAddNSAccesibilityElement(wxEvtHandler* window,
                                       const std::shared_ptr<AccObject>& parent, int row, int col,
                                       const wxRect& rect, const wxString& label,
                                       ElementArray& array, int layer, int kind, bool update) {
  // kind picks the factory: 3 makes a check-box cell, 2 or 10 a button cell, and any other value a
  // text cell.
  if (kind == 3) {
    CreateAndAddNSAccesibilityCheckBoxElement(window, parent, row, col, rect, label, array, layer,
                                              update);
  } else if (kind == 2 || kind == 10) {
    CreateAndAddNSAccesibilityButtonElement(window, parent, row, col, rect, label, array, layer,
                                            update);
  } else {
    CreateAndAddNSAccesibilityTextElement(window, parent, row, rect, label, array, layer, col,
                                          update);
  }
}

}  // namespace tavro::accessibility
