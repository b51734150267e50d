// The accessibility bridge: each toolkit window has a view that answers the platform's
// accessibility queries; a query also becomes a toolkit event raised at the window (its
// peer, held weakly), whose handler may answer it; otherwise the platform's answer stands.
#pragma once

#include <wx/arrstr.h>
#include <wx/event.h>
#include <wx/gdicmn.h>
#include <wx/window.h>

#include <memory>

#include "accessibility/accobject.h"

namespace tavro::accessibility {

// The native view classes of the toolkit whose answers the bridge changes.
enum class ViewKind {
  View,    // wxNSView: any other window
  Button,  // wxNSButton: buttons, check boxes, radio buttons
  Panel,   // wxNSPanel: dialogs
  PopUpButton,
  ComboBox,
  ProgressIndicator,
  TableView,
  Scroller,
  Stepper,
  Box,
  StaticTextView,
  SecureTextField,
  TextScrollView,
  TextFieldEditor,
  TextView,
  TextField,
  ToolBarButton,
};

// The platform method a hook answers for.
enum class Selector {
  AttributeNames,
  AttributeValue,
  IsAttributeSettable,
  SetAttributeValue,
  ParameterizedAttributeValue,
  HitTest,
  Other,
};

class Platform;

// The view of one toolkit window (or of any event handler standing for one).
class AccView : public AccObject {
 public:
  AccView(ViewKind kind, wxEvtHandler* peer);
  ~AccView() override;

  ViewKind kind() const { return kind_; }
  // The window the view belongs to; null once it is gone.
  wxEvtHandler* peer() const { return peer_.get(); }
  wxWindow* window() const;
  // The platform's identifier string of the view (empty: none).
  void SetIdentifier(const wxString& identifier) { identifier_ = identifier; }
  const wxString& identifier() const { return identifier_; }
  std::vector<std::shared_ptr<AccObject>>& subviews() { return subviews_; }

  wxString Description() const override;
  AccValue AttributeValue(const wxString& attribute) override {
    return accessibilityAttributeValue(attribute);
  }

  // The platform methods, as each view class answers them.
  bool accessibilityIsIgnored();
  bool accessibilityIsAttributeSettable(const wxString& attribute);
  AccValue accessibilityAttributeNames();
  AccValue accessibilityAttributeValue(const wxString& attribute);
  wxString accessibilityTitle();

 private:
  ViewKind kind_;
  wxWeakRef<wxEvtHandler> peer_;
  wxString identifier_;
  std::vector<std::shared_ptr<AccObject>> subviews_;
};

// The view of a toolkit window, made on first use and dropped with the window.
std::shared_ptr<AccView> ViewFor(wxWindow* window);
ViewKind KindOf(const wxWindow* window);

// The platform's own answers (what the view classes inherit). The default reads the
// toolkit windows; tests put a scripted platform in its place.
class Platform {
 public:
  virtual ~Platform();
  virtual AccValue AttributeNames(AccView& view) = 0;
  virtual AccValue AttributeValue(AccView& view, const wxString& attribute) = 0;
  virtual bool IsAttributeSettable(AccView& view, const wxString& attribute) = 0;
  virtual void SetAttributeValue(AccView& view, const AccValue& value,
                                 const wxString& attribute) = 0;
  virtual AccValue ParameterizedAttributeValue(AccView& view, const wxString& attribute,
                                               const AccValue& parameter) = 0;
  virtual AccValue HitTest(AccView& view, AccPoint point) = 0;
  virtual bool IsIgnored(AccView& view) = 0;
  virtual wxString Title(AccView& view) = 0;
  // Whether the platform's view class adopts the accessibility protocol (10.10 on).
  virtual bool ViewClassAdoptsProtocol() = 0;
  // The height of the first screen, for the bottom-left coordinates.
  virtual double FirstScreenHeight() = 0;
  // A window's screen rectangle in the toolkit's top-left coordinates; false when the
  // handler is not a window with a position.
  virtual bool ScreenRect(wxEvtHandler* peer, wxRect* rect) = 0;
};

Platform& CurrentPlatform();
// Replaces the platform (null: back to the toolkit's windows); answers the previous one.
std::shared_ptr<Platform> SetPlatform(std::shared_ptr<Platform> platform);

// The platform that reads toolkit windows: role by kind, title = label, frame in
// bottom-left screen coordinates, children, and the capability setting.
class WindowPlatform : public Platform {
 public:
  AccValue AttributeNames(AccView& view) override;
  AccValue AttributeValue(AccView& view, const wxString& attribute) override;
  bool IsAttributeSettable(AccView& view, const wxString& attribute) override;
  void SetAttributeValue(AccView& view, const AccValue& value, const wxString& attribute) override;
  AccValue ParameterizedAttributeValue(AccView&, const wxString&, const AccValue&) override {
    return {};
  }
  AccValue HitTest(AccView&, AccPoint) override { return {}; }
  bool IsIgnored(AccView& view) override;
  wxString Title(AccView& view) override;
  bool ViewClassAdoptsProtocol() override { return adoptsProtocol_; }
  double FirstScreenHeight() override;
  bool ScreenRect(wxEvtHandler* peer, wxRect* rect) override;
  // The capability answer: a setting, yes unless changed.
  void SetViewClassAdoptsProtocol(bool yes) { adoptsProtocol_ = yes; }

