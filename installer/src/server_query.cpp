// The server query through the server-communication frameworks (CadmoraUtility) and the
// printer-picture fetch.
#include "installer/server_query.h"

#include <cstdio>

#include "installer/installer_controller.h"
#include "installer/installer_text.h"

namespace tavro::installer {

namespace {

// The longest text that fits a Cadmora text field, leaving one byte of the field for the
// terminating NUL.
constexpr size_t kFieldText = kCadmoraTextField - 1;  // 127 bytes of a 128-byte field
constexpr size_t kOwnerBytes = 30;
// Depth starts at 1 and grows by 8 per level, so attribute levels at depths 1, 9, …, 513 are
// walked (65 levels) and anything deeper is ignored.
constexpr int kMaxAttributeDepth = 1 + 8 * 64;
// The installable-option key set asked for first; the second name is tried only when the server
// does not know this one.
constexpr char kInstallableKeys[] = "fpinstallableoptions";
constexpr char kInstallableKeysPs[] = "ps & zuppinstallableoptions";

// At most `limit` bytes of `text`, never ending inside a UTF-8 character.
std::string Cut(const std::string& text, size_t limit) {
  // Cutting only happens when the text is too long. When text[limit] is a UTF-8 continuation byte
  // (10xxxxxx), the end moves back to that character's lead byte. For example, "aé" (61 C3 A9)
  // with limit 2 has text[2]=A9, so end becomes 1 and the result is "a".
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// A server's text inside a log line: control bytes as \xNN, so it cannot start a line.
std::string ForLog(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    // Control bytes and DEL are escaped, so a newline becomes "\x0A". Bytes at 0x80 and above pass
    // unchanged, which keeps UTF-8 names readable.
    if (c < 0x20 || c == 0x7f)
      out += Format("\\x%02X", c);
    else
      out += static_cast<char>(c);
  }
  return out;
}

}  // namespace

// Accepts only non-empty printable ASCII without space, quote, apostrophe, colon or slash. These
// characters are delimiters in a PPD "*Keyword Option/Text: value" line, so a text containing them
// would break the saved-option line built from it.
bool IsPpdKeywordText(const std::string& text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7f) return false;
    if (c == '\'' || c == '"' || c == ':' || c == '/') return false;
  }
  return true;
}

std::unique_ptr<CadmoraUtility> CadmoraUtility::InitWithServerIP(
    InstallerController& controller, const std::string& address, const std::string& virtualPrinter,
    std::string& productOut, std::string& localeOut, std::string& deviceOut, const char* language,
    bool collectSaved) {
  // The controller reference is stored before querying, because the query logs through it and
  // appends to its globals.
  std::unique_ptr<CadmoraUtility> self(new CadmoraUtility(controller));
  self->hostname_ = address;
  // A null language becomes "en". A failed query yields nullptr, but the output strings may
  // already hold what was read before the failure.
  self->lpname_ = Cut(virtualPrinter, kFieldText);
  if (!self->Query(productOut, localeOut, deviceOut, language ? language : "en", collectSaved))
    return nullptr;
  return self;
}

CadmoraUtility::~CadmoraUtility() {
  // Query resets lphandle_ when LP_openSession fails, so a half-opened handle never reaches this
  // close.
  if (lphandle_.serverHandle != nullptr) LP_closeSession(&lphandle_, 0);
}

// Every early exit of Query goes through here, so the connection is dropped at most once and
// connected_ is left false.
bool CadmoraUtility::Fail() {
  // The design leaves a failed query's connection open; nothing would ever close it.
  if (connected_) INIT_disconnectFromServer(&server_, 0);
  connected_ = false;
  return false;
}

