/*
 * Connects wx windows to macOS-style accessibility objects. Each wxWindow gets one cached AccView
 * whose kind comes from the control's class. Attribute queries go either straight to the current
 * Platform or through the wxOSX_acc* hooks. The hooks first offer a wxMacAcc event to the window
 * and fall back to the Platform when no handler processes it. The Platform is a process-wide,
 * replaceable object, a WindowPlatform by default, that SetPlatform can swap. ToNSRect flips
 * screen geometry against the first screen's height, and IsOSX10_10AndAbove keeps one platform
 * answer until it is reset.
 */
#include "accessibility/accbridge.h"

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/scrolbar.h>
#include <wx/spinbutt.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>
#include <wx/toolbar.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstdlib>
#include <map>

namespace tavro::accessibility {

// --- event types and classes, registered while static objects are initialised ---

wxDEFINE_EVENT(wxEVT_MAC_ACC_GETCHILDATPOINT, wxMacAccGetChildEvent);
wxDEFINE_EVENT(wxEVT_MAC_ACC_GETFOCUSEDCHILD, wxMacAccGetChildEvent);
wxDEFINE_EVENT(wxEVT_MAC_ACC_GETALLATTRIBUTENAMES, wxMacAccGetNamesEvent);
wxDEFINE_EVENT(wxEVT_MAC_ACC_GETALLPARAMETERIZEDATTRIBUTENAMES, wxMacAccGetNamesEvent);
wxDEFINE_EVENT(wxEVT_MAC_ACC_GETNAMEDATTRIBUTE, wxMacAccNamedAttrEvent);
wxDEFINE_EVENT(wxEVT_MAC_ACC_SETNAMEDATTRIBUTE, wxMacAccNamedAttrEvent);
wxDEFINE_EVENT(wxEVT_MAC_ACC_ISNAMEDATTRIBUTESETTABLE, wxMacAccNamedAttrEvent);
wxDEFINE_EVENT(wxEVT_MAC_ACC_GETALLACTIONNAMES, wxMacAccGetNamesEvent);
wxDEFINE_EVENT(wxEVT_MAC_ACC_PERFORMNAMEDACTION, wxMacAccNamedAttrEvent);
wxDEFINE_EVENT(wxEVT_MAC_ACC_GETNAMEDACTIONDESCRIPTION, wxMacAccNamedAttrEvent);

wxIMPLEMENT_DYNAMIC_CLASS(wxMacAccEvent, wxCommandEvent);
wxIMPLEMENT_DYNAMIC_CLASS(wxMacAccGetChildEvent, wxMacAccEvent);
wxIMPLEMENT_DYNAMIC_CLASS(wxMacAccGetNamesEvent, wxMacAccEvent);
wxIMPLEMENT_DYNAMIC_CLASS(wxMacAccNamedAttrEvent, wxMacAccEvent);

// Integer coordinates convert exactly to the doubles the point value holds.
void wxMacAccNamedAttrEvent::SetPointOutputType(const wxPoint& point) {
  m_output = AccValue::Point({static_cast<double>(point.x), static_cast<double>(point.y)});
}

void wxMacAccNamedAttrEvent::SetSizeOutputType(int width, int height) {
  m_output = AccValue::Size({static_cast<double>(width), static_cast<double>(height)});
}

void wxMacAccNamedAttrEvent::SetArrOutputType(const AccValue& array) {
  // A shallow copy: a new array holding the same elements.
  m_output = AccValue::Array(array.items());
}

namespace {

// Offers an event to the peer as the window's own event handling would.
bool Offer(wxEvtHandler* peer, wxEvent& event) {
  // A window goes through HandleWindowEvent, so handlers pushed onto it see the event too. Any
  // other handler uses SafelyProcessEvent. The result says whether some handler processed the
  // event.
  if (auto* window = dynamic_cast<wxWindow*>(peer)) return window->HandleWindowEvent(event);
  return peer->SafelyProcessEvent(event);
}

// These names appear in Description and therefore in the cache keys built from a view's
// description. A value without a case gets wxNSView.
const char* KindName(ViewKind kind) {
  switch (kind) {
    case ViewKind::View:
      return "wxNSView";
    case ViewKind::Button:
      return "wxNSButton";
    case ViewKind::Panel:
      return "wxNSPanel";
    case ViewKind::PopUpButton:
      return "wxNSPopUpButton";
    case ViewKind::ComboBox:
      return "wxNSComboBox";
    case ViewKind::ProgressIndicator:
      return "wxNSProgressIndicator";
    case ViewKind::TableView:
      return "wxNSTableView";
    case ViewKind::Scroller:
      return "wxNSScroller";
    case ViewKind::Stepper:
      return "wxNSStepper";
    case ViewKind::Box:
      return "wxNSBox";
    case ViewKind::StaticTextView:
      return "wxNSStaticTextView";
    case ViewKind::SecureTextField:
      return "wxNSSecureTextField";
    case ViewKind::TextScrollView:
      return "wxNSTextScrollView";
    case ViewKind::TextFieldEditor:
      return "wxNSTextFieldEditor";
    case ViewKind::TextView:
      return "wxNSTextView";
    case ViewKind::TextField:
      return "wxNSTextField";
    case ViewKind::ToolBarButton:
      return "wxNSToolBarButton";
  }
  return "wxNSView";
}

// Created on first use. CurrentPlatform therefore has an object before any SetPlatform call, and
// SetPlatform replaces the pointer held here.
std::shared_ptr<Platform>& PlatformSlot() {
  static std::shared_ptr<Platform> platform = std::make_shared<WindowPlatform>();
  return platform;
}

// Holds one view per window and keeps it alive until the window's destroy handler erases the
// entry.
std::map<wxWindow*, std::shared_ptr<AccView>>& Views() {
  static std::map<wxWindow*, std::shared_ptr<AccView>> views;
  return views;
}

// The two remembered values of IsOSX10_10AndAbove.
bool g_testedOSX10_10 = false;
bool g_isOSX10_10 = false;

// Acts as the parent of every view whose window has no parent. It answers attributes only from its
// stored values.
class Application : public AccObject {
 public:
  wxString Description() const override { return wxS("<NSApplication>"); }
  AccValue AttributeValue(const wxString& attribute) override { return StoredValue(attribute); }
};

}  // namespace

// --- views ---

AccView::AccView(ViewKind kind, wxEvtHandler* peer) : kind_(kind), peer_(peer) {}
AccView::~AccView() = default;

// Null whenever the peer is not a wxWindow. Callers then fall back to stored values or the
// platform.
wxWindow* AccView::window() const { return dynamic_cast<wxWindow*>(peer_.get()); }

wxString AccView::Description() const {
  // The address is included, so two views of the same kind get different descriptions.
  return wxString::Format("<%s: %p>", KindName(kind_), static_cast<const void*>(this));
}

bool AccView::accessibilityIsIgnored() {
  // Plain views and panels are never ignored, whatever the platform says. Every other kind asks
  // the platform.
  if (kind_ == ViewKind::View || kind_ == ViewKind::Panel) return false;
  return CurrentPlatform().IsIgnored(*this);
}

bool AccView::accessibilityIsAttributeSettable(const wxString& attribute) {
  // Plain views and panels report every attribute settable without asking the platform.
  if (kind_ == ViewKind::View || kind_ == ViewKind::Panel) return true;
  return CurrentPlatform().IsAttributeSettable(*this, attribute);
}

AccValue AccView::accessibilityAttributeNames() {
  // Plain views and buttons let their window add names through the names event. Other kinds take
  // the platform's list unchanged.
  if (kind_ == ViewKind::View || kind_ == ViewKind::Button)
    return wxOSX_accNamesEvent(this, Selector::AttributeNames);
  return CurrentPlatform().AttributeNames(*this);
}

AccValue AccView::accessibilityAttributeValue(const wxString& attribute) {
  // Panels skip the value event and ask the platform directly. Every other kind first offers its
  // window a get-attribute event.
  if (kind_ == ViewKind::Panel) return CurrentPlatform().AttributeValue(*this, attribute);
  return wxOSX_accValueEvent(this, Selector::AttributeValue, attribute);
}

wxString AccView::accessibilityTitle() {
  // A button whose peer is a window takes its title from the window label. Anything else lets the
  // platform decide.
  if (kind_ == ViewKind::Button) {
    if (wxWindow* w = window()) return w->GetLabel();
  }
  return CurrentPlatform().Title(*this);
}

// Checks run in order and the first match wins, so the button family comes before everything else.
// A text control with wxTE_PASSWORD becomes SecureTextField before single or multi line is looked
// at. Unmatched windows, and null, give View.
ViewKind KindOf(const wxWindow* w) {
  if (dynamic_cast<const wxAnyButton*>(w) || dynamic_cast<const wxCheckBox*>(w) ||
      dynamic_cast<const wxRadioButton*>(w))
    return ViewKind::Button;
  if (dynamic_cast<const wxDialog*>(w)) return ViewKind::Panel;
  if (dynamic_cast<const wxComboBox*>(w)) return ViewKind::ComboBox;
  if (dynamic_cast<const wxChoice*>(w)) return ViewKind::PopUpButton;
  if (dynamic_cast<const wxGauge*>(w)) return ViewKind::ProgressIndicator;
  if (dynamic_cast<const wxListCtrl*>(w)) return ViewKind::TableView;
  if (dynamic_cast<const wxScrollBar*>(w)) return ViewKind::Scroller;
  if (dynamic_cast<const wxSpinButton*>(w)) return ViewKind::Stepper;
  if (dynamic_cast<const wxStaticBox*>(w)) return ViewKind::Box;
  if (dynamic_cast<const wxStaticText*>(w)) return ViewKind::StaticTextView;
  if (auto* text = dynamic_cast<const wxTextCtrl*>(w)) {
    if (text->HasFlag(wxTE_PASSWORD)) return ViewKind::SecureTextField;
    return text->IsMultiLine() ? ViewKind::TextView : ViewKind::TextField;
  }
  if (dynamic_cast<const wxToolBar*>(w)) return ViewKind::ToolBarButton;
  return ViewKind::View;
}

// Returns the cached view, or makes, caches and returns a new one. A null window gives null.
std::shared_ptr<AccView> ViewFor(wxWindow* window) {
  if (window == nullptr) return nullptr;
  auto& views = Views();
  const auto it = views.find(window);
  if (it != views.end()) return it->second;
  auto view = std::make_shared<AccView>(KindOf(window), window);
  views[window] = view;
  // The comparison keeps a destroy event for some other window from erasing this entry. Skip lets
  // other destroy handlers still run.
  window->Bind(wxEVT_DESTROY, [window](wxWindowDestroyEvent& event) {
    if (event.GetEventObject() == window) Views().erase(window);
    event.Skip();
  });
  return view;
}

// --- the platform ---

Platform::~Platform() = default;

Platform& CurrentPlatform() { return *PlatformSlot(); }

// Passing null installs a fresh WindowPlatform, so the slot never holds null. The previous
// platform is returned so a caller can restore it.
std::shared_ptr<Platform> SetPlatform(std::shared_ptr<Platform> platform) {
  std::shared_ptr<Platform> previous = PlatformSlot();
  PlatformSlot() = platform ? std::move(platform) : std::make_shared<WindowPlatform>();
  return previous;
}

// Gives the same nine names for every view.
AccValue WindowPlatform::AttributeNames(AccView&) {
  std::vector<AccValue> names;
  for (const wxString* n :
       {&attr::Role, &attr::Title, &attr::Parent, &attr::Children, &attr::Position, &attr::Size,
        &attr::Enabled, &attr::Focused, &attr::Window})
    names.push_back(AccValue::Text(*n));
  return AccValue::Array(names);
}

AccValue WindowPlatform::AttributeValue(AccView& view, const wxString& attribute) {
  wxWindow* w = view.window();
  // A view without a window answers only from its stored values.
  if (w == nullptr) return view.StoredValue(attribute);
  // The role comes from the kind. Buttons are refined by concrete class, so a check box reports
  // AXCheckBox even though its kind is Button.
  if (attribute == attr::Role) {
    switch (view.kind()) {
      case ViewKind::Button:
        if (dynamic_cast<wxCheckBox*>(w)) return AccValue::Text("AXCheckBox");
        if (dynamic_cast<wxRadioButton*>(w)) return AccValue::Text("AXRadioButton");
        return AccValue::Text("AXButton");
      case ViewKind::Panel:
        return AccValue::Text("AXWindow");
      case ViewKind::PopUpButton:
        return AccValue::Text("AXPopUpButton");
      case ViewKind::ComboBox:
        return AccValue::Text("AXComboBox");
      case ViewKind::ProgressIndicator:
        return AccValue::Text("AXProgressIndicator");
      case ViewKind::TableView:
        return AccValue::Text("AXTable");
      case ViewKind::Scroller:
        return AccValue::Text("AXScrollBar");
      case ViewKind::Stepper:
        return AccValue::Text("AXIncrementor");
      case ViewKind::StaticTextView:
        return AccValue::Text("AXStaticText");
      case ViewKind::TextView:
        return AccValue::Text("AXTextArea");
      case ViewKind::TextScrollView:
        return AccValue::Text("AXScrollArea");
      case ViewKind::SecureTextField:
      case ViewKind::TextField:
      case ViewKind::TextFieldEditor:
        return AccValue::Text("AXTextField");
      case ViewKind::ToolBarButton:
        return AccValue::Text("AXButton");
      case ViewKind::View:
      case ViewKind::Box:
        return AccValue::Text("AXGroup");
    }
  }
  if (attribute == attr::Title) return AccValue::Text(w->GetLabel());
  if (attribute == attr::Enabled) return AccValue::Bool(w->IsEnabled());
  if (attribute == attr::Focused) return AccValue::Bool(w->HasFocus());
  if (attribute == attr::Position || attribute == attr::Size) {
    // Position is the flipped origin. With a screen height of 1000, a window at y 100 with height
    // 50 reports y 850.
    const AccRect r = ToNSRect(w->GetScreenRect());
    return attribute == attr::Position ? AccValue::Point({r.x, r.y})
                                       : AccValue::Size({r.width, r.height});
  }
  // Real child windows come first, each through ViewFor so it gets its cached view. The element
  // views added to this view's subviews follow them.
  if (attribute == attr::Children) {
    std::vector<AccValue> children;
    for (wxWindow* child : w->GetChildren()) children.push_back(AccValue::Element(ViewFor(child)));
    for (const auto& sub : view.subviews()) children.push_back(AccValue::Element(sub));
    return AccValue::Array(children);
  }
  // A window without a parent reports the shared application object as its parent.
  if (attribute == attr::Parent)
    return w->GetParent() ? AccValue::Element(ViewFor(w->GetParent()))
                          : AccValue::Element(GetNSApplication());
  if (attribute == attr::Window || attribute == attr::TopLevelUIElement)
    return AccValue::Element(ViewFor(wxGetTopLevelParent(w)));
  // Only text controls, check boxes (1 or 0) and gauges read a live value. Any other window falls
  // through to the stored value.
  if (attribute == attr::Value) {
    if (auto* text = dynamic_cast<wxTextCtrl*>(w)) return AccValue::Text(text->GetValue());
    if (auto* box = dynamic_cast<wxCheckBox*>(w)) return AccValue::Int32(box->GetValue() ? 1 : 0);
    if (auto* gauge = dynamic_cast<wxGauge*>(w)) return AccValue::Int32(gauge->GetValue());
  }
  // Any attribute not answered above falls back to what SetAttributeValue stored.
  return view.StoredValue(attribute);
}

// Only Focused, when the window accepts focus, and Value on a text control are settable.
// Windowless views report nothing settable.
bool WindowPlatform::IsAttributeSettable(AccView& view, const wxString& attribute) {
  wxWindow* w = view.window();
  if (w == nullptr) return false;
  if (attribute == attr::Focused) return w->AcceptsFocus();
  if (attribute == attr::Value) return dynamic_cast<wxTextCtrl*>(w) != nullptr;
  return false;
}

void WindowPlatform::SetAttributeValue(AccView& view, const AccValue& value,
                                       const wxString& attribute) {
  // The window is left untouched. The stored value is read back only for attributes that
  // AttributeValue does not answer from the window.
  view.StoreValue(attribute, value);
}

bool WindowPlatform::IsIgnored(AccView& view) {
  // The platform hides plain container views; controls and windows are exposed.
  return view.kind() == ViewKind::View;
}

wxString WindowPlatform::Title(AccView& view) {
  wxWindow* w = view.window();
  return w ? w->GetLabel() : wxString();
}

// Only the first display's height is used; it is the line ToNSRect flips against.
double WindowPlatform::FirstScreenHeight() { return wxGetDisplaySize().y; }

// Non-window peers have no rectangle and answer false.
bool WindowPlatform::ScreenRect(wxEvtHandler* peer, wxRect* rect) {
  auto* w = dynamic_cast<wxWindow*>(peer);
  if (w == nullptr) return false;
  *rect = w->GetScreenRect();
  return true;
}

// --- hooks ---

AccValue wxOSX_accNamesEvent(AccView* view, Selector) {
  wxEvtHandler* peer = view ? view->peer() : nullptr;
  if (peer == nullptr) return {};
  // Starts from the platform's names and then appends names the handler put in m_names, skipping
  // duplicates. Whether the event was handled is ignored, so an unanswered event leaves the
  // platform list as it was.
  AccValue answer = CurrentPlatform().AttributeNames(*view);
  wxMacAccGetNamesEvent event(wxEVT_MAC_ACC_GETALLATTRIBUTENAMES, view);
  event.SetEventObject(peer);
  // Stopping propagation keeps this command event from climbing to parent windows, so only this
  // window's handlers can add names.
  event.StopPropagation();
  Offer(peer, event);
  for (const wxString& name : event.m_names) {
    const AccValue text = AccValue::Text(name);
    auto& items = answer.items();
    if (std::find(items.begin(), items.end(), text) == items.end()) items.push_back(text);
  }
  return answer;
}

AccValue wxOSX_accValueEvent(AccView* view, Selector selector, const wxString& attribute) {
  wxEvtHandler* peer = view ? view->peer() : nullptr;
  if (peer == nullptr) return {};
  wxMacAccNamedAttrEvent event(wxEVT_MAC_ACC_GETNAMEDATTRIBUTE, view);
  event.m_name = attribute;
  event.StopPropagation();
  // Only the AttributeValue selector gets an answer. Any other selector returns an empty value
  // without offering the event.
  if (selector != Selector::AttributeValue) return {};
  event.SetEventObject(peer);
  // A processed event answers with whatever the handler left in m_output, even an empty value.
  // Otherwise the platform answers.
  if (Offer(peer, event)) return event.m_output;
  return CurrentPlatform().AttributeValue(*view, attribute);
}

bool wxOSX_accIsSettableEvent(AccView* view, Selector, const wxString& attribute) {
  wxEvtHandler* peer = view ? view->peer() : nullptr;
  if (peer == nullptr) return false;
  wxMacAccNamedAttrEvent event(wxEVT_MAC_ACC_ISNAMEDATTRIBUTESETTABLE, view);
  event.m_name = attribute;
  // A handler that processes the event decides through m_settable. Otherwise the platform answers.
  if (Offer(peer, event)) return event.m_settable;
  return CurrentPlatform().IsAttributeSettable(*view, attribute);
}

void wxOSX_accSetValueEvent(AccView* view, Selector, const AccValue& value,
                            const wxString& attribute) {
  wxEvtHandler* peer = view ? view->peer() : nullptr;
  if (peer == nullptr) return;
  wxMacAccNamedAttrEvent event(wxEVT_MAC_ACC_SETNAMEDATTRIBUTE, view);
  event.m_name = attribute;
  event.m_value = value;
  // The platform stores the value only when no handler processed the event.
  if (!Offer(peer, event)) CurrentPlatform().SetAttributeValue(*view, value, attribute);
}

AccValue wxOSX_accParameterValueEvent(AccView* view, Selector, const wxString& attribute,
                                      const AccValue& parameter) {
  if (view == nullptr || view->peer() == nullptr) return {};
  // Parameterized queries are never offered to the window. They go straight to the platform.
  return CurrentPlatform().ParameterizedAttributeValue(*view, attribute, parameter);
}

AccValue wxOSX_accHitTestEvent(AccView* view, Selector, const AccPoint& point) {
  wxEvtHandler* peer = view ? view->peer() : nullptr;
  if (peer == nullptr) return {};
  wxMacAccGetChildEvent event(wxEVT_MAC_ACC_GETCHILDATPOINT, view);
  // The event gets the point truncated to ints, while the platform fallback gets the original
  // doubles.
  event.m_point = wxPoint(static_cast<int>(point.x), static_cast<int>(point.y));
  if (Offer(peer, event)) return event.m_child;
  return CurrentPlatform().HitTest(*view, point);
}

// --- utilities ---

bool IsOSX10_10AndAbove() {
  // Only the first call asks the platform. Later calls return the remembered answer until
  // ResetOSX10_10AndAboveForTesting clears it.
  if (g_testedOSX10_10) return g_isOSX10_10;
  g_testedOSX10_10 = true;
  g_isOSX10_10 = CurrentPlatform().ViewClassAdoptsProtocol();
  return g_isOSX10_10;
}

// Clears the memo so the next IsOSX10_10AndAbove call asks whichever platform is current then.
void ResetOSX10_10AndAboveForTesting() {
  g_testedOSX10_10 = false;
  g_isOSX10_10 = false;
}

AccRect ToNSRect(const wxRect& rect) {
  AccRect r;
  r.x = rect.x;
  // Measures y from the bottom of the first screen to the rectangle's bottom edge. With height
  // 1000, y 100 and height 50, the result is 850. The int cast drops any fraction.
  r.y = static_cast<int>(CurrentPlatform().FirstScreenHeight() - (rect.y + rect.height));
  r.width = rect.width;
  r.height = rect.height;
  return r;
}

AccValue OSXAcc_ValueFromBool(bool value) { return AccValue::Bool(value); }
AccValue OSXAcc_ValueFromInt32(int value) { return AccValue::Int32(value); }
AccValue OSXAcc_ValueFromPoint(const AccPoint& point) { return AccValue::Point(point); }
AccValue OSXAcc_ValueFromPoint(const wxPoint& point) {
  return AccValue::Point({static_cast<double>(point.x), static_cast<double>(point.y)});
}
AccValue OSXAcc_ValueFromSize(int width, int height) {
  return AccValue::Size({static_cast<double>(width), static_cast<double>(height)});
}
AccValue OSXAcc_ValueFromSize(const wxRect& rect) {
  return OSXAcc_ValueFromSize(rect.width, rect.height);
}

wxPoint OSXAcc_GetScreenTopLeftPosition(wxEvtHandler* window) {
  wxRect rect;
  // A null window, or one for which the platform has no rectangle, gives the point (0, 0).
  if (window == nullptr || !CurrentPlatform().ScreenRect(window, &rect)) return wxPoint();
  // Returns the flipped origin of the window's screen rectangle.
  const AccRect r = ToNSRect(rect);
  return wxPoint(static_cast<int>(r.x), static_cast<int>(r.y));
}

std::shared_ptr<AccObject> OSXAcc_GCSafeRetain(const std::shared_ptr<AccObject>& object) {
  // Returns another owner of the same object. The object itself is not copied.
  return object;
}

std::shared_ptr<AccObject> GetNSApplication() {
  // One application object for the whole process, created on the first call.
  static const std::shared_ptr<AccObject> application = std::make_shared<Application>();
  return application;
}

AccValue NSArrayFromWXArrayString1(const wxArrayString& strings, const AccValue& array) {
  std::vector<AccValue> items;
  // The strings come first, each re-read through UTF-8, then the array's existing items in their
  // order.
  items.reserve(strings.size() + array.items().size());
  for (const wxString& s : strings)
    items.push_back(AccValue::Text(wxString::FromUTF8(s.utf8_str())));
  for (const AccValue& v : array.items()) items.push_back(v);
  return AccValue::Array(items);
}

AccValue GetChildAtPoint(AccView* view, const int& index) {
  if (view == nullptr) return {};
  // Picks a child by index from the Children attribute, so the result follows whatever that
  // attribute gives for the view's kind.
  const AccValue children = view->accessibilityAttributeValue(attr::Children);
  // A negative index, or one at or past the end, gives an empty value.
  if (index < 0 || static_cast<size_t>(index) >= children.items().size()) return {};
  return children.items()[index];
}

void GetIdentifier(AccView* view, int& first, int& second) {
  // A null view or an empty identifier leaves both outputs untouched.
  if (view == nullptr || view->identifier().empty()) return;
  const std::string text = view->identifier().utf8_string();
  const size_t h = text.find('h');
  const std::string before = text.substr(0, h);
  const size_t l = before.find('l');
  const std::string firstText = l == std::string::npos ? before : before.substr(l + 1);
  first = static_cast<int32_t>(std::strtol(firstText.c_str(), nullptr, 10));
  // The text before the first 'h', after its first 'l' if it has one, gives first. The text after
  // the 'h' gives second. For "l12h3" that is 12 and 3. With no 'h', second is 0, and text that
  // does not parse gives 0.
  second = h == std::string::npos
               ? 0
               : static_cast<int32_t>(std::strtol(text.c_str() + h + 1, nullptr, 10));
}

}  // namespace tavro::accessibility
