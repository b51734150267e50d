// The one job-properties module session of a print-time program (TavroCFFilter,
// tavrobidi): the process-wide state of the current query, loading and unloading the
// module, and the server texts both programs build the same way.
#pragma once

#include <string>

#include "serverdata/JPModuleInterface.h"

// Process-wide state of the query functions; the module is loaded for one query at a time.
extern char szIPAddress[64];       // server address of the current query
extern char szPPDFileName[1024];   // the queue's PPD path of the current query
extern char gServerLanguage[64];   // server language code, "en" until a locale file is read
extern SDMFunctionTable mFuncList; // function table of the loaded module
extern SDMHandle mSDMHandle;       // 0 while the module is not loaded
extern bool mJPLoaded;             // set after a completed full query or refresh
extern wchar_t* gszXMLData;        // the server XML text (module memory)

// The module's exports as the session calls them. They point at libzuvjp2; unit tests
// put doubles here to drive the query code without a module.
struct JPModuleEntryPoints {
  SDMStatus (*initialize)(SDMConfig*, SDMFunctionTable*, void*, SDMHandle*);
  SDMStatus (*terminate)(SDMHandle);
  SDMStatus (*dllEnd)();
};
extern JPModuleEntryPoints gJPModuleEntryPoints;

// Sets gServerLanguage from the locale file (the shared cache folder's localeCode.txt,
// path already mapped). True when the file could be opened; then gServerLanguage holds
// at most 63 bytes of it and is always terminated. The file is not followed through a
// symbolic link, because the folder is writable by every user.
bool ReadServerLanguageFile(const std::string& localeFilePath);

// Copies the address and PPD path into the globals (cut so that they stay terminated),
// builds a fresh function table (revision 20) and configuration record with
// gServerLanguage, and initializes the module into mSDMHandle. Returns SDMInitialize's
// status.
SDMStatus InitializeJPModule(const char* address, const char* ppdPath);

// SDMTerminate + SDMDllEnd when the module is loaded; always clears mJPLoaded. True.
bool UnloadJPModule();

// "%S:%d\n" lines of the server information items that have a text.
std::wstring GetServerInfo();

// The localized help strings of the clear-coat options (empty when the module has none).
std::wstring GetCDILoclHelpStrings();
