// The data reporter's documents, file names, curl command and answer line.
#include "report_documents.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/intl.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace tavro::analytics {

namespace {

// Copies the whole UTF-8 buffer by its length, so any embedded zero byte is kept rather than
// ending the string.
std::string Utf8(const wxString& text) {
  const wxScopedCharBuffer utf8 = text.utf8_str();
  return std::string(utf8.data(), utf8.length());
}

// Gives "name":"value" with only the value escaped, so the name must be a literal that needs no
// escaping.
std::string Member(const char* name, const wxString& value) {
  return std::string("\"") + name + "\":\"" + JsonEscape(value) + "\"";
}

// Builds the opening every document shares, up to and including the comma after the platform
// object; the caller appends its own member and closes both its object and the outer brace.
std::string Head(const HeadValues& h) {
  std::string doc = "{" + Member("applicationId", h.applicationId) + "," +
                    Member("instanceId", h.uuid) + "," + "\"platform\":{";
  // The tavro object appears only when a codebase is known; without one, platform holds just os.
  if (!h.codebase.empty()) {
    doc += "\"tavro\":{" + Member("codebase", h.codebase);
    if (h.details.empty())
      doc += "," + Member("name", h.productName) + "," + Member("oem", h.oemName);
    else
      doc += "," + Utf8(h.details);
    doc += "},";
  }
  doc += "\"os\":{" + Member("type", h.osType) + "," + Member("name", h.osName) + "," +
         Member("version", h.osVersion) + "," + Member("locale", h.osLocale) + "}";
  doc += "},";
  return doc;
}

// A missing key yields an empty string, which becomes "" in a string member or "0" through
// JsonNumberOrZero.
wxString Detail(const std::map<wxString, wxString>& details, const char* key) {
  auto it = details.find(wxString::FromUTF8(key));
  return it == details.end() ? wxString() : it->second;
}

}  // namespace

std::string JsonEscape(const wxString& text) {
  const std::string in = Utf8(text);
  std::string out;
  out.reserve(in.size() + 8);
  for (unsigned char c : in) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          static const char hex[] = "0123456789abcdef";
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

// Returns the text unchanged only when all of it matches the JSON number grammar, and "0"
// otherwise. "12.5e-3" passes; "007" stops after the first zero with unread text left, so it gives
// "0"; "", "-", "1." and "1e" give "0"; surrounding spaces are not allowed.
std::string JsonNumberOrZero(const wxString& value) {
  const std::string s = Utf8(value);
  size_t i = 0;
  auto digits = [&]() {
    const size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > start;
  };
  if (i < s.size() && s[i] == '-') ++i;
  // JSON allows no leading zero before further digits.
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return "0";
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return "0";
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return "0";
  }
  // Any unread character, such as a trailing space, rejects the whole value.
  return i == s.size() ? s : "0";
}

std::string BuildDriverDocument(const HeadValues& head, const wxString& name,
                                const wxString& shortNickName, const wxString& version) {
  return Head(head) + "\"driver\":{" + Member("name", name) + "," +
         Member("shortnickname", shortNickName) + "," + Member("version", version) + "}}";
}

std::string BuildSelfUpdateDocument(const HeadValues& head, const wxString& name,
                                    const wxString& version) {
  return Head(head) + "\"app\":{" + Member("name", name) + "," + Member("version", version) + "}}";
}

// The top-level statusCode is always the string "1", while the one inside downloadDetails is the
// number taken from the details. An empty package entry gives an empty array.
std::string BuildDownloadDocument(const std::map<wxString, wxString>& values,
                                  const std::map<wxString, wxString>& details) {
  std::string doc = "{" + Member("applicationId", Detail(values, "appId")) + "," +
                    Member("instanceId", Detail(values, "uuid")) + "," +
                    Member("domain", Detail(values, "domain")) + "," + "\"statusCode\":\"1\",";
  doc += "\"downloadDetails\":{" + Member("startTime", Detail(details, "dldStartTime")) + "," +
         Member("endTime", Detail(details, "dldEndTime")) + ",";
  doc += "\"totalDuration\":" + JsonNumberOrZero(Detail(details, "dldTotalTime")) + ",";
  doc += "\"totalSize\":" + JsonNumberOrZero(Detail(details, "dldSizeTotal")) + ",";
  doc += "\"downloadedSize\":" + JsonNumberOrZero(Detail(details, "dldSizeDone")) + ",";
  doc += "\"percentComplete\":" + JsonNumberOrZero(Detail(details, "dldPercentComplete")) + ",";
  doc += "\"statusCode\":" + JsonNumberOrZero(Detail(details, "dldStatusCode")) + ",";
  // The package list arrives ready-made from the main window.
  doc += "\"packages\":[" + Utf8(Detail(details, "selectedPkgs")) + "]}}";
  return doc;
}