 private:
  bool adoptsProtocol_ = true;
};

// --- the events ---

class wxMacAccEvent : public wxCommandEvent {
 public:
  wxMacAccEvent(wxEventType type = wxEVT_NULL, AccObject* view = nullptr)
      : wxCommandEvent(type, 0), m_view(view) {}
  wxEvent* Clone() const override { return new wxMacAccEvent(*this); }
  AccObject* m_view;  // the view asked about, or an element's parent; not owned

 private:
  wxDECLARE_DYNAMIC_CLASS_NO_ASSIGN(wxMacAccEvent);
};

class wxMacAccGetChildEvent : public wxMacAccEvent {
 public:
  wxMacAccGetChildEvent(wxEventType type = wxEVT_NULL, AccObject* view = nullptr)
      : wxMacAccEvent(type, view) {}
  wxEvent* Clone() const override { return new wxMacAccGetChildEvent(*this); }
  wxPoint m_point;
  AccValue m_child;

 private:
  wxDECLARE_DYNAMIC_CLASS_NO_ASSIGN(wxMacAccGetChildEvent);
};

class wxMacAccGetNamesEvent : public wxMacAccEvent {
 public:
  wxMacAccGetNamesEvent(wxEventType type = wxEVT_NULL, AccObject* view = nullptr)
      : wxMacAccEvent(type, view) {}
  wxEvent* Clone() const override { return new wxMacAccGetNamesEvent(*this); }
  void AppendName(const wxString& name) { m_names.Add(name); }
  wxArrayString m_names;

 private:
  wxDECLARE_DYNAMIC_CLASS_NO_ASSIGN(wxMacAccGetNamesEvent);
};

class wxMacAccNamedAttrEvent : public wxMacAccEvent {
 public:
  wxMacAccNamedAttrEvent(wxEventType type = wxEVT_NULL, AccObject* view = nullptr)
      : wxMacAccEvent(type, view) {}
  wxEvent* Clone() const override { return new wxMacAccNamedAttrEvent(*this); }

  void SetStringOutputType(const wxString& text) { m_output = AccValue::Text(text); }
  void SetBoolOutputType(bool value) { m_output = AccValue::Bool(value); }
  void SetInt32OutputType(int value) { m_output = AccValue::Int32(value); }
  void SetPointOutputType(const wxPoint& point);
  void SetSizeOutputType(const wxRect& rect) { SetSizeOutputType(rect.width, rect.height); }
  void SetSizeOutputType(int width, int height);
  void SetArrOutputType(const AccValue& array);

  wxString m_name;
  AccValue m_value;
  AccValue m_output;
  bool m_settable = false;

