// The serializer's reads and writes of single values, and its file operations.
#include "analytics/jsonserializer.h"

#include <wx/log.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/shared_folder.h"
#include "tolerant_json.h"

namespace ZUV::Analytic {

namespace {

// Switch files are a line long; anything near this size is not one.
constexpr size_t kMaxReadBytes = 1 << 20;

// The folder and the file name of `path`; a path without "/" names a file in the
// working folder.
void SplitPath(const std::string& path, std::string* folder, std::string* name) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    *folder = ".";
    *name = path;
  } else {
    *folder = slash == 0 ? "/" : path.substr(0, slash);
    *name = path.substr(slash + 1);
  }
}

// There is no encrypted form of the files; a caller asking for one is a programming
// error that must not write or read clear text in its place.
void RefuseEncrypted(bool encrypted) {
  if (!encrypted) return;
  std::fputs("JSONSerializer: the encrypted file form does not exist\n", stderr);
  std::abort();
}

}  // namespace

nlohmann::json& JSONSerializer::Member(const wchar_t* key) {
  // A value read from a file may be anything; a write makes it an object first.
  if (!value_.is_object()) value_ = nlohmann::json::object();
  return value_[Key(key)];
}

std::string JSONSerializer::Key(const wchar_t* key) {
  return key == nullptr ? std::string() : wxString(key).utf8_string();
}

bool JSONSerializer::write(const wchar_t* key, const bool& value) {
  if (!writeMode_) return false;
  Member(key) = value;
  return true;
}

bool JSONSerializer::write(const wchar_t* key, const int& value) {
  if (!writeMode_) return false;
  Member(key) = value;
  return true;
}

bool JSONSerializer::write(const wchar_t* key, const wxString& value) {
  if (!writeMode_) return false;
  Member(key) = value.utf8_string();
  return true;
}

bool JSONSerializer::write(const wchar_t* key, const std::tm& value) {
  if (!writeMode_) return false;
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", value.tm_year + 1900,
                value.tm_mon + 1, value.tm_mday, value.tm_hour, value.tm_min, value.tm_sec);
  Member(key) = text;
  return true;
}

bool JSONSerializer::write(const wchar_t* key, UsageBase& element) {
  if (!writeMode_) return false;
  JSONSerializer nested;
  nested.set_write_mode(true);
  const bool result = element.serialize(nested);
  Member(key) = std::move(nested.value_);
  return result;
}

bool JSONSerializer::read(const wchar_t* key, bool& value) {
  if (writeMode_ || !value_.is_object()) return false;
  const auto it = value_.find(Key(key));
  if (it == value_.end() || !it->is_boolean()) return false;
  value = it->get<bool>();
  return true;
}

bool JSONSerializer::read(const wchar_t* key, int& value) {
  if (writeMode_ || !value_.is_object()) return false;
  const auto it = value_.find(Key(key));
  if (it == value_.end() || !it->is_number_integer()) return false;
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(INT_MAX)) return false;
    value = static_cast<int>(v);
  } else {
    const auto v = it->get<std::int64_t>();
    if (v < INT_MIN || v > INT_MAX) return false;
    value = static_cast<int>(v);
  }
  return true;
}

bool JSONSerializer::read(const wchar_t* key, wxString& value) {
  if (writeMode_ || !value_.is_object()) return false;
  const auto it = value_.find(Key(key));
  if (it == value_.end() || !it->is_string()) return false;
  value = wxString::FromUTF8(it->get_ref<const std::string&>());
  return true;
}

bool JSONSerializer::read(const wchar_t* key, std::tm& value) {
  if (writeMode_ || !value_.is_object()) return false;
  const auto it = value_.find(Key(key));
  if (it == value_.end() || !it->is_string()) return false;
  const wxString text = wxString::FromUTF8(it->get_ref<const std::string&>());
  int year = value.tm_year + 1900, month = value.tm_mon + 1, day = value.tm_mday;
  int hour = value.tm_hour, minute = value.tm_min, second = value.tm_sec;
  const int matched = std::sscanf(text.mb_str(), "%04d-%02d-%02dT%02d:%02d:%02d%*[.0123456789]Z",
                                  &year, &month, &day, &hour, &minute, &second);
  if (matched >= 1) {
    value.tm_year = year - 1900;
    value.tm_mon = month - 1;
    value.tm_mday = day;
    value.tm_hour = hour;
    value.tm_min = minute;
    value.tm_sec = second;
  }
  return true;
}

bool JSONSerializer::read(const wchar_t* key, UsageBase& /*element*/) {
  if (writeMode_ || !value_.is_object()) return false;
  return value_.contains(Key(key));
}

bool JSONSerializer::read(const wchar_t* /*key*/, std::vector<usage_element*>& /*elements*/) {
  return false;
}

bool JSONSerializer::to_file(const std::string& path, bool encrypted) {
  RefuseEncrypted(encrypted);
  // A file that cannot be made is simply not written, without a message.
  wxLogNull quiet;
  std::string folderPath, name;
  SplitPath(path, &folderPath, &name);
  tavro::shared_folder::SharedFolder folder(folderPath);
  if (!folder.valid()) return true;
  const std::string text =
      value_.dump(3, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  folder.ReplaceFile(name, text, 0644);
  return true;
}

bool JSONSerializer::from_file(const std::string& path, bool encrypted) {
  RefuseEncrypted(encrypted);
  wxLogNull quiet;
  std::string folderPath, name;
  SplitPath(path, &folderPath, &name);
  tavro::shared_folder::SharedFolder folder(folderPath);
  std::string text;
  if (!folder.valid() || !folder.ReadWholeFile(name, kMaxReadBytes, &text)) return true;
  return tavro::analytics::ReadTolerantJson(text, &value_);
}

}  // namespace ZUV::Analytic
