/*
 * Builds the insertion list, a flat sequence in which each entry is a Number item holding a code
 * followed by a Bytes item holding its text. ExtractDataArray reads a property-list array from a
 * transfer file in the cache folder, appends one item per element and removes the file.
 * CreateSpecialInsertions adds comment lines for the title, resources, owner, application and
 * source OS, taken from the job options. Text bound for a comment line has CR and LF replaced by
 * spaces and bytes of 0x80 or above written as octal escapes.
 */
#include "insertions.h"

#include <algorithm>

#include <iconv.h>
#include <pwd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "filter_state.h"
#include "platform/paths.h"
#include "platform/plist.h"
#include "platform/shared_folder.h"
#include "platform/sysinfo.h"
#include "platform/unicode.h"

namespace tavro::psfilter {

// Each byte of 0x80 or above becomes a backslash and three octal digits, for example 0xE9 becomes
// \351. Every other byte is copied as is, so `destination` must hold four bytes per source byte
// plus the terminator.
void OctalizeString(const char* source, char* destination) {
  const auto* s = reinterpret_cast<const unsigned char*>(source);
  char* d = destination;
  for (; *s; ++s) {
    unsigned char c = *s;
    if (c >= 0x80) {
      *d++ = '\\';
      *d++ = static_cast<char>('0' + ((c >> 6) & 3));
      *d++ = static_cast<char>('0' + ((c >> 3) & 7));
      *d++ = static_cast<char>('0' + (c & 7));
    } else {
      *d++ = static_cast<char>(c);
    }
  }
  *d = '\0';
}

std::string OctalizeString(std::string_view source) {
  // The copy gives a terminated C string. An embedded NUL in `source` ends the conversion there,
  // and the resize by strlen drops whatever follows it.
  std::string s(source);
  std::string out(4 * s.size() + 1, '\0');
  OctalizeString(s.c_str(), out.data());
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Appends the code first and then its text, the pairing that InsertionCode reads back by index.
void PackageInsertionAndText(InsertionList& list, int32_t code, std::string_view text) {
  InsertionItem c;
  c.kind = InsertionItem::Kind::Number;
  c.number = code;
  list.push_back(std::move(c));
  InsertionItem t;
  t.kind = InsertionItem::Kind::Bytes;
  t.bytes = text;
  list.push_back(std::move(t));
}

int InsertionCode(const InsertionList& list, size_t index) {
  // Returns 0 when the index is past the end, the item is not a Number, or the value does not fit
  // in 32 bits, so 0 also means "no code".
  if (index >= list.size() || list[index].kind != InsertionItem::Kind::Number) return 0;
  int64_t v = list[index].number;
  if (v < INT32_MIN || v > INT32_MAX) return 0;
  return static_cast<int>(v);
}

std::string SingleLine(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

namespace {

// The option value is a path in the Mac OS Roman encoding.
bool MacRomanToUtf8(const char* in, std::string& out) {
  // Mac OS Roman's first half is ASCII: such a path is its own UTF-8, and the
  // converter (a module loaded at run time) is not needed for it.
  const size_t length = std::strlen(in);
  // Every byte is below 0x80 and is already UTF-8, so iconv is never opened for such a path.
  if (std::all_of(in, in + length, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    out.assign(in, length);
    return true;
  }
  iconv_t cd = iconv_open("UTF-8", "MACINTOSH");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  size_t inLeft = std::strlen(in);
  std::string buf(inLeft * 4 + 4, '\0');
  char* src = const_cast<char*>(in);
  char* dst = buf.data();
  size_t outLeft = buf.size();
  size_t rc = iconv(cd, &src, &inLeft, &dst, &outLeft);
  iconv_close(cd);
  // On any conversion error `out` is left unchanged and the caller logs the failure.
  if (rc == static_cast<size_t>(-1)) return false;
  out.assign(buf.data(), buf.size() - outLeft);
  return true;
}

}  // namespace

bool NameInCacheFolder(const std::string& path, std::string* name) {
  const std::string mapped = paths::CacheFolderDirectory() + "/";
  const std::string mac = std::string(paths::kCacheFolderMacPath) + "/";
  std::string rest;
  // The path must start with one of the two spellings of the cache folder plus a slash, for
  // example "<dir>/job.plist" gives "job.plist". The remainder must also pass IsPlainFileName.
  // `name` is written only on success.
  if (path.compare(0, mapped.size(), mapped) == 0)
    rest = path.substr(mapped.size());
  else if (path.compare(0, mac.size(), mac) == 0)
    rest = path.substr(mac.size());
  else
    return false;
  if (!shared_folder::IsPlainFileName(rest)) return false;
  *name = rest;
  return true;
}

InsertionList& ExtractDataArray(FilterState& state, const char* path, InsertionList& list,
                                uid_t jobUser) {
  std::string posixPath;
  if (path == nullptr || !MacRomanToUtf8(path, posixPath)) {
    state.Log("No CFString created!");
    return list;
  }
  state.Log("Wrote dataURLString = \"%s\"", posixPath.c_str());

  // Read through the shared-folder rule: another user may have put a link, a FIFO or
  // a huge file under the name this job's options give.
  std::string name;
  std::string bytes;
  // When the path is rejected before any read, the logged errno is this preset EACCES rather than
  // some stale value.
  errno = EACCES;
  shared_folder::SharedFolder& folder = state.CacheFolder();
  if (!NameInCacheFolder(posixPath, &name) ||
      !folder.ReadWholeFile(name, kMaxTransferFileBytes, &bytes)) {
    state.Log("CFURLCreateDataAndPropertiesFromResource Failure = %d. theDataRef = %p", errno,
              static_cast<void*>(nullptr));
    return list;
  }
  state.Log("FOUND XML DATA!");
  plist::Value root;
  std::string error;
  bool parsed = plist::Parse(bytes, root, &error);
  if (!parsed) state.Log("CFPropertyListCreateFromXMLData = \"%s\"", error.c_str());

  // The dialog writes a fresh file for every job; it is removed whatever it held, but
  // only when it is this job's own.
  int rc = folder.RemoveOwnedFile(name, jobUser) ? 0 : (errno ? errno : EPERM);
  state.Log("Error deleteing transfer file = %d", rc);

  // By this point the file has already been removed, so a parse failure or a root that is not an
  // array loses its contents and leaves `list` unchanged.
  if (!parsed || root.type != plist::Type::Array) return list;
  for (plist::Value& v : root.array) {
    InsertionItem item;
    switch (v.type) {
      case plist::Type::Integer:
        item.kind = InsertionItem::Kind::Number;
        item.number = v.integer;
        break;
      case plist::Type::Data:
      case plist::Type::String:
        item.kind = InsertionItem::Kind::Bytes;
        item.bytes = std::move(v.bytes);
        break;
      // Elements of any other type are still appended as default items, so later elements keep
      // their positions in the list.
      default:
        break;
    }
    list.push_back(std::move(item));
  }
  return list;
}

uid_t JobUserId(const char* userName) {
  // Gives (uid_t)-1 for a null or empty name, a lookup error or an unknown user.
  if (userName == nullptr || *userName == '\0') return static_cast<uid_t>(-1);
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwnam_r(userName, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return static_cast<uid_t>(-1);
  return found->pw_uid;
}

namespace {

const char* OptionValue(const char* name, cups_option_t* options, int count) {
  // Returns the first option with a matching name, or null when none matches.
  for (int i = 0; i < count; ++i)
    if (options[i].name != nullptr && std::strcmp(options[i].name, name) == 0)
      return options[i].value;
  return nullptr;
}

// Cuts UTF-8 text to at most `limit` bytes without splitting a character.
std::string CutUtf8(std::string text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

std::string Format1(const char* format, const std::string& a) {
  // First measures the formatted length, then formats into a buffer with room for the terminator.
  int n = std::snprintf(nullptr, 0, format, a.c_str());
  std::string out(static_cast<size_t>(n > 0 ? n : 0) + 1, '\0');
  std::snprintf(out.data(), out.size(), format, a.c_str());
  out.resize(static_cast<size_t>(n > 0 ? n : 0));
  return out;
}

}  // namespace

InsertionList& CreateSpecialInsertions(InsertionList& list, cups_option_t* options, int count,
                                       const char* user) {
  // Option text that ends up in a comment line must stay on that line.
  const char* jobName = OptionValue("com.apple.print.JobInfo.PMJobName", options, count);
  // The title is put on one line, normalized to NFC and cut to 511 bytes.
  std::string title = CutUtf8(unicode::NormalizeNFC(SingleLine(jobName ? jobName : "")), 511);
  // Drops everything from the first embedded NUL onward.
  title = std::string(title.c_str());  // the title is a C string
  // An empty title adds no code 502 entry at all.
  if (!title.empty())
    PackageInsertionAndText(list, 502, OctalizeString(Format1("%%%%ZUTitle: (%s)\n", title)));

  const char* resourceFormats[] = {"%%%%ZU1Resource: (%s)\n", "%%%%ZU2Resource: (%s)\n",
                                   "%%%%ZU3Resource: (%s)\n"};
  const char* resourceWords[] = {"1Resource", "2Resource", "3Resource"};
  // Codes 104, 105 and 106 each take one fixed resource line.
  for (int i = 0; i < 3; ++i) {
    std::string word = unicode::NormalizeNFC(resourceWords[i]);
    PackageInsertionAndText(list, 104 + i, OctalizeString(Format1(resourceFormats[i], word)));
  }

  const char* owner = OptionValue("com.apple.print.JobInfo.PMJobOwner", options, count);
  // The owner falls back to `user` and then to an empty string. The application name falls back to
  // "unknown".
  if (owner == nullptr) owner = user ? user : "";
  const char* app = OptionValue("com.apple.print.JobInfo.PMApplicationName", options, count);
  if (app == nullptr) app = "unknown";
  std::string ownerLine = SingleLine(owner);
  std::string appLine = SingleLine(app);
  int n = std::snprintf(nullptr, 0, "%%%%ZUFor: (%s)\n%%%%ZUApplication: (%s)\n", ownerLine.c_str(),
                        appLine.c_str());
  std::string forApp(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(forApp.data(), forApp.size(), "%%%%ZUFor: (%s)\n%%%%ZUApplication: (%s)\n",
                ownerLine.c_str(), appLine.c_str());
  forApp.resize(static_cast<size_t>(n));
  // The two lines are normalized together after formatting and go in as a single code 504 text.
  PackageInsertionAndText(list, 504, OctalizeString(unicode::NormalizeNFC(forApp)));

  int major = 0, minor = 0;
  int a = 6, b = 0;
  std::string release = sysinfo::KernelOsRelease();
  // Reads two numbers separated by one character, for example "19.6.0" gives major 19 and minor 6,
  // hence a=15 and b=7 and "Macintosh OSX 10.15.7". When parsing fails, the line reads 10.6.0.
  if (std::sscanf(release.c_str(), "%d %*c %d", &major, &minor) == 2) {
    a = major - 4;
    b = minor + 1;
  }
  char os[96];
  std::snprintf(os, sizeof os, "%%%%ZUSourceOS: (Macintosh OSX %d.%d.%d)\n", 10, a, b);
  // This line, code 30, is not octalized.
  PackageInsertionAndText(list, 30, os);
  return list;
}

}  // namespace tavro::psfilter
