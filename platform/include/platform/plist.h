// Property lists: a small value tree read from XML or binary form and written as XML.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Property lists as the system reads and writes them through CoreFoundation:
// a small value tree, parsed from XML or binary form and written as XML.
namespace tavro::plist {

enum class Type { None, Boolean, Integer, Real, String, Data, Date, Array, Dict };

struct Value {
  Type type = Type::None;
  bool boolean = false;
  int64_t integer = 0;  // signed, as CFNumber keeps it
  double real = 0;
  std::string bytes;  // UTF-8 for strings, raw bytes for data
  std::vector<Value> array;
  std::vector<std::pair<std::string, Value>> dict;

  static Value MakeInteger(int64_t v);
  static Value MakeString(std::string_view s);
  static Value MakeData(std::string_view d);
  static Value MakeArray();
  static Value MakeDict();

  // First entry of a dictionary with this key, or null.
  const Value* Find(std::string_view key) const;
};

// Parses XML or binary property-list bytes. On failure returns false and, when
// `error` is given, a short reason.
bool Parse(std::string_view bytes, Value& out, std::string* error = nullptr);

// Reads and parses a whole file: a plain file of at most 8 MiB, never read through a
// symbolic link or from a FIFO or device (false, with the reason, for anything else).
bool ReadFile(const std::string& path, Value& out, std::string* error = nullptr);

// XML form of a value.
std::string ToXml(const Value& value);

// Writes the XML form next to `path` and renames it into place, so that readers
// never see half a file.
bool WriteFileAtomic(const std::string& path, const Value& value);

}  // namespace tavro::plist
