// One job-properties module session of a print-time program (TavroCFFilter, tavrobidi):
// the state of the current query, loading and unloading the module, and the server texts
// both programs build the same way. A program makes one session per query run and hands
// it to the query functions; nothing of it lives in process globals.
#pragma once

#include <string>

#include "platform/shared_folder.h"
#include "serverdata/jp_module_interface.h"

namespace tavro::serverdata {

// The module's exports as a session calls them. LinkedJPModule() gives libzuvjp2's, which
// the programs link; unit tests hand a session doubles to drive the query code without a
// module.
struct JPModuleEntryPoints {
  SDMStatus (*initialize)(SDMConfig*, SDMFunctionTable*, void*, SDMHandle*);
  SDMStatus (*terminate)(SDMHandle);
  SDMStatus (*dllEnd)();
};
JPModuleEntryPoints LinkedJPModule();

// The locale file of the shared cache folder, written by TavroCFFilter and read by both
// programs.
constexpr char kServerLanguageFileName[] = "localeCode.txt";

// Whether `text` may serve as a server language code ("en", "ko_KR", "zh-Hant"): 1 to 63
// ASCII letters, digits, "_" or "-". Anything else is not a language: the code goes to
// the module and into every queue's published server data, and any user who can print
// can write the locale file.
bool IsServerLanguageCode(const std::string& text);

class JPModuleSession {
 public:
  explicit JPModuleSession(JPModuleEntryPoints module = LinkedJPModule());
  // Unloads the module when it is still loaded.
  ~JPModuleSession();
  JPModuleSession(const JPModuleSession&) = delete;
  JPModuleSession& operator=(const JPModuleSession&) = delete;

  // The state of the current query under the names the system gives it; the module is
  // loaded for one query at a time.
  char szIPAddress[64] = {};        // server address of the current query
  char szPPDFileName[1024] = {};    // the queue's PPD path of the current query
  char gServerLanguage[64] = "en";  // server language code, "en" until a locale file is read
  SDMFunctionTable mFuncList{};     // function table of the loaded module
  SDMHandle mSDMHandle = nullptr;   // null while the module is not loaded
  bool mJPLoaded = false;           // set after a completed full query or refresh
  wchar_t* gszXMLData = nullptr;    // the server XML text (module memory)

  // Sets gServerLanguage from localeCode.txt of the cache folder. True when the file could
  // be read and holds a language code (IsServerLanguageCode); then gServerLanguage is that
  // code. Otherwise (missing, a link, a FIFO or anything but a plain file, more than 4 KiB,
  // an unusable folder, or text that is no language code) the language is "en": a file
  // that cannot be read must neither block the filter nor pass its text to the module.
  bool ReadServerLanguageFile(const tavro::shared_folder::SharedFolder& cacheFolder);

  // Copies the address and PPD path into the state (cut so that they stay terminated),
  // builds a fresh function table (revision 20) and configuration record with
  // gServerLanguage, and initializes the module into mSDMHandle. Returns SDMInitialize's
  // status.
  SDMStatus InitializeJPModule(const char* address, const char* ppdPath);

  // SDMTerminate + SDMDllEnd when the module is loaded; always clears mJPLoaded. True.
  bool UnloadJPModule();

  // "%S:%d\n" lines of the server information items that have a text.
  std::wstring GetServerInfo() const;

  // The localized help strings of the clear-coat options (empty when the module has none).
  std::wstring GetCDILoclHelpStrings() const;

 private:
  JPModuleEntryPoints module_;
};

}  // namespace tavro::serverdata
