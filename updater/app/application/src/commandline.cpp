// The updater's command-line table and the launch mode it gives.
#include "application/commandline.h"

#include "foundation/wzmlogger.h"

namespace tavro::application {

void InstallCommandLineTable(wxCmdLineParser& parser) {
  // The closing wxCMD_LINE_NONE entry marks the end of the table for SetDesc. Every switch and
  // option has a short and a long name, and only oldtrqx and lang take a string value.
  static const wxCmdLineEntryDesc kTable[] = {
      {wxCMD_LINE_SWITCH, "startup", "STARTUP", "Started during system startup.",
       wxCMD_LINE_VAL_NONE, 0},
      {wxCMD_LINE_SWITCH, "kdq", "KDQ", "Invoked from KDQ.", wxCMD_LINE_VAL_NONE, 0},
      {wxCMD_LINE_SWITCH, "silentcheck", "SILENTCHECK", "Check for updates silently.",
       wxCMD_LINE_VAL_NONE, 0},
      {wxCMD_LINE_SWITCH, "selfupdate", "SELFUPDATE", "Invoked just after self update.",
       wxCMD_LINE_VAL_NONE, 0},
      {wxCMD_LINE_SWITCH, "selfupdatefailed", "SELFUPDATEFAILED",
       "Invoked again after a failed self update.", wxCMD_LINE_VAL_NONE, 0},
      {wxCMD_LINE_SWITCH, "showonupdate", "SHOWONUPDATE", "Show UI only if updates available.",
       wxCMD_LINE_VAL_NONE, 0},
      {wxCMD_LINE_OPTION, "oldtrqx", "OLDTRQX", "Older TRQX that invoked self update.",
       wxCMD_LINE_VAL_STRING, 0},
      {wxCMD_LINE_OPTION, "lang", "LANG", "Locale to launch WZM in.", wxCMD_LINE_VAL_STRING, 0},
      {wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0},
  };
  parser.SetDesc(kTable);
  parser.SetSwitchChars(wxS("-"));
}

// The first of kdq, startup, showonupdate and selfupdate that is found decides the flag, in that
// order: with -kdq -startup the launch counts as from KDQ. With none of them, launchFlag keeps
// LaunchChoice's default.
LaunchChoice ReadLaunchChoice(const wxCmdLineParser& parser) {
  LaunchChoice choice;
  wxString value;
  if (parser.Found(wxS("kdq"))) {
    // lang is read only under kdq; given with any other switch it is ignored.
    if (parser.Found(wxS("lang"), &value)) {
      choice.workstationLocale = value;
      WriteLog(wxS("Got locale from KDQ:") + value, WZMLogger::WZM_LOG_INFO);
    }
    // silentcheck matters only together with kdq.
    choice.launchFlag =
        parser.Found(wxS("silentcheck")) ? kLaunchWorkstationSilent : kLaunchFromWorkstation;
  } else if (parser.Found(wxS("startup"))) {
    choice.launchFlag = kLaunchAtStartup;
  } else if (parser.Found(wxS("showonupdate"))) {
    choice.launchFlag = kLaunchShowOnUpdate;
  } else if (parser.Found(wxS("selfupdate"))) {
    choice.launchFlag = kLaunchAfterSelfUpdate;
    // oldtrqx and selfupdatefailed are read only with selfupdate; otherwise previousVersion and
    // selfUpdateFailed keep their defaults.
    if (parser.Found(wxS("oldtrqx"), &value)) choice.previousVersion = value;
    choice.selfUpdateFailed = parser.Found(wxS("selfupdatefailed"));
  }
  return choice;
}

}  // namespace tavro::application
