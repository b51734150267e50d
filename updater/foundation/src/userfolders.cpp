// The per-user folders of the updater, as the toolkit's standard paths name them on the Mac.
#include "foundation/userfolders.h"

#include <wx/app.h>

#include <string>

#include "foundation/pathtext.h"
#include "platform/paths.h"

namespace tavro::foundation {

wxString ApplicationName() {
  // The console application object: a program without windows has no wxApp.
  if (wxAppConsole* app = wxAppConsole::GetInstance()) {
    if (!app->GetAppName().empty()) return app->GetAppName();
  }
  // No application object: the toolkit would name the program after its executable.
  const std::string exe = tavro::paths::ExecutablePath();
  return pathtext::PathFromNative(exe.substr(exe.rfind('/') + 1));
}

wxString GetUserConfigDirectory() {
  return pathtext::PathFromNative(tavro::paths::UserPreferencesDirectory());
}

}  // namespace tavro::foundation

wxString GetUserDataDirectory() {
  using namespace tavro::pathtext;
  const wxString dir = PathFromNative(
      tavro::paths::UserDataDirectory(PathToNative(tavro::foundation::ApplicationName())));
  if (!ZuvDirExists(dir)) ZuvMakeDirWithParents(dir, 0777);
  return dir;
}
