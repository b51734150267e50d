// The two-way JSON serializer of the usage elements: one serialize() per element writes
// it into a JSON value or reads it back, depending on the serializer's mode.
#pragma once

#include <wx/string.h>

#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analytics/structure.h"

namespace ZUV::Analytic {

class JSONSerializer {
 public:
  // Every write answers false and does nothing in read mode, every read answers false and
  // does nothing in write mode. A null key is the empty key.
  bool write(const wchar_t* key, const bool& value);
  bool write(const wchar_t* key, const int& value);
  bool write(const wchar_t* key, const wxString& value);
  // "YYYY-MM-DDTHH:MM:SSZ" from the record's fields.
  bool write(const wchar_t* key, const std::tm& value);
  // The element as a nested object; the answer carries no meaning.
  bool write(const wchar_t* key, UsageBase& element);
  // The range of usage elements as an array of objects, in order.
  template <class Iterator>
  bool write(const wchar_t* key, Iterator first, Iterator last);

  // A read stores the member only when the value has it with the right JSON type (an
  // integer must fit an int) and answers whether it did; otherwise the field is unchanged.
  bool read(const wchar_t* key, bool& value);
  bool read(const wchar_t* key, int& value);
  bool read(const wchar_t* key, wxString& value);
  // Accepts fractional seconds before the "Z" and drops them. True whenever the member is
  // a string; fields the text does not supply keep their earlier values.
  bool read(const wchar_t* key, std::tm& value);
  // Nothing reads usage documents back: these restore nothing. The nested read answers
  // whether the member exists, the array read false.
  bool read(const wchar_t* key, UsageBase& element);
  bool read(const wchar_t* key, std::vector<usage_element*>& elements);

  // Writes the value, indented by three spaces, into the file `path` (UTF-8). The file is
  // made under a temporary name in its folder and renamed into place, so a link planted at
  // the name is replaced, never followed; a folder that is missing, is a link, or may not
  // be written gets nothing. The toolkit's log is silent meanwhile. Always true.
  // `encrypted` must be false: there is no encrypted form, and true stops the program.
  bool to_file(const std::string& path, bool encrypted);
  // Reads the file (not through a link, at most 1 MiB) with the tolerant reader into the
  // value. True when the file cannot be opened (the value is unchanged) or parses without
  // error; false when it does not parse (the value is unchanged too).
  bool from_file(const std::string& path, bool encrypted);

  bool is_write_mode() const { return writeMode_; }
  void set_write_mode(bool writeMode) { writeMode_ = writeMode; }
  const nlohmann::json& value() const { return value_; }
  nlohmann::json& value() { return value_; }

 private:
  static std::string Key(const wchar_t* key);
  nlohmann::json& Member(const wchar_t* key);

  bool writeMode_ = false;
  nlohmann::json value_;
};

template <class Iterator>
bool JSONSerializer::write(const wchar_t* key, Iterator first, Iterator last) {
  if (!writeMode_) return false;
  nlohmann::json array = nlohmann::json::array();
  for (; first != last; ++first) {
    JSONSerializer nested;
    nested.set_write_mode(writeMode_);
    (*first)->serialize(nested);
    array.push_back(std::move(nested.value_));
  }
  Member(key) = std::move(array);
  return true;
}

}  // namespace ZUV::Analytic