bool CadmoraUtility::Query(std::string& productOut, std::string& localeOut, std::string& deviceOut,
                           const std::string& language, bool collectSaved) {
  // The steps must run in this order: connect, read virtual printers in an LP session, close it,
  // then read locale, product and options in an ATTR session, then disconnect. The timeout is set
  // again before each session.
  if ((err_ = ZUVM_connect(hostname_.c_str(), 1, 5, &server_, 0)) != 0) return false;
  connected_ = true;
  if ((err_ = INIT_setTimeout(&server_, 1, 0)) != 0) return Fail();
  if ((err_ = LP_openSession(&server_, &lphandle_, 0)) != 0) {
    lphandle_ = CadmoraSessionHandle{};
    return Fail();
  }
  // A failure to enable hidden printers is deliberately discarded (err_ is cleared), so the
  // virtual-printer list is still read.
  err_ = LP_enableHiddenLogicalPrinters(&lphandle_, 0);
  err_ = 0;
  ReadVirtualPrinters(deviceOut);
  // The LP session's close result is not checked; the attribute session goes ahead regardless.
  err_ = LP_closeSession(&lphandle_, 0);

  if ((err_ = INIT_setTimeout(&server_, 1, 0)) != 0) return Fail();
  if ((err_ = ATTR_openSession(&server_, &ATTRhandle_, 0)) != 0) return Fail();
  ReadLocale(localeOut);
  ReadProduct(productOut);
  std::string savedLines;
  ReadOptions(language, collectSaved, &savedLines);
  if ((err_ = ATTR_closeSession(&ATTRhandle_, 0)) != 0) return Fail();
  err_ = INIT_disconnectFromServer(&server_, 0);
  connected_ = false;
  // The current values join the saved options only from a query that succeeded: a failed
  // one lists its server without options.
  HeapString& saved = controller_.globals().gExistingPpdOpts;
  if (collectSaved && saved && !savedLines.empty()) malstrcat(&saved, savedLines);
  return true;
}

void CadmoraUtility::ReadVirtualPrinters(std::string& deviceOut) {
  // Any error leaves the virtual-printer list as read so far and skips the attribute walk, but
  // Query still continues.
  if ((err_ = LP_getNumLogicalPrinters(&lphandle_, &lpcount_, 0)) != 0) return;
  char** names = nullptr;
  if ((err_ = LP_getLogicalPrinterNameList(&lphandle_, &names, &lpcount_, 0)) != 0) return;
  std::vector<std::string> fullNames;
  for (int32_t i = 0; names != nullptr && i < lpcount_; ++i) {
    if (names[i] == nullptr) continue;
    const std::string name = names[i];
    fullNames.push_back(name);
    // A full name such as "Server A print" yields the queue "print". The first such name also
    // gives the device "Server A ", which keeps its trailing blank.
    const size_t blank = name.rfind(' ');
    if (blank == std::string::npos) {
      listOfVirtualPrinters_.push_back(name);
      continue;
    }
    listOfVirtualPrinters_.push_back(name.substr(blank + 1));
    if (deviceOut.empty()) deviceOut = Cut(name.substr(0, blank + 1), kFieldText);
  }
  for (const std::string& name : fullNames)
    if (name.find(lpname_) != std::string::npos) validVirtualPrinterName_ = true;
  if (err_ != 0) return;
  if ((err_ = LP_enableHiddenLogicalPrinters(&lphandle_, 0)) != 0) return;
  CadmoraAttributes* tree = nullptr;
  if ((err_ = LP_getAttributes(&lphandle_, lpname_.c_str(), &tree, 0)) != 0) return;
  // The tree returned by LP_getAttributes is freed here after the walk, and the walk keeps no
  // pointers into it.
  ParseAttributes(tree, 1, true);
  freeCadmoraAttributes(tree);
}

