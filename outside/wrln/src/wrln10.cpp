// Stand-in of the framework wrln10: the logical-printer, attribute, localization and
// file-transfer sessions, answering from the connection's simulated server.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "wrln_core.h"

using tavro::wrln::Call;
using tavro::wrln::CutText;
using tavro::wrln::Json;
using tavro::wrln::Member;
using tavro::wrln::Session;
using tavro::wrln::SessionKind;
using tavro::wrln::Shown;

namespace {

// Deeper fixture trees are cut here: a tree is handed out whole, and nothing real nests
// further.
constexpr int kMaxTreeDepth = 32;

// The knob's status becomes the call's answer when this call's fault knob is set to fail.
int32_t Status(const Call& call) { return static_cast<int32_t>(call.fault().status); }

// Any non-string value, a missing one included, reads as an empty text. A list entry with a bad
// name therefore keeps its place instead of being dropped.
std::string Str(const Json* value) {
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

// Keys are copied with strdup, so they live on the C heap and freeCadmoraAttributes can release
// them with free.
char* HeapText(const std::string& text) { return ::strdup(text.c_str()); }

// Builds a tree from `[{"key", "locked", "children"}]` on the heap (freeCadmoraAttributes
// releases it).
CadmoraAttributes* BuildTree(const Json& items, int depth) {
  // calloc zeroes the record, so count stays 0 and every pointer stays null until filled. A
  // non-array input yields an empty tree, not null; null comes back only when this first
  // allocation fails.
  auto* tree = static_cast<CadmoraAttributes*>(std::calloc(1, sizeof(CadmoraAttributes)));
  if (tree == nullptr || !items.is_array()) return tree;
  const size_t count = items.size();
  // Each array has one slot more than there are items, so its zeroed last entry ends it. A key
  // that is missing or not a string stays null.
  tree->keys = static_cast<char**>(std::calloc(count + 1, sizeof(char*)));
  tree->locked = static_cast<unsigned char*>(std::calloc(count + 1, 1));
  bool anyChildren = false;
  // The children array is made only when some item has children at a depth that is still built.
  // Items without children keep a null entry, which freeCadmoraAttributes skips.
  for (const Json& item : items)
    if (Member(item, "children") && depth < kMaxTreeDepth) anyChildren = true;
  if (anyChildren)
    tree->children =
        static_cast<CadmoraAttributes**>(std::calloc(count + 1, sizeof(CadmoraAttributes*)));
  // After a failed allocation the record goes back with count 0, so the free loop touches none of
  // its entries.
  if (tree->keys == nullptr || tree->locked == nullptr) return tree;
  size_t i = 0;
  for (const Json& item : items) {
    const Json* key = Member(item, "key");
    tree->keys[i] = key && key->is_string() ? HeapText(key->get<std::string>()) : nullptr;
    const Json* locked = Member(item, "locked");
    tree->locked[i] = locked && locked->is_boolean() && locked->get<bool>() ? 1 : 0;
    const Json* children = Member(item, "children");
    // Depth counts from 0 at the root, and the children of items at depth 32 are dropped. A chain
    // nested 40 levels deep comes back as 33 levels.
    if (tree->children && children && depth < kMaxTreeDepth)
      tree->children[i] = BuildTree(*children, depth + 1);
    ++i;
  }
  // count is set last, after every entry has been filled.
  tree->count = static_cast<int32_t>(count);
  return tree;
}

// The installable options: {"keySet", "options": [{"key", "values": [[value, flags]]}]}.
const Json* Options(const Call& call) {
  // A missing step, or an "options" that is not an array, gives null. Callers treat all those
  // cases alike as no options.
  const Json* installable = Member(call.data(), "installableOptions");
  const Json* options = installable ? Member(*installable, "options") : nullptr;
  return options && options->is_array() ? options : nullptr;
}

// The file below the server's disk folder for a remote path; false for a path that could
// leave it ("..", empty components are fine).
bool LocalFileOf(const Call& call, const char* remotePath, std::string* out) {
  // Only absolute paths are accepted, and each component between slashes is checked. "/a/./b" and
  // "/a/../b" are refused, while "/a//b" and "/a/" pass with their empty components.
  if (remotePath == nullptr || remotePath[0] != '/') return false;
  std::string path = remotePath;
  size_t start = 1;
  // The loop runs while start has not passed the end. For "/a/" it checks "a", then the empty part
  // after the last slash, then stops at start 4.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (part == "." || part == "..") return false;
    start = end + 1;
  }
  // A control byte anywhere in the path refuses it too.
  for (unsigned char c : path)
    if (c < 0x20) return false;
  *out = const_cast<Call&>(call).connection().server.folder + "/files" + path;
  return true;
}

bool IsPlainFile(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a symbolic link does not count as a plain file, even one
  // pointing at a regular file.
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The open and close calls of every session kind: the same steps, another kind.
int32_t OpenSession(const char* name, CadmoraServer* server, CadmoraSessionHandle* handle,
                    SessionKind kind) {
  // No arguments are logged for the open and close calls.
  Call call(name, "");
  // This early answer skips Return. The Call destructor logs only when a connection was found, so
  // a null handle or an unknown record leaves no log line.
  if (handle == nullptr || !call.Attach(server)) return kCadmoraNotConnected;
  // A failing knob answers before any session is made, so the handle stays as the caller gave it.
  if (call.fault().fail) return call.Return(Status(call));
  call.OpenSession(handle, kind);
  return call.Return(kCadmoraOk);
}

int32_t CloseSession(const char* name, CadmoraSessionHandle* handle, SessionKind kind) {
  Call call(name, "");
  // A handle of another session kind is refused just like an unknown one.
  if (call.AttachSession(handle, kind) == nullptr) return call.Return(kCadmoraNotConnected);
  // The session is erased before the knob is looked at. A failing knob still closes it and only
  // changes the answer.
  call.CloseSession(handle);
  return call.Return(call.fault().fail ? Status(call) : kCadmoraOk);
}

}  // namespace

extern "C" {

// ---- logical printers ----

WRLN_EXPORT int32_t LP_openSession(CadmoraServer* server, CadmoraSessionHandle* lp, int32_t) {
  return OpenSession("LP_openSession", server, lp, SessionKind::kLogicalPrinter);
}

WRLN_EXPORT int32_t LP_enableHiddenLogicalPrinters(CadmoraSessionHandle* lp, int32_t) {
  Call call("LP_enableHiddenLogicalPrinters", "");
  Session* session = call.AttachSession(lp, SessionKind::kLogicalPrinter);
  if (session == nullptr) return call.Return(kCadmoraNotConnected);
  if (call.fault().fail) return call.Return(Status(call));
  session->hiddenListed = true;
  return call.Return(kCadmoraOk);
}

WRLN_EXPORT int32_t LP_getNumLogicalPrinters(CadmoraSessionHandle* lp, int32_t* count, int32_t) {
  Call call("LP_getNumLogicalPrinters", "");
  Session* session = call.AttachSession(lp, SessionKind::kLogicalPrinter);
  if (session == nullptr) return call.Return(kCadmoraNotConnected);
  // The output pointer is checked after attaching, so a bad handle answers NotConnected even when
  // count is null.
  if (count == nullptr) return call.Return(kCadmoraInvalidArgument);
  if (call.fault().fail) return call.Return(Status(call));
  // An "empty" knob, a missing list or a non-array list all give a count of 0, and the answer is
  // still Ok.
  const Json* names = Member(call.data(), "virtualPrinters");
  *count = call.fault().empty || names == nullptr || !names->is_array()
               ? 0
               : static_cast<int32_t>(names->size());
  return call.Return(kCadmoraOk);
}

WRLN_EXPORT int32_t LP_getLogicalPrinterNameList(CadmoraSessionHandle* lp, char*** names,
                                                 int32_t* count, int32_t) {
  Call call("LP_getLogicalPrinterNameList", "");
  // The list is cleared first, so every failing answer leaves the caller a null list.
  if (names) *names = nullptr;
  Session* session = call.AttachSession(lp, SessionKind::kLogicalPrinter);
  if (session == nullptr) return call.Return(kCadmoraNotConnected);
  if (names == nullptr || count == nullptr) return call.Return(kCadmoraInvalidArgument);
  if (call.fault().fail) return call.Return(Status(call));
  // The names live in the session's storage as a null-terminated array and stay valid until the
  // session closes. An empty list still yields a valid array that holds only the null.
  std::vector<std::string> list;
  const Json* all = Member(call.data(), "virtualPrinters");
  // Entries keep their order, and a non-string entry becomes an empty name, so count matches the
  // size of the fixture's array.
  if (!call.fault().empty && all && all->is_array())
    for (const Json& name : *all) list.push_back(Str(&name));
  *names = session->storage.Texts(list);
  *count = static_cast<int32_t>(list.size());
  return call.Return(kCadmoraOk);
}

WRLN_EXPORT int32_t LP_getAttributes(CadmoraSessionHandle* lp, const char* virtualPrinter,
                                     CadmoraAttributes** tree, int32_t) {
  Call call("LP_getAttributes", Shown(virtualPrinter));
  if (tree) *tree = nullptr;
  Session* session = call.AttachSession(lp, SessionKind::kLogicalPrinter);
  if (session == nullptr) return call.Return(kCadmoraNotConnected);
  if (virtualPrinter == nullptr || tree == nullptr) return call.Return(kCadmoraInvalidArgument);
  if (call.fault().fail) return call.Return(Status(call));
  const Json* attributes = Member(call.data(), "attributes");
  // The printer name is the key into the "attributes" object. An unknown printer answers NoData
  // even under an "empty" knob.
  const Json* items = attributes ? Member(*attributes, virtualPrinter) : nullptr;
  if (items == nullptr) return call.Return(kCadmoraNoData);
  *tree = BuildTree(call.fault().empty ? Json::array() : *items, 0);
  // Under an "empty" knob the tree is built from an empty array, giving a record with count 0.
  // Failed comes back only when BuildTree's first allocation fails. Unlike the lists, this tree is
  // on the heap and the caller releases it with freeCadmoraAttributes.
  return call.Return(*tree ? kCadmoraOk : kCadmoraFailed);
}

WRLN_EXPORT void freeCadmoraAttributes(CadmoraAttributes* tree) {
  if (tree == nullptr) return;
  // Each entry's key and subtree are released first, then the record's arrays. free and the
  // recursive call both accept null, so absent keys or children need no check.
  for (int32_t i = 0; i < tree->count; ++i) {
    if (tree->keys) std::free(tree->keys[i]);
    if (tree->children) freeCadmoraAttributes(tree->children[i]);
  }
  std::free(tree->keys);
  std::free(tree->locked);
  std::free(tree->children);
  std::free(tree);
}

WRLN_EXPORT int32_t LP_closeSession(CadmoraSessionHandle* lp, int32_t) {
  return CloseSession("LP_closeSession", lp, SessionKind::kLogicalPrinter);
}

// ---- attributes ----

WRLN_EXPORT int32_t ATTR_openSession(CadmoraServer* server, CadmoraSessionHandle* attr, int32_t) {
  return OpenSession("ATTR_openSession", server, attr, SessionKind::kAttributes);
}

WRLN_EXPORT int32_t ATTR_getAttributeKeys(CadmoraSessionHandle* attr, int32_t, const char* keySet,
                                          char*** keys, void** extra1, void** extra2,
                                          int32_t* count, int32_t) {
  Call call("ATTR_getAttributeKeys", Shown(keySet));
  // Every output is cleared before attaching, so each failing answer, NotConnected included,
  // leaves them null or 0. The two extra outputs are never filled.
  if (keys) *keys = nullptr;
  if (extra1) *extra1 = nullptr;
  if (extra2) *extra2 = nullptr;
  if (count) *count = 0;
  Session* session = call.AttachSession(attr, SessionKind::kAttributes);
  if (session == nullptr) return call.Return(kCadmoraNotConnected);
  if (keySet == nullptr || keys == nullptr || count == nullptr)
    return call.Return(kCadmoraInvalidArgument);
  if (call.fault().fail) return call.Return(Status(call));
  const Json* installable = Member(call.data(), "installableOptions");
  const Json* known = installable ? Member(*installable, "keySet") : nullptr;
  // The requested key set must equal the fixture's "keySet" exactly. When the fixture has no
  // "keySet", every key set is refused.
  if (known == nullptr || Str(known) != keySet) return call.Return(kCadmoraUnknownKeySet);
  std::vector<std::string> list;
  const Json* options = Options(call);
  // Keys come in the fixture's option order, and an option without a string "key" gives an empty
  // key. Under an "empty" knob the list is empty but the answer is still Ok.
  if (!call.fault().empty && options)
    for (const Json& option : *options) list.push_back(Str(Member(option, "key")));
  *keys = session->storage.Texts(list);
  *count = static_cast<int32_t>(list.size());
  return call.Return(kCadmoraOk);
}

WRLN_EXPORT int32_t ATTR_getDefault(CadmoraSessionHandle* attr, int32_t, const char* key,
                                    char* value, int32_t) {
  Call call("ATTR_getDefault", Shown(key));
  Session* session = call.AttachSession(attr, SessionKind::kAttributes);
  if (session == nullptr) return call.Return(kCadmoraNotConnected);
  if (key == nullptr || value == nullptr) return call.Return(kCadmoraInvalidArgument);
  if (call.fault().fail) return call.Return(Status(call));
  // Only "Product" has a default here; it is sent as the PPD writes it: "(<product>)".
  const Json* product = Member(call.data(), "product");
  // Any key other than "Product", an "empty" knob, or a missing or non-string product answers
  // NoData.
  if (std::strcmp(key, "Product") != 0 || call.fault().empty || product == nullptr ||
      !product->is_string())
    return call.Return(kCadmoraNoData);
  // Product ABC becomes the text (ABC) wrapped in double quotes, 7 bytes. The cut keeps at most
  // kCadmoraTextField - 1 bytes so the terminating NUL fits, which means value must hold
  // kCadmoraTextField bytes.
  const std::string text =
      CutText("\"(" + product->get<std::string>() + ")\"", kCadmoraTextField - 1);
  // The copy includes the terminating NUL.
  std::memcpy(value, text.c_str(), text.size() + 1);
  return call.Return(kCadmoraOk);
}

WRLN_EXPORT int32_t ATTR_getAttributeValues(CadmoraSessionHandle* attr, int32_t, const char* key,
                                            char*** values, int32_t** valueFlags, int32_t* count,
                                            int32_t) {
  Call call("ATTR_getAttributeValues", Shown(key));
  if (values) *values = nullptr;
  if (valueFlags) *valueFlags = nullptr;
  if (count) *count = 0;
  Session* session = call.AttachSession(attr, SessionKind::kAttributes);
  if (session == nullptr) return call.Return(kCadmoraNotConnected);
  if (key == nullptr || values == nullptr || valueFlags == nullptr || count == nullptr)
    return call.Return(kCadmoraInvalidArgument);
  if (call.fault().fail) return call.Return(Status(call));
  const Json* options = Options(call);
  const Json* found = nullptr;
  // The first option whose key matches wins, and later duplicates are never seen.
  if (options)
    for (const Json& option : *options)
      if (Str(Member(option, "key")) == key) {
        found = &option;
        break;
      }
  // The lookup ignores the "empty" knob. An unknown key still answers NoData, while a known one
  // answers Ok with no values.
  if (found == nullptr) return call.Return(kCadmoraNoData);
  // Values come back as a null-terminated array. The flags array carries one trailing 0 past
  // count, so both stay valid pointers even when there are no values.
  std::vector<std::string> texts;
  std::vector<int32_t> flags;
  const Json* pairs = Member(*found, "values");
  if (!call.fault().empty && pairs && pairs->is_array()) {
    for (const Json& pair : *pairs) {
      // Each pair is [value, flags]. A non-array or empty pair is skipped, and a missing or
      // non-integer flag reads as 0: [["A4", 1], ["Letter"]] yields values A4 and Letter with
      // flags 1 and 0.
      if (!pair.is_array() || pair.empty()) continue;
      texts.push_back(Str(&pair[0]));
      flags.push_back(pair.size() > 1 && pair[1].is_number_integer() ? pair[1].get<int32_t>() : 0);
    }
  }
  *values = session->storage.Texts(texts);
  *valueFlags = session->storage.Ints(flags);
  *count = static_cast<int32_t>(texts.size());
  return call.Return(kCadmoraOk);
}

WRLN_EXPORT int32_t ATTR_closeSession(CadmoraSessionHandle* attr, int32_t) {
  return CloseSession("ATTR_closeSession", attr, SessionKind::kAttributes);
}

// ---- localization ----

WRLN_EXPORT int32_t LOCL_openSession(CadmoraServer* server, int32_t, const char* language,
                                     const char* encoding, CadmoraSessionHandle* locl, int32_t) {
  Call call("LOCL_openSession", Shown(language) + ", " + Shown(encoding));
  if (locl == nullptr || !call.Attach(server)) return kCadmoraNotConnected;
  // Only an encoding named exactly "UTF8" is accepted. This check runs after the knob's sleep,
  // since Attach applies the knob.
  if (language == nullptr || encoding == nullptr || std::strcmp(encoding, "UTF8") != 0)
    return call.Return(kCadmoraInvalidArgument);
  if (call.fault().fail) return call.Return(Status(call));
  const Json* strings = Member(call.data(), "localizedStrings");
  // A language is supported only when "localizedStrings" has a member of that name.
  if (strings == nullptr || Member(*strings, language) == nullptr)
    return call.Return(kCadmoraUnsupportedLanguage);
  // The language is stored on the new session and steers every later lookup on it.
  call.OpenSession(locl, SessionKind::kLocalization).language = language;
  return call.Return(kCadmoraOk);
}

WRLN_EXPORT int32_t LOCL_getStringWithContext(CadmoraSessionHandle* locl, const char* context,
                                              const char* text, char** label, int32_t) {
  Call call("LOCL_getStringWithContext", Shown(context) + ", " + Shown(text));
  if (label) *label = nullptr;
  Session* session = call.AttachSession(locl, SessionKind::kLocalization);
  if (session == nullptr) return call.Return(kCadmoraNotConnected);
  if (text == nullptr || label == nullptr) return call.Return(kCadmoraInvalidArgument);
  if (call.fault().fail) return call.Return(Status(call));
  const Json* strings = Member(call.data(), "localizedStrings");
  const Json* language = strings ? Member(*strings, session->language.c_str()) : nullptr;
  // The lookup goes by language, then context group, then the text itself. A null context looks in
  // the group named by the empty text.
  const Json* group = language ? Member(*language, context ? context : "") : nullptr;
  const Json* found = group ? Member(*group, text) : nullptr;
  // A missing step, a non-string translation or an "empty" knob all answer NoTranslation.
  if (call.fault().empty || found == nullptr || !found->is_string())
    return call.Return(kCadmoraNoTranslation);
  *label = session->storage.Text(found->get<std::string>());
  return call.Return(kCadmoraOk);
}

WRLN_EXPORT int32_t LOCL_closeSession(CadmoraSessionHandle* locl, int32_t) {
  return CloseSession("LOCL_closeSession", locl, SessionKind::kLocalization);
}

// ---- file transfer ----

WRLN_EXPORT int32_t FT_openSession(CadmoraServer* server, CadmoraSessionHandle* ft, int32_t) {
  return OpenSession("FT_openSession", server, ft, SessionKind::kFileTransfer);
}

WRLN_EXPORT int32_t FT_checkError(CadmoraSessionHandle* ft, int32_t) {
  Call call("FT_checkError", "");
  if (call.AttachSession(ft, SessionKind::kFileTransfer) == nullptr)
    return call.Return(kCadmoraNotConnected);
  // Only the knob's status is answered: Ok unless FT_checkError is set to fail on this server.
  return call.Return(call.fault().fail ? Status(call) : kCadmoraOk);
}

WRLN_EXPORT int32_t FT_fileExists(CadmoraSessionHandle* ft, const char* remotePath,
                                  unsigned char* exists, int32_t) {
  Call call("FT_fileExists", Shown(remotePath));
  if (exists) *exists = 0;
  Session* session = call.AttachSession(ft, SessionKind::kFileTransfer);
  if (session == nullptr) return call.Return(kCadmoraNotConnected);
  if (exists == nullptr) return call.Return(kCadmoraInvalidArgument);
  std::string local;
  // The path is checked before the knob, so a refused path answers InvalidArgument even when the
  // knob would fail.
  if (!LocalFileOf(call, remotePath, &local)) return call.Return(kCadmoraInvalidArgument);
  // Past the knob the answer is Ok. exists becomes 1 only when EnableRealDriveNames is on for the
  // session, there is no "empty" knob, and the file is regular and not a link.
  if (call.fault().fail) return call.Return(Status(call));
  // Without real drive names the server's paths are not the ones the installer names.
  *exists = session->realDriveNames && !call.fault().empty && IsPlainFile(local) ? 1 : 0;
  return call.Return(kCadmoraOk);
}

WRLN_EXPORT int32_t FT_getFile(CadmoraSessionHandle* ft, const char* remotePath,
                               const char* localPath, int32_t) {
  Call call("FT_getFile", Shown(remotePath) + ", " + Shown(localPath));
  Session* session = call.AttachSession(ft, SessionKind::kFileTransfer);
  if (session == nullptr) return call.Return(kCadmoraNotConnected);
  std::string source;
  // A null or empty local path, or a remote path that LocalFileOf refuses, answers
  // InvalidArgument.
  if (localPath == nullptr || localPath[0] == '\0' || !LocalFileOf(call, remotePath, &source))
    return call.Return(kCadmoraInvalidArgument);
  if (call.fault().fail) return call.Return(Status(call));
  std::string contents;
  // Real drive names must be on, and the source must be a regular file that ReadFile reads.
  // Otherwise the answer is NoData and nothing is written locally.
  if (!session->realDriveNames || !IsPlainFile(source) ||
      !tavro::printserver::ReadFile(source, contents))
    return call.Return(kCadmoraNoData);
  // The local file is the caller's: never written through a planted link.
  int fd = ::open(localPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return call.Return(kCadmoraFailed);
  const char* p = contents.data();
  size_t left = contents.size();
  bool ok = true;
  // Writes may be partial, so each one advances the pointer and EINTR retries. A zero or failed
  // write ends the loop, so it cannot spin.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // A failing close also makes the answer Failed.
  if (::close(fd) != 0) ok = false;
  return call.Return(ok ? kCadmoraOk : kCadmoraFailed);
}

WRLN_EXPORT int32_t FT_closeSession(CadmoraSessionHandle* ft, int32_t) {
  return CloseSession("FT_closeSession", ft, SessionKind::kFileTransfer);
}

}  // extern "C"
