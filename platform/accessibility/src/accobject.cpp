/*
 * Builds tagged accessibility values, compares them, looks up an object's stored attribute values
 * and defines the shared attribute-name strings. Each factory starts from a default value of kind
 * Nothing, sets one kind tag and fills only the fields that kind uses. Equality then reads only
 * the fields of the kind both sides share. A null element, or any value made with no factory, is
 * Nothing.
 */
#include "accessibility/accobject.h"

namespace tavro::accessibility {

AccValue AccValue::Text(const wxString& text) {
  AccValue v;
  v.kind_ = Kind::Text;
  v.text_ = text;
  return v;
}

AccValue AccValue::Bool(bool value) {
  AccValue v;
  v.kind_ = Kind::Bool;
  // Bool shares the integer field with Int32 as 1 or 0, but equality checks the kind first, so
  // Bool(true) never equals Int32(1).
  v.number_ = value ? 1 : 0;
  return v;
}

AccValue AccValue::Int32(int32_t value) {
  AccValue v;
  v.kind_ = Kind::Int32;
  v.number_ = value;
  return v;
}

AccValue AccValue::Point(AccPoint point) {
  AccValue v;
  v.kind_ = Kind::Point;
  // Point and Size share the a_/b_ pair: x or width goes to a_, y or height goes to b_.
  v.a_ = point.x;
  v.b_ = point.y;
  return v;
}

AccValue AccValue::Size(AccSize size) {
  AccValue v;
  v.kind_ = Kind::Size;
  v.a_ = size.width;
  v.b_ = size.height;
  return v;
}

AccValue AccValue::Array(std::vector<AccValue> items) {
  AccValue v;
  v.kind_ = Kind::Array;
  v.items_ = std::move(items);
  return v;
}

AccValue AccValue::Element(std::shared_ptr<AccObject> object) {
  // A null object yields Nothing rather than an Element with an empty pointer, so callers can test
  // IsNothing alone.
  if (!object) return AccValue();
  AccValue v;
  v.kind_ = Kind::Element;
  v.element_ = std::move(object);
  return v;
}

bool AccValue::operator==(const AccValue& o) const {
  if (kind_ != o.kind_) return false;
  switch (kind_) {
    case Kind::Nothing:
      return true;
    case Kind::Text:
      return text_ == o.text_;
    case Kind::Bool:
    case Kind::Int32:
      return number_ == o.number_;
    case Kind::Point:
    case Kind::Size:
      return a_ == o.a_ && b_ == o.b_;
    case Kind::Array:
      // Vector equality compares length and then each item in order, recursing into nested values.
      return items_ == o.items_;
    case Kind::Element:
      // Elements are equal only when they point at the same object, not when their contents match.
      return element_ == o.element_;
  }
  return false;
}

AccObject::~AccObject() = default;

AccValue AccObject::StoredValue(const wxString& attribute) const {
  const auto it = stored_.find(attribute);
  // An attribute that was never stored reads as Nothing, the same as a stored Nothing.
  return it == stored_.end() ? AccValue() : it->second;
}

namespace attr {
const wxString Role = wxS("AXRole"), Subrole = wxS("AXSubrole"),
               RoleDescription = wxS("AXRoleDescription"), Title = wxS("AXTitle"),
               Description = wxS("AXDescription"), Value = wxS("AXValue"), Parent = wxS("AXParent"),
               Children = wxS("AXChildren"), Position = wxS("AXPosition"), Size = wxS("AXSize"),
               Enabled = wxS("AXEnabled"), Focused = wxS("AXFocused"), Window = wxS("AXWindow"),
               TopLevelUIElement = wxS("AXTopLevelUIElement"),
               SelectedChildren = wxS("AXSelectedChildren"),
               VisibleChildren = wxS("AXVisibleChildren"), Orientation = wxS("AXOrientation"),
               SelectedText = wxS("AXSelectedText"), Rows = wxS("AXRows"),
               SelectedRows = wxS("AXSelectedRows"), VisibleRows = wxS("AXVisibleRows"),
               Header = wxS("AXHeader"), Columns = wxS("AXColumns"),
               SelectedColumns = wxS("AXSelectedColumns"), VisibleColumns = wxS("AXVisibleColumns"),
               Index = wxS("AXIndex"), Disclosing = wxS("AXDisclosing"),
               DisclosureLevel = wxS("AXDisclosureLevel"), MinValue = wxS("AXMinValue"),
               MaxValue = wxS("AXMaxValue"), Label = wxS("AXLabel"), Frame = wxS("AXFrame"),
               FrameInParentSpace = wxS("AXFrameInParentSpace"), Identifier = wxS("AXIdentifier");
}  // namespace attr

}  // namespace tavro::accessibility
