// The optional crash-report plug-in of the maker, loaded from the machine's support folder.
#pragma once

#include <wx/dynlib.h>

#include <string>

class CrashReportDynLib {
 public:
  CrashReportDynLib() = default;
  // Uninstalls a plug-in that was installed, then unloads it: its handlers must not stay
  // registered while the code they point into goes away.
  ~CrashReportDynLib();
  CrashReportDynLib(const CrashReportDynLib&) = delete;
  CrashReportDynLib& operator=(const CrashReportDynLib&) = delete;

  // Loads "/Library/Application Support/ZUV/crashreport.dll" (mapped) with immediate
  // binding and looks up both functions. False, with nothing loaded, when the file is
  // missing, cannot be loaded, lacks a function, or is not safe to load: the file and its
  // folder must be owned by root or by this process's user and writable by nobody else, and
  // the file must be a plain file reached without following a link. Exactly the file that
  // was checked is loaded (through its open descriptor), so it cannot be swapped between
  // the check and the load.
  bool Load();
  // Loads `path` under the same rules; Load() with the plug-in's place.
  bool LoadFrom(const std::string& path);
  // Forgets both functions.
  void ResetFunctions();
  // Looks up both functions in the loaded library; false (both forgotten) when either is
  // missing.
  bool InitializeFunctions();

  bool IsLoaded() const { return library.IsLoaded(); }
  // Calls InstallCrashReporter when the library is loaded.
  void Install();
  // Calls UninstallCrashReporter once when Install ran.
  void Uninstall();
  // Uninstall(), then forgets the functions and unloads the library.
  void Unload();

  // The plug-in's path: "/Library/Application Support/ZUV/crashreport.dll", mapped.
  static std::string PluginPath();

  using Function = void (*)();
  Function InstallCrashReporter = nullptr;
  Function UninstallCrashReporter = nullptr;

 private:
  wxDynamicLibrary library;
  bool installed = false;
};