 private:
  wxDECLARE_DYNAMIC_CLASS_NO_ASSIGN(wxMacAccNamedAttrEvent);
};

// Allocated in this order while the program's static objects are initialised.
wxDECLARE_EVENT(wxEVT_MAC_ACC_GETCHILDATPOINT, wxMacAccGetChildEvent);
wxDECLARE_EVENT(wxEVT_MAC_ACC_GETFOCUSEDCHILD, wxMacAccGetChildEvent);
wxDECLARE_EVENT(wxEVT_MAC_ACC_GETALLATTRIBUTENAMES, wxMacAccGetNamesEvent);
wxDECLARE_EVENT(wxEVT_MAC_ACC_GETALLPARAMETERIZEDATTRIBUTENAMES, wxMacAccGetNamesEvent);
wxDECLARE_EVENT(wxEVT_MAC_ACC_GETNAMEDATTRIBUTE, wxMacAccNamedAttrEvent);
wxDECLARE_EVENT(wxEVT_MAC_ACC_SETNAMEDATTRIBUTE, wxMacAccNamedAttrEvent);
wxDECLARE_EVENT(wxEVT_MAC_ACC_ISNAMEDATTRIBUTESETTABLE, wxMacAccNamedAttrEvent);
wxDECLARE_EVENT(wxEVT_MAC_ACC_GETALLACTIONNAMES, wxMacAccGetNamesEvent);
wxDECLARE_EVENT(wxEVT_MAC_ACC_PERFORMNAMEDACTION, wxMacAccNamedAttrEvent);
wxDECLARE_EVENT(wxEVT_MAC_ACC_GETNAMEDACTIONDESCRIPTION, wxMacAccNamedAttrEvent);

// --- hook entry points: the view, the selector being answered and its arguments ---

AccValue wxOSX_accNamesEvent(AccView* view, Selector selector);
AccValue wxOSX_accValueEvent(AccView* view, Selector selector, const wxString& attribute);
bool wxOSX_accIsSettableEvent(AccView* view, Selector selector, const wxString& attribute);
void wxOSX_accSetValueEvent(AccView* view, Selector selector, const AccValue& value,
                            const wxString& attribute);
AccValue wxOSX_accParameterValueEvent(AccView* view, Selector selector, const wxString& attribute,
                                      const AccValue& parameter);
AccValue wxOSX_accHitTestEvent(AccView* view, Selector selector, const AccPoint& point);

// --- utilities ---

// Asks the platform once, then answers from the two remembered values.
bool IsOSX10_10AndAbove();
// Forgets the remembered answer (tests that switch the platform).
void ResetOSX10_10AndAboveForTesting();
// The toolkit's wxToNSRect with no parent view: y = first screen height - (y + height).
AccRect ToNSRect(const wxRect& rect);
// Moves an element made by a factory to a new rectangle (toolkit screen coordinates).
void UpdateChangedRect(AccObject* element, wxEvtHandler* window, wxRect rect, bool update);
// Two numbers out of an identifier "l<first>h<second>"; unchanged without identifier.
void GetIdentifier(AccView* view, int& first, int& second);
AccValue OSXAcc_ValueFromBool(bool value);
AccValue OSXAcc_ValueFromInt32(int value);
AccValue OSXAcc_ValueFromPoint(const AccPoint& point);
AccValue OSXAcc_ValueFromPoint(const wxPoint& point);
AccValue OSXAcc_ValueFromSize(int width, int height);
AccValue OSXAcc_ValueFromSize(const wxRect& rect);
// The origin of the window's screen rectangle in bottom-left coordinates, truncated.
wxPoint OSXAcc_GetScreenTopLeftPosition(wxEvtHandler* window);
std::shared_ptr<AccObject> OSXAcc_GCSafeRetain(const std::shared_ptr<AccObject>& object);
// The application object.
std::shared_ptr<AccObject> GetNSApplication();
// The strings (as texts) followed by the elements of `array`.
AccValue NSArrayFromWXArrayString1(const wxArrayString& strings, const AccValue& array);
// Element `index` of the view's children; nothing when out of range.
AccValue GetChildAtPoint(AccView* view, const int& index);

}  // namespace tavro::accessibility