// Keeps only ASCII letters, digits, space, dot, hyphen and underscore, so every byte of a
// multibyte character is dropped: "Café 3/4" becomes "Caf 34". The result may be empty.
std::string DriverNameForFileName(const wxString& name) {
  std::string out;
  for (unsigned char c : Utf8(name)) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == ' ' || c == '.' || c == '-' || c == '_';
    if (keep) out += static_cast<char>(c);
    // Stops once 100 characters have been kept, however long the name is.
    if (out.size() == 100) break;
  }
  return out;
}

// Opens folder/prefix_<10 random chars>.json write-only with mode 0600. O_EXCL makes an existing
// name, symlinks included, fail with EEXIST, and that is the only error that leads to another try.
// On success it sets *path and returns a descriptor the caller must close; after 100 collisions or
// any other error it returns -1 and leaves *path alone.
int CreateUniqueReportFile(const std::string& folder, const std::string& prefix,
                           std::string* path) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string unique;
    // The size minus one leaves out the terminating zero, so indexes run over the 36 characters
    // only.
    for (int i = 0; i < 10; ++i) unique += kChars[random() % (sizeof kChars - 1)];
    const std::string candidate = folder + "/" + prefix + "_" + unique + ".json";
    const int fd =
        ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      *path = candidate;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// Names are collected before anything is deleted, so no entry is removed while readdir is still
// walking the folder. Regular files and symlinks starting with "zuv_tmp_" are unlinked, never a
// symlink's target, and directories are left. After fdopendir succeeds the DIR owns dirFd, and
// closedir releases it.
void RemoveLeftoverReportFiles(const std::string& folder) {
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return;
  DIR* dir = ::fdopendir(dirFd);
  if (dir == nullptr) {
    ::close(dirFd);
    return;
  }
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    if (std::strncmp(entry->d_name, "zuv_tmp_", 8) == 0) names.emplace_back(entry->d_name);
  }
  for (const auto& name : names) {
    struct stat st;
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) ::unlinkat(dirFd, name.c_str(), 0);
  }
  ::closedir(dir);
}

// "--config -" makes curl read further options from standard input, where the caller writes the
// line from CurlConfigForCredential, so the credential never appears in argv. "-d @file" sends
// that file as the body, and -x is added only for a non-empty proxy.
std::vector<std::string> CurlArguments(const std::string& proxy, const std::string& file,
                                       const std::string& address) {
  // -q first: a ~/.curlrc (one saying "insecure", say) has no say over the post that
  // carries the credential; --globoff: the address is taken as it stands.
  std::vector<std::string> argv{"curl", "-q", "--globoff", "-s", "--config", "-"};
  if (!proxy.empty()) {
    argv.push_back("-x");
    argv.push_back(proxy);
  }
  const std::vector<std::string> rest{"-H",    "Accept:application/json",
                                      "-H",    "Content-Type:application/json",
                                      "-X",    "POST",
                                      "-d",    "@" + file,
                                      "--url", address};
  argv.insert(argv.end(), rest.begin(), rest.end());
  return argv;
}

// Returns false and leaves *config untouched when there is any control byte or DEL. Otherwise
// quote and backslash are escaped, so ab"c gives header = "Authorization:ab\"c" followed by a
// newline.
bool CurlConfigForCredential(const wxString& credential, std::string* config) {
  std::string line = "header = \"Authorization:";
  for (unsigned char c : Utf8(credential)) {
    if (c < 0x20 || c == 0x7F) return false;
    if (c == '"' || c == '\\') line += '\\';
    line += static_cast<char>(c);
  }
  line += "\"\n";
  *config = line;
  return true;
}

