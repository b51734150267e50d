// The switch file of the usage tracker as the updater's own settings see it.
#pragma once

#include <wx/string.h>

// "/Library/Application Support/zuvVORQ" (mapped), without a trailing separator: the
// folder of the maker's product that switches usage tracking on.
wxString GetZuvVorqInstallDir();

// Writes the switch file wxWidgets.conf.json in that folder as the single line
// {"enabled":true} or {"enabled":false}. Never creates the folder, and makes no file when
// switching off. The file is replaced through a temporary file and a rename, never written
// through a link. An existing file that cannot be opened (a link among others) is left
// alone and logged as "Failed to open wxWidgets.conf.json file".
void ToggleZUVVorqAnalyticsFlag(bool on);

// True when some line of the switch file holds both "enabled" and "true". False when the
// file is missing, is a link or cannot be read.
bool GetZUVVorqAnalyticsFlag();

// Whether the folder holds a file named zuvVORQ.
bool CheckIfZuvVorqInstalled();