void CadmoraUtility::ParseAttributes(const CadmoraAttributes* tree, int depth, bool flag) {
  if (tree == nullptr || tree->keys == nullptr || depth > kMaxAttributeDepth) return;
  for (int32_t i = 0; i < tree->count; ++i) {
    const char* key = tree->keys[i];
    // Only keys beginning with "ZU" whose locked flag is set are recorded. Each is stored once,
    // prefixed with "*" as in a PPD keyword, and lockedKeyCount_ counts the distinct ones.
    if (key != nullptr && key[0] == 'Z' && key[1] == 'U' && tree->locked != nullptr &&
        tree->locked[i] != 0) {
      const std::string entry = std::string("*") + key;
      bool seen = false;
      for (const std::string& known : listOfLockedKeys_) seen = seen || known == entry;
      if (!seen) {
        ++lockedKeyCount_;
        std::printf("\nNumber of locked keys is %d with key being %s\n", lockedKeyCount_,
                    ForLog(key).c_str());
        std::fflush(stdout);
        listOfLockedKeys_.push_back(entry);
      }
    }
    // Children are walked depth-first, each level adding 8 to depth until kMaxAttributeDepth stops
    // the recursion.
    if (tree->children != nullptr && tree->children[i] != nullptr)
      ParseAttributes(tree->children[i], depth + 8, flag);
  }
}

void CadmoraUtility::ReadLocale(std::string& localeOut) {
  char* locale = nullptr;
  void* extra = nullptr;
  int32_t a = 0, b = 0, c = 0, d = 0;
  // The return code is not checked; a locale pointer left unset falls through to the server-info
  // locale.
  SERVER_getSystemLocale4(&server_, &locale, &extra, &a, &b, &c, &d, 0);
  if (locale != nullptr) {
    localeOut = Cut(locale, kFieldText);
    return;
  }
  CadmoraServerInfo* info = nullptr;
  if (SERVER_getInfo(&server_, &info, 0) == 0 && info != nullptr && info->locale != nullptr) {
    controller_.Log(
        Format("initWithServerIP: SERVER_getInfo locale '%s'", ForLog(info->locale).c_str()));
    localeOut = Cut(info->locale, kFieldText);
  }
}

// Read whenever the attribute session is open: a server without installable options, or
// without labels in any language, still names its product, and the add-by-address window
// needs that name to pick the driver.
void CadmoraUtility::ReadProduct(std::string& productOut) {
  char product[kCadmoraTextField] = {};
  if (ATTR_getDefault(&ATTRhandle_, 0, "Product", product, 0) == 0) {
    // The last byte of the buffer is forced to NUL in case the server filled the whole field.
    product[kFieldText] = '\0';
    productOut = Cut(product, kFieldText);
  }
}