// Mirrors the option order of CurlArguments with the credential shown as <hidden>. It is only text
// for the log, so proxy, file and address go in unescaped, and any change to CurlArguments must be
// repeated here.
wxString CommandForLog(const std::string& proxy, const std::string& file,
                       const std::string& address) {
  std::string text = "curl -q --globoff -s --config - ";
  if (!proxy.empty()) text += "-x " + proxy + " ";
  text +=
      "-H \"Authorization:<hidden>\" -H \"Accept:application/json\" "
      "-H \"Content-Type:application/json\" -X POST -d @\"" +
      file + "\" --url \"" + address + "\"";
  return wxString::FromUTF8(text.c_str());
}

// Splits each line into pieces of at most 511 bytes and keeps the last one. For 600 bytes with no
// newline that is the final 89 bytes, and "OK\nDONE\n" gives "DONE".
wxString LastAnswerLine(const std::string& output) {
  // A line reader with a 512-byte buffer hands a long line out in pieces of 511 bytes;
  // the status is the last piece it reads.
  std::string last;
  size_t pos = 0;
  while (pos < output.size()) {
    size_t end = output.find('\n', pos);
    size_t lineEnd = end == std::string::npos ? output.size() : end + 1;
    while (pos < lineEnd) {
      const size_t n = std::min<size_t>(511, lineEnd - pos);
      last = output.substr(pos, n);
      pos += n;
    }
  }
  // An empty answer means curl printed nothing at all, which is reported as "ERROR:".
  if (output.empty()) return wxS("ERROR:");
  while (!last.empty() && (last.back() == '\n' || last.back() == '\r')) last.pop_back();
  wxString text = wxString::FromUTF8(last.data(), last.size());
  // FromUTF8 gives an empty string for invalid UTF-8; the bytes are then taken one character per
  // byte so the log still shows something.
  if (text.empty() && !last.empty()) text = wxString::From8BitData(last.data(), last.size());
  return text;
}

// Looks the language id up in the fixed table; any language not listed, including the default,
// gives "en_US".
wxString CanonicalLocaleName(int language) {
  struct Entry {
    int language;
    const char* name;
  };
  // The updater's translations and the names they stand for; the toolkit's own names
  // changed between versions (English is "en" in 3.2), so they are not asked.
  static const Entry kNames[] = {
      {wxLANGUAGE_ENGLISH, "en_GB"},
      {wxLANGUAGE_SPANISH, "es_ES"},
      {wxLANGUAGE_ITALIAN, "it_IT"},
      {wxLANGUAGE_JAPANESE, "ja_JP"},
      {wxLANGUAGE_DUTCH, "nl_NL"},
      {wxLANGUAGE_PORTUGUESE_BRAZILIAN, "pt_BR"},
      {wxLANGUAGE_CHINESE_SIMPLIFIED, "zh_CN"},
      {wxLANGUAGE_GERMAN, "de_DE"},
      {wxLANGUAGE_FRENCH, "fr_FR"},
      {wxLANGUAGE_CZECH, "cs_CZ"},
      {wxLANGUAGE_POLISH, "pl_PL"},
      {wxLANGUAGE_RUSSIAN, "ru_RU"},
      {wxLANGUAGE_TURKISH, "tr_TR"},
      {wxLANGUAGE_CHINESE_TRADITIONAL, "zh_TW"},
      {wxLANGUAGE_KOREAN, "ko_KR"},
      {wxLANGUAGE_DANISH, "da_DK"},
      {wxLANGUAGE_SWEDISH, "sv_SE"},
      {wxLANGUAGE_FINNISH, "fi_FI"},
      {wxLANGUAGE_NORWEGIAN_BOKMAL, "nb_NO"},
  };
  for (const auto& e : kNames) {
    if (e.language == language) return wxString::FromUTF8(e.name);
  }
  return wxS("en_US");
}

}  // namespace tavro::analytics
