// The data reporter's pieces that need no shared state: the report documents, the report
// files' names, the curl command and the answer's status line.
#pragma once

#include <wx/string.h>

#include <map>
#include <string>
#include <vector>

namespace tavro::analytics {

// The text as UTF-8 with what JSON does not allow inside a string escaped: the double
// quote, the backslash and every control character below 0x20.
std::string JsonEscape(const wxString& text);

// The value when it is a JSON number, else "0": an empty or foreign value would leave
// the document unreadable ("totalDuration":,).
std::string JsonNumberOrZero(const wxString& value);

// The values the head of every sent document carries.
struct HeadValues {
  wxString applicationId;
  wxString uuid;
  wxString codebase;     // tavroCodebase: the tavro member is written only when not empty
  wxString productName;  // tavroProductName
  wxString oemName;      // tavroOemName
  wxString details;      // tavroDetails: ready-made members, inserted as they stand
  wxString osType;
  wxString osName;
  wxString osVersion;
  wxString osLocale;
};

// The documents, each one line without its line feed.
std::string BuildDriverDocument(const HeadValues& head, const wxString& name,
                                const wxString& shortNickName, const wxString& version);
std::string BuildSelfUpdateDocument(const HeadValues& head, const wxString& name,
                                    const wxString& version);
// `values` holds appId, uuid and domain; `details` the download's details (missing ones
// count as empty).
std::string BuildDownloadDocument(const std::map<wxString, wxString>& values,
                                  const std::map<wxString, wxString>& details);

// The driver name reduced to ASCII letters, digits, blanks, ".", "-" and "_", at most 100
// characters, so that it stays one plain component of a file name.
std::string DriverNameForFileName(const wxString& name);

// Makes a new file "<folder>/<prefix>_<unique>.json" with O_CREAT|O_EXCL|O_NOFOLLOW
// (mode 0600), never reusing or following an existing name. Answers the open descriptor
// and its path, or -1 when no file could be made.
int CreateUniqueReportFile(const std::string& folder, const std::string& prefix, std::string* path);

// Removes every entry whose name begins with "zuv_tmp_" that is a file or a link (never
// followed) directly in `folder`: reports an earlier run wrote and never posted.
void RemoveLeftoverReportFiles(const std::string& folder);

// curl's argument vector: curl -s --config - [-x PROXY] -H "Accept:application/json"
// -H "Content-Type:application/json" -X POST -d @FILE --url ADDRESS. The credential is
// not in it: it reaches curl on standard input (CurlConfigForCredential).
std::vector<std::string> CurlArguments(const std::string& proxy, const std::string& file,
                                       const std::string& address);

// The line `header = "Authorization:<credential>"` in curl's configuration syntax (a
// backslash and a double quote escaped). False for a credential that holds a control
// character: it would end the line and smuggle options or headers in.
bool CurlConfigForCredential(const wxString& credential, std::string* config);

// The command as the log shows it, with the credential replaced by "<hidden>".
wxString CommandForLog(const std::string& proxy, const std::string& file,
                       const std::string& address);

// The last piece of curl's output as a line reader of 511 bytes a line gives it, without
// its line end, read as UTF-8; "ERROR:" when the output is empty.
wxString LastAnswerLine(const std::string& output);

// The canonical locale name of the toolkit language (en_GB, es_ES, ..., nb_NO); "en_US"
// for every language outside the updater's translations.
wxString CanonicalLocaleName(int language);

}  // namespace tavro::analytics
