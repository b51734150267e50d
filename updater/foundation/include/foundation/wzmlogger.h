// The updater's logging front over the core library's logger.
#pragma once

#include <wx/string.h>

// The updater's front to the core library's logger. Its log is
// <user data folder>/Logs/TRQX.log with the backups TRQX0.log and TRQX1.log.
class WZMLogger {
 public:
  // The updater's levels. The underlying type is fixed so that every int is a valid
  // level: values outside the enumerators (negative ones included) log at the most
  // detailed level, "TRACE".
  enum WZMLogLevel : int {
    WZM_LOG_CRITICAL = 0,
    WZM_LOG_ERROR = 1,
    WZM_LOG_WARNING = 2,
    WZM_LOG_INFO = 3,
    WZM_LOG_DEBUG = 4,
  };

  // Configures the logger and registers the calling (main) thread as "main".
  static void InitializeLogger();
  // <user data folder>/Logs, both folders created when missing (mode 0777 less the
  // umask); a failed creation is not reported.
  static wxString GetLogFileDir();
  // Registers the calling worker thread. The registration is dropped again when
  // the thread ends, because the system hands its id to later threads.
  static void InitializeLoggerSubThread(wxString threadName);
  // Lines accepted before are still written; later ones are only echoed.
  static void StopLogger();
  // Writes out every accepted line and stops the logger's threads, for a program about
  // to end with _exit, which skips the exit handler that does this.
  static void WriteOutBeforeQuickEnd();
  // Logs the text as it stands (never read as a format) at the mapped level; a thread
  // that is not registered reaches nothing.
  static void LogMessage(const wxString& message, WZMLogger::WZMLogLevel level);
};

// Echoes "\n" + message on standard output and logs it.
void WriteLog(wxString message, WZMLogger::WZMLogLevel level);

// Prints the text on standard output as it stands, without a line feed.
void OutputString(wxString text);
