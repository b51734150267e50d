#ifndef TAVRO_UPDATER_WZMLOGGER_H
#define TAVRO_UPDATER_WZMLOGGER_H

#include <wx/string.h>

// The updater's front to the core library's logger. Its log is
// <user data folder>/Logs/TRQX.log with the backups TRQX0.log and TRQX1.log.
class WZMLogger {
 public:
  // The updater's levels; any other value logs at the most detailed level.
  enum WZMLogLevel {
    WZM_LOG_CRITICAL = 0,
    WZM_LOG_ERROR = 1,
    WZM_LOG_WARNING = 2,
    WZM_LOG_INFO = 3,
    WZM_LOG_DEBUG = 4,
  };

  // Configures the logger and registers the calling (main) thread as "main".
  static void InitializeLogger();
  // <user data folder>/Logs, both folders created when missing.
  static wxString GetLogFileDir();
  // Registers the calling worker thread. The registration is dropped again when
  // the thread ends, because the system hands its id to later threads.
  static void InitializeLoggerSubThread(wxString threadName);
  static void StopLogger();
  // Levels are taken as plain numbers: callers pass 3, and values outside the
  // enumeration are meaningful.
  static void LogMessage(const wxString& message, int level);
};

// Echoes "\n" + message on standard output and logs it.
void WriteLog(wxString message, int level);

// Prints the text on standard output as it stands, without a line feed.
void OutputString(wxString text);

#endif
