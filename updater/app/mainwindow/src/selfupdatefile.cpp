// Reading and writing the self-update file.
#include "selfupdatefile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "foundation/pathtext.h"
#include "foundation/preferences.h"
#include "foundation/wzmconstants.h"
#include "platform/atomicfile.h"
#include "platform/text_file.h"

namespace tavro::mainwindow {
namespace {

std::string TrimEnd(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' ||
                        s.back() == '\n' || s.back() == '\v' || s.back() == '\f'))
    s.pop_back();
  return s;
}

bool ParseInt(const std::string& text, int* value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX)
    return false;
  *value = static_cast<int>(v);
  return true;
}

constexpr size_t kMaxFileBytes = 64 * 1024;

}  // namespace

bool SaveSelfUpdateEntry(const wxString& path, const wxString& name, int operation) {
  bool saved = false;
  if (!name.empty() && name.find_first_of(wxS("\r\n:")) == wxString::npos) {
    const wxScopedCharBuffer utf8 = name.utf8_str();
    std::string line(utf8.data(), utf8.length());
    line += ':' + std::to_string(operation) + '\n';
    // The next start tells by it whether the copy that runs then is the one that handed
    // over (the update tool did not replace it) or the new one.
    line += SelfUpdateHandOverLine(WZM_APP_VERSION);
    saved = tavro::atomicfile::ReplaceFile(tavro::pathtext::PathToNative(path), line, 0644);
  }
  if (!saved) ClearSelfUpdateFile(path);
  return saved;
}

bool ClearSelfUpdateFile(const wxString& path) {
  return ::unlink(tavro::pathtext::PathToNative(path).c_str()) == 0 || errno == ENOENT;
}

std::map<wxString, int> ParseSelfUpdateText(const std::string& text) {
  std::map<wxString, int> work;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const size_t colon = line.find(':');
    if (line.empty() || colon == std::string::npos) continue;
    const std::string name = TrimEnd(line.substr(0, colon));
    int value = 0;
    if (name.empty() || !ParseInt(TrimEnd(line.substr(colon + 1)), &value)) continue;
    // Control characters name no product: the updater never writes them.
    if (std::any_of(name.begin(), name.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
      continue;
    const wxString key = wxString::FromUTF8(name.data(), name.size());
    // Bytes that are not UTF-8 name no product.
    if (key.empty()) continue;
    work[key] = value;
  }
  return work;
}

bool ReadSelfUpdateFile(const wxString& path, std::map<wxString, int>* work) {
  std::string text;
  // The file holds one short line; anything far larger was not written by the updater.
  if (!tavro::text_file::ReadPlainFile(tavro::pathtext::PathToNative(path), kMaxFileBytes, &text))
    return false;
  const std::map<wxString, int> entries = ParseSelfUpdateText(text);
  for (const auto& [name, value] : entries) (*work)[name] = value;
  return !entries.empty();
}

}  // namespace tavro::mainwindow
