// The updater's own files in the user's folders: preferences, download records, self-update file.
#pragma once

#include <wx/string.h>

#include <string>

#include "foundation/product.h"
#include "foundation/userfolders.h"
#include "foundation/wzmconstants.h"

// Every read, modify and write of the preferences file or a download record runs
// under one process-wide lock; a file is rewritten through a temporary file that
// then replaces it, so a reader never sees half of it.

// <user data folder>/com.zuv.trqxselfupdate (its content: foundation/selfupdatefile.h);
// creates nothing.
wxString GetSelfUpdateFileSavePath();

// Sets one key of the preferences file (the first line that starts with the key is
// replaced, else the line is appended); creates the file. A failure is logged.
void SetUpdatePreferences(wxString key, wxString value);
// The value of the first line whose key (blanks at its end cut) equals `key`, blanks
// cut at both ends; the empty text when there is none or no file.
wxString GetUpdatePreference(wxString key);
// Every key=value pair (the last line of a key wins); without a file, only
// AutoDownload=1 and a log line.
ZuvStringMap GetAllUpdatePreferences();

// The record download.info in the product's package folder (its PkgSaveDir), with the
// rules of the preferences file; the folder is never created.
wxString GetDownloadPreferenceForProduct(Product* product, wxString key);
void SetDownloadPreferenceForProduct(Product* product, wxString key, wxString value);

namespace tavro::foundation {

// <user preferences folder>/com.zuv.TavroPrinterDriverUpdater
wxString GetPreferencesFilePath();

}  // namespace tavro::foundation
