// External commands and system queries: pipes to children, checksums, plist values, the
// system's name and version, the proxy, the test environment, placeholders, prerequisites.
#pragma once

#include <wx/string.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// Starts `sh -c command` with a pipe to it and stores the child's process id through
// `pid` (-1 when nothing started). Mode "r" reads the command's standard output, "w"
// writes its standard input, a mode containing "+" gives a two-way stream ("r+") over a
// socket pair; any other mode ("rw", "wr", "") starts nothing and answers null. The
// child runs in a process group of its own whose id is its pid, so that killing the
// group (kill(-pid, ...)) ends the shell and whatever it started; no descriptor of this
// process other than the stream reaches it (a parallel child never holds this pipe open).
// Null when the channel or the child cannot be made.
FILE* zuv_popen(const char* command, const char* mode, long* pid);

// Closes the stream and waits for the child; its raw wait status (the exit code is
// bits 8 to 15), or -1 when the wait fails.
int zuv_pclose(FILE* stream, int pid);

namespace tavro::foundation {

// zuv_popen for an argument vector instead of a shell text: argv[0] is a path or a name
// found on PATH. Same modes, stream, pid, process group and close contract (zuv_pclose);
// null for an empty vector, and a child that cannot run its program exits with 127.
FILE* zuv_popen_argv(const std::vector<std::string>& argv, const char* mode, long* pid);

// The restart the application shell asks for; tests put a recording double in its place.
using RestartFunction = std::function<void()>;
class ScopedRestartFunction {
 public:
  explicit ScopedRestartFunction(RestartFunction function);
  ~ScopedRestartFunction();
  ScopedRestartFunction(const ScopedRestartFunction&) = delete;
  ScopedRestartFunction& operator=(const ScopedRestartFunction&) = delete;

 private:
  RestartFunction previous_;
};

// The first line of the plist value at ":key" (nested keys separated by ":"), as the
// system's plist tool prints it, cut to 15 bytes at a character boundary and trimmed at
// its end; the empty text when the file, the key or a value is missing.
wxString PlistValueAsPrinted(const std::string& key, const std::string& path);

}  // namespace tavro::foundation

// The file's MD5 as 32 lower-case hexadecimal digits, computed in-process (a path with
// "=" gets its right hash); the empty text when the file cannot be read.
wxString GetMD5HashForFile(wxString path);
// The MD5 of the text's UTF-8 bytes.
wxString GetMD5HashForString(wxString text);
// The value of `key` in the plist at `path` (see PlistValueAsPrinted); empty when the
// file does not exist.
wxString GetAttributeValueFromPlist(const char* key, wxString path);
// The system's product name, version and build from `sw_vers`, run from an argument
// vector; outputs whose line does not come keep their value, the fourth is emptied.
void GetClientSystemDetails(wxString& name, wxString& version, wxString& build, wxString& fourth);
// The MD5 of the platform's hardware identifier, or the empty text.
wxString GetMacAddressHash();
// "host:port" of the proxy for `address`: the HTTPS proxy for an "https" address when
// one is set, else the HTTP proxy, else the PAC answer; the empty text for none. The
// user and password are always emptied: no credentials are read.
wxString GetProxyServerDetails(wxString address, wxString& user, wxString& password);
// 1, 2 or 4 for the first of the marker files "internal_qaklov", "external_qaklov",
// "oem_partner_qaklov" in the user's preferences folder; 0 for none.
int GetCurrentEnvironment();
// Replaces WZM_MANAGE_PATH (the manage-mode resources, else <PkgBaseLocation>/resources)
// and WZM_BASE_PATH (the PkgBaseLocation preference; left and logged when unset).
wxString GetExpandedPath(wxString text);
// A "[PERMISSION]" command becomes its Windows permission command; then GetExpandedPath.
wxString ResolveConfigFileCommand(wxString command);
// The default web browser's name, or the empty text.
wxString GetDefaultWebBrowserName(wxString ignored);
// "<width>x<height>" of the screen. For the GUI thread only: it asks the toolkit's
// display, which other threads must not touch.
wxString GetScreenResolution();
// The MD5 of the hardware identifier (the installation's identifier), or empty.
wxString GetSystemUUID();
// Whether the installed version of a prerequisite satisfies `requiredVersion` under the
// flag ("ge" or empty, "le", "eq"); false when either version is empty.
bool CheckPrerequisite(wxString type, wxString location, wxString key, wxString requiredVersion,
                       wxString compareFlag, wxString ignored);
// Whether the installed version lies between minimum and maximum; true when nothing is
// installed. The installed version goes to `installedOut`.
bool CheckIfProductIsSupported(wxString type, wxString location, wxString key, wxString pathKey,
                               wxString minimum, wxString maximum, bool ignoreMaximum,
                               wxString& installedOut);
// Always false.
bool IsWZMDevMode(wxString ignored);
// Asks the toolkit to restart the computer; does nothing while a system root is set
// (tests and the demo never restart the machine).
void InvokeSystemRestart();
