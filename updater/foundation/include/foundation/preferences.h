#ifndef TAVRO_UPDATER_PREFERENCES_H
#define TAVRO_UPDATER_PREFERENCES_H

#include <wx/string.h>

#include "foundation/product.h"
#include "foundation/wzmconstants.h"

// The updater's own files in the user's folders. Every read, modify and write of
// the preferences file or a download record runs under one process-wide lock.

// <home>/Library/Application Support/<application name>, created (mode 0777 less
// the umask) when missing; no trailing separator.
wxString GetUserDataDirectory();

// <home>/Library/Preferences, the toolkit's per-user configuration folder; never created.
wxString GetUserConfigDirectory();

// <user data folder>/com.zuv.trqxselfupdate; creates nothing.
wxString GetSelfUpdateFileSavePath();

// <user preferences folder>/com.zuv.TavroPrinterDriverUpdater
wxString GetPreferencesFilePath();

void SetUpdatePreferences(wxString key, wxString value);
wxString GetUpdatePreference(wxString key);
ZuvStringMap GetAllUpdatePreferences();

// The record download.info in the product's package folder (its PkgSaveDir).
wxString GetDownloadPreferenceForProduct(Product* product, wxString key);
void SetDownloadPreferenceForProduct(Product* product, wxString key, wxString value);

#endif
