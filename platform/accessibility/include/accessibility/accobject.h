// The accessibility object model that stands in for the platform's: objects (views and
// elements), the values the queries answer with, and the platform's own answers.
#pragma once

#include <wx/event.h>
#include <wx/string.h>
#include <wx/weakref.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace tavro::accessibility {

struct AccPoint {
  double x = 0;
  double y = 0;
  bool operator==(const AccPoint& o) const { return x == o.x && y == o.y; }
};
struct AccSize {
  double width = 0;
  double height = 0;
  bool operator==(const AccSize& o) const { return width == o.width && height == o.height; }
};
// A rectangle in the platform's screen coordinates: origin at the bottom left.
struct AccRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const AccRect& o) const {
    return x == o.x && y == o.y && width == o.width && height == o.height;
  }
};

class AccObject;

// What an accessibility query answers: nothing (nil), a text, a boolean, a 32-bit number,
// a point, a size, an array of values or an object.
class AccValue {
 public:
  enum class Kind { Nothing, Text, Bool, Int32, Point, Size, Array, Element };

  AccValue() = default;
  static AccValue Text(const wxString& text);
  static AccValue Bool(bool value);
  static AccValue Int32(int32_t value);
  static AccValue Point(AccPoint point);
  static AccValue Size(AccSize size);
  static AccValue Array(std::vector<AccValue> items);
  static AccValue Element(std::shared_ptr<AccObject> object);

  Kind kind() const { return kind_; }
  bool IsNothing() const { return kind_ == Kind::Nothing; }
  const wxString& text() const { return text_; }
  bool boolean() const { return number_ != 0; }
  int32_t int32() const { return static_cast<int32_t>(number_); }
  AccPoint point() const { return {a_, b_}; }
  AccSize size() const { return {a_, b_}; }
  const std::vector<AccValue>& items() const { return items_; }
  std::vector<AccValue>& items() { return items_; }
  const std::shared_ptr<AccObject>& element() const { return element_; }

  bool operator==(const AccValue& o) const;
  bool operator!=(const AccValue& o) const { return !(*this == o); }

 private:
  Kind kind_ = Kind::Nothing;
  wxString text_;
  int64_t number_ = 0;
  double a_ = 0;
  double b_ = 0;
  std::vector<AccValue> items_;
  std::shared_ptr<AccObject> element_;
};

// Anything the platform can hold: a view of a toolkit window or an accessibility element.
class AccObject : public std::enable_shared_from_this<AccObject> {
 public:
  virtual ~AccObject();
  // The platform's description of the object (what "%@" prints).
  virtual wxString Description() const = 0;
  // The value an attribute answers: the object's own rules, then the platform's.
  virtual AccValue AttributeValue(const wxString& attribute) = 0;
  // Values the object stores for the platform (the platform's setters and overrides).
  void StoreValue(const wxString& attribute, const AccValue& value) { stored_[attribute] = value; }
  AccValue StoredValue(const wxString& attribute) const;
  bool HasStoredValue(const wxString& attribute) const { return stored_.count(attribute) != 0; }

 private:
  std::map<wxString, AccValue> stored_;
};

// The platform's attribute names.
namespace attr {
extern const wxString Role, Subrole, RoleDescription, Title, Description, Value, Parent, Children,
    Position, Size, Enabled, Focused, Window, TopLevelUIElement, SelectedChildren, VisibleChildren,
    Orientation, SelectedText, Rows, SelectedRows, VisibleRows, Header, Columns, SelectedColumns,
    VisibleColumns, Index, Disclosing, DisclosureLevel, MinValue, MaxValue, Label, Frame,
    FrameInParentSpace, Identifier;
}  // namespace attr

}  // namespace tavro::accessibility
