#pragma once

#include <cstdint>

#include "qrncore/qrnexport.h"
#include "qrncore/qrnresult.h"
#include "qrncore/qrnstring.h"

class QRNLoggerImpl;

// The process's logger. A thread registers itself (channel mask, module name,
// thread name, level) and then logs; accepted lines are queued and written by
// the logger's own threads, so a caller never waits for output.
//
// Channel mask bits: 1 = the rolling log file, 2 = standard output.
// Result codes: see qrnresult.h (63 queued/done, 64 refused, 57 filtered out,
// 58 thread not registered, 51 a worker cannot be started).
class QRNCORE_API QRNLogger {
 public:
  // Smaller is more severe; a thread's level is a threshold.
  enum QRNLogLevel : std::int32_t {
    QRN_LOG_FATAL = 0,
    QRN_LOG_CRITICAL = 1,
    QRN_LOG_ERROR = 2,
    QRN_LOG_WARNING = 3,
    QRN_LOG_INFO = 4,
    QRN_LOG_DEBUG = 5,
    QRN_LOG_TRACE = 6
  };

  // The process's logger, created on the first call; never null. Lines
  // accepted before the process exits are all written at exit.
  static QRNLogger* GetLogger();

  QRNLogger();
  ~QRNLogger();
  QRNLogger(const QRNLogger&) = delete;
  QRNLogger& operator=(const QRNLogger&) = delete;

  // Only before the first registration that creates a channel; at most 2
  // backups are kept.
  int SetConfigurations(const QRNString& fileName, const QRNString& folder,
                        unsigned int maxFileSizeMB, unsigned int backupCount);

  int RegisterThread(unsigned int channelMask, const QRNString& module, const QRNString& threadName,
                     QRNLogLevel level);
  // A thread that ends is unregistered by the logger itself, so a later
  // thread that receives the same identifier starts unregistered.
  int UnRegisterThread();

  int SetLogLevel(QRNLogLevel level);
  int GetLogLevel(QRNLogLevel& level);
  int StartLoggingForThread();
  int StopLoggingForThread();
  int StartLoggingForApplication();
  int StopLoggingForApplication();

  int Log(QRNLogLevel level, const QRNString& message);
  // The format is a wide printf format in which %s and %c take wide
  // arguments; it is expanded only when the line passes the level test.
  int Log(QRNLogLevel level, const wchar_t* format, ...);

  static QRNString GetLogLevelAsString(QRNLogLevel level);

  // Registered when the process's logger is created: writes every accepted
  // line and stops the logger's threads before the process ends. A program
  // that must end with _exit (its exit handlers would crash under a thread
  // still running) calls it itself first.
  static void ShutDownAtExit();

 private:
  QRNLoggerImpl* m_pImpl;
};
