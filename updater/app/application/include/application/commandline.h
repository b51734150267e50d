// The updater's command line: its switches and options, and the launch mode they choose.
#pragma once

#include <wx/cmdline.h>
#include <wx/string.h>

namespace tavro::application {

// The launch modes (`LaunchFlag`): how the program was started and so what its start shows.
enum LaunchFlag : int {
  kLaunchPlain = 0,              // no switch
  kLaunchAtStartup = 1,          // -startup: started during system start-up
  kLaunchFromWorkstation = 2,    // -kdq: started by the print-server workstation
  kLaunchWorkstationSilent = 3,  // -kdq -silentcheck
  kLaunchAfterSelfUpdate = 4,    // -selfupdate [-oldtrqx <version>] [-selfupdatefailed]
  kLaunchShowOnUpdate = 5,       // -showonupdate: a window only when updates exist
};

// What the command line decided.
struct LaunchChoice {
  int launchFlag = kLaunchPlain;
  // The updater version that ran the self-update (-oldtrqx); empty unless -selfupdate.
  wxString previousVersion;
  // The update tool could not replace the updater and started this, the installed copy,
  // again (-selfupdatefailed); false unless -selfupdate.
  bool selfUpdateFailed = false;
  // The workstation's locale (-lang with -kdq); it is only logged.
  wxString workstationLocale;
};

// Installs the switches startup, kdq, silentcheck, selfupdate, selfupdatefailed, showonupdate
// and the string options oldtrqx and lang (none mandatory, no help switch), each introduced
// by a single "-".
void InstallCommandLineTable(wxCmdLineParser& parser);

// The launch mode of a parsed command line: the first of -kdq (3 with -silentcheck, else
// 2), -startup (1), -showonupdate (5), -selfupdate (4) that is present decides; 0 for none.
// Switches that do not belong to the deciding one are ignored.
LaunchChoice ReadLaunchChoice(const wxCmdLineParser& parser);

}  // namespace tavro::application