void CadmoraUtility::ReadOptions(const std::string& language, bool collectSaved,
                                 std::string* savedLines) {
  // The list is cleared first, so a server without option keys, or a failing key call, leaves no
  // options rather than stale ones.
  cadmoraOptionsAndValues_.reset();
  char** keys = nullptr;
  void* extra1 = nullptr;
  void* extra2 = nullptr;
  int32_t count = 0;
  int32_t status =
      ATTR_getAttributeKeys(&ATTRhandle_, 0, kInstallableKeys, &keys, &extra1, &extra2, &count, 0);
  // Only an unknown-key-set answer triggers the fallback; any other failure ends the option read.
  if (status == kCadmoraUnknownKeySet) {
    count = 0;
    status = ATTR_getAttributeKeys(&ATTRhandle_, 0, kInstallableKeysPs, &keys, &extra1, &extra2,
                                   &count, 0);
  }
  if (status != 0 || keys == nullptr || count <= 0) return;

  CadmoraSessionHandle locl{};
  int32_t opened = LOCL_openSession(&server_, 0, language.c_str(), "UTF8", &locl, 0);
  // An unsupported language retries the session in English. Any other failure leaves labels
  // unlocalized.
  if (opened == kCadmoraUnsupportedLanguage) {
    controller_.Log(
        Format("   Tavro does not support '%s', using English ", ForLog(language).c_str()));
    opened = LOCL_openSession(&server_, 0, "en", "UTF8", &locl, 0);
  }
  const bool localized = opened == 0;
  // A label: the translation, the text marked " (NTA)" when there is none, or the raw
  // text when the localization cannot answer at all.
  auto label = [&](const char* context, const std::string& text) {
    if (!localized) return text;
    char* found = nullptr;
    const int32_t st = LOCL_getStringWithContext(&locl, context, text.c_str(), &found, 0);
    if (st == 0 && found != nullptr) return std::string(found);
    if (st == kCadmoraNoTranslation) return text + " (NTA)";
    return text;
  };

  // Saved lines are collected only when the caller asks and the global saved-options string
  // exists.
  const bool collecting = collectSaved && controller_.globals().gExistingPpdOpts.has_value();
  // The owner is the host name cut to 30 bytes; it becomes the first field of each saved-option
  // line.
  const std::string owner = Cut(hostname_, kOwnerBytes);
  std::vector<InstallableOption> options;
  for (int32_t j = 0; j < count; ++j) {
    if (keys[j] == nullptr) continue;
    const std::string key = keys[j];
    InstallableOption option;
    // Option names are looked up without a context, while each value is looked up with its key as
    // context.
    option.name = label(nullptr, key);
    char** values = nullptr;
    int32_t* flags = nullptr;
    int32_t n = 0;
    // A failing call gives no values, whatever it left in its outputs.
    if (ATTR_getAttributeValues(&ATTRhandle_, 0, key.c_str(), &values, &flags, &n, 0) != 0 ||
        values == nullptr)
      n = 0;
    for (int32_t v = 0; v < n; ++v) {
      if (values[v] == nullptr) continue;
      const std::string value = values[v];
      const int flag = flags != nullptr ? flags[v] : 0;
      // Bit 1 of a value's flags marks it as current. Only such values become saved lines, and
      // only when owner, key and value all pass IsPpdKeywordText; the rest are logged and dropped.
      if (collecting && (flag & 1) != 0) {
        if (IsPpdKeywordText(owner) && IsPpdKeywordText(key) && IsPpdKeywordText(value)) {
          *savedLines += SavedOptionLine(owner, key, value);
        } else {
          controller_.Log(
              Format("initWithServerIP: saved option '%s' '%s' of '%s' dropped: not a PPD keyword ",
                     ForLog(key).c_str(), ForLog(value).c_str(), ForLog(owner).c_str()));
        }
      }
      // Every value is listed, whether or not it was saved, and flags stays parallel to values.
      option.values.push_back(label(key.c_str(), value));
      option.flags.push_back(flag);
    }
    options.push_back(std::move(option));
  }
  // The localization session is closed only when it was opened, which is the only case where label
  // used it.
  if (localized) LOCL_closeSession(&locl, 0);
  cadmoraOptionsAndValues_ = std::move(options);
}

// The connection opened here is separate from any query's connection. The remote file must exist
// before it is copied to localPath.
bool CadmoraUtility::GetPrinterIcon(const char* host, const char* remotePath,
                                    const char* localPath) {
  if (host == nullptr || remotePath == nullptr || localPath == nullptr) return false;
  CadmoraServer server{};
  if (ZUVM_connect(host, 1, 2, &server, 0) != 0) return false;
  CadmoraSessionHandle ft{};
  bool open = false;
  bool ok = FT_openSession(&server, &ft, 0) == 0;
  open = ok;
  ok = ok && FT_checkError(&ft, 0) == 0;
  ok = ok && ZUVM_enableRealFTDriveNames(&ft, 1, 0) == 0;
  unsigned char exists = 0;
  ok = ok && FT_fileExists(&ft, remotePath, &exists, 0) == 0 && exists != 0;
  ok = ok && FT_getFile(&ft, remotePath, localPath, 0) == 0;
  // On success the result is true only if both the session close and the disconnect report
  // success.
  if (ok) {
    ok = FT_closeSession(&ft, 0) == 0;
    open = false;
    return INIT_disconnectFromServer(&server, 0) == 0 && ok;
  }
  // A fetch that stopped early still ends its session and connection.
  if (open) FT_closeSession(&ft, 0);
  INIT_disconnectFromServer(&server, 0);
  return false;
}

}  // namespace tavro::installer
