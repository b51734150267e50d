// Reading and writing the self-update file.
#include "foundation/selfupdatefile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "foundation/pathtext.h"
#include "platform/atomicfile.h"
#include "platform/text_file.h"

namespace tavro::foundation {
namespace {

constexpr char kAskedPrefix[] = "asked by ";
constexpr char kHandedOverPrefix[] = "handed over by ";
// The file holds a few short lines; anything far larger was not written by the updater.
constexpr size_t kMaxFileBytes = 64 * 1024;

// Strips trailing spaces, tabs, CR, LF, VT and FF, so a file with "\r\n" line ends reads like one
// with "\n".
std::string TrimEnd(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' ||
                        s.back() == '\n' || s.back() == '\v' || s.back() == '\f'))
    s.pop_back();
  return s;
}

// The whole text must be a base-10 number that fits in an int. "12" passes; "12x", "" and
// "99999999999" fail. strtol still accepts leading whitespace and a sign.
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

// The version a line "<prefix><version>" names; false for any other line.
bool VersionLine(const std::string& line, const char* prefix, wxString* version) {
  const std::string start(prefix);
  // A line that is only the prefix, with no version after it, is not taken as a version line.
  if (line.size() <= start.size() || line.compare(0, start.size(), start) != 0) return false;
  *version = wxString::FromUTF8(TrimEnd(line.substr(start.size())));
  return true;
}

std::string Utf8(const wxString& text) {
  const wxScopedCharBuffer utf8 = text.utf8_str();
  return std::string(utf8.data(), utf8.length());
}

}  // namespace

// Each line is either a version line or "name:operation". Malformed lines are skipped instead of
// failing the parse, and a repeated name keeps its last value. For example, "Foo:3\nasked by
// 2.1\n" gives work["Foo"] = 3 and askedBy "2.1".
SelfUpdateFile ParseSelfUpdateText(const std::string& text) {
  SelfUpdateFile file;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    // This moves past the line feed; after a last line without one, start lands past the end and
    // the loop stops.
    start = end + 1;
    // The versions are read before the work: a version may hold a ":" no name may.
    if (VersionLine(line, kAskedPrefix, &file.askedBy) ||
        VersionLine(line, kHandedOverPrefix, &file.handedOverBy))
      continue;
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
    file.work[key] = value;
  }
  return file;
}

// The output is reset first, so a failed read leaves an empty file rather than earlier contents.
// At most kMaxFileBytes are read.
bool ReadSelfUpdateFile(const wxString& path, SelfUpdateFile* file) {
  *file = SelfUpdateFile();
  std::string text;
  if (!tavro::text_file::ReadPlainFile(tavro::pathtext::PathToNative(path), kMaxFileBytes, &text))
    return false;
  *file = ParseSelfUpdateText(text);
  return true;
}

// Rewrites the whole file with one work line and the asked-by line, which drops any handed-over
// line. Names that could not be read back are refused: empty ones, ones holding a colon or line
// break, and ones starting like a version line.
bool SaveSelfUpdateRequest(const wxString& path, const wxString& name, int operation,
                           const wxString& version) {
  bool saved = false;
  // A name read back as one of the version lines would be lost.
  const bool versionLine = name.StartsWith(wxString::FromUTF8(kAskedPrefix)) ||
                           name.StartsWith(wxString::FromUTF8(kHandedOverPrefix));
  if (!name.empty() && !versionLine && name.find_first_of(wxS("\r\n:")) == wxString::npos) {
    const std::string text =
        Utf8(name) + ':' + std::to_string(operation) + '\n' + kAskedPrefix + Utf8(version) + '\n';
    saved = tavro::atomicfile::ReplaceFile(tavro::pathtext::PathToNative(path), text, 0644);
  }
  // When the name is refused or the write fails, the old file is removed so no stale request
  // remains.
  if (!saved) ClearSelfUpdateFile(path);
  return saved;
}

// Appends the handed-over line to what the file already holds. A file that does not exist counts
// as empty, but any other failure to stat or read returns false without writing.
bool MarkSelfUpdateHandedOver(const wxString& path, const wxString& version) {
  const std::string native = tavro::pathtext::PathToNative(path);
  std::string text;
  struct stat st {};
  const bool missing = ::lstat(native.c_str(), &st) != 0 && errno == ENOENT;
  if (!missing && !tavro::text_file::ReadPlainFile(native, kMaxFileBytes, &text)) return false;
  // Keeps the appended line from joining a last line that has no line feed.
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += kHandedOverPrefix + Utf8(version) + '\n';
  return tavro::atomicfile::ReplaceFile(native, text, 0644);
}

bool ClearSelfUpdateFile(const wxString& path) {
  // A file that is already absent counts as cleared.
  return ::unlink(tavro::pathtext::PathToNative(path).c_str()) == 0 || errno == ENOENT;
}

}  // namespace tavro::foundation
