/*
 * Gives the program one logger for the whole process and forwards each call to its implementation
 * object, which owns the queue, the channels and the per-thread registrations. The instance is
 * made on the first GetLogger call, which also registers an exit handler; that handler shuts the
 * implementation down but leaves the object allocated. The printf-style Log checks the level
 * before it touches its arguments.
 */
#include "qrncore/qrnlogger.h"

#include <cstdarg>
#include <cstdlib>
#include <utility>

#include "qrnloggerimpl.h"

QRNLogger* QRNLogger::GetLogger() {
  // Created once, under the lock of the function-local static. Never
  // deleted: threads that the program detached may still log while the
  // process exits. The exit handler writes everything accepted and joins
  // the logger's own threads instead.
  static QRNLogger* pLoggerObject = []() {
    QRNLogger* logger = new QRNLogger();
    // Registered inside the one-time initialiser, so the handler is added once however many
    // threads call GetLogger.
    std::atexit(&QRNLogger::ShutDownAtExit);
    return logger;
  }();
  return pLoggerObject;
}

// Closes the queue, stops the worker and deinitialises the channels; neither the logger nor its
// implementation is deleted.
void QRNLogger::ShutDownAtExit() { GetLogger()->m_pImpl->DeInitialize(); }

QRNLogger::QRNLogger() : m_pImpl(new QRNLoggerImpl()) {}

QRNLogger::~QRNLogger() { delete m_pImpl; }

int QRNLogger::SetConfigurations(const QRNString& fileName, const QRNString& folder,
                                 unsigned int maxFileSizeMB, unsigned int backupCount) {
  return m_pImpl->SetConfigurations(fileName, folder, maxFileSizeMB, backupCount);
}

int QRNLogger::RegisterThread(unsigned int channelMask, const QRNString& module,
                              const QRNString& threadName, QRNLogLevel level) {
  return m_pImpl->RegisterThread(channelMask, module, threadName, level);
}

int QRNLogger::UnRegisterThread() { return m_pImpl->UnRegisterThread(); }

int QRNLogger::SetLogLevel(QRNLogLevel level) { return m_pImpl->SetLogLevel(level); }

int QRNLogger::GetLogLevel(QRNLogLevel& level) { return m_pImpl->GetLogLevel(level); }

int QRNLogger::StartLoggingForThread() { return m_pImpl->StartLoggingForThread(); }

int QRNLogger::StopLoggingForThread() { return m_pImpl->StopLoggingForThread(); }

int QRNLogger::StartLoggingForApplication() { return m_pImpl->StartLoggingForApplication(); }

int QRNLogger::StopLoggingForApplication() { return m_pImpl->StopLoggingForApplication(); }

int QRNLogger::Log(QRNLogLevel level, const QRNString& message) {
  return m_pImpl->Log(level, message);
}

int QRNLogger::Log(QRNLogLevel level, const wchar_t* format, ...) {
  // Filtered lines cost no formatting.
  int result = m_pImpl->IsLoggingPossible(level);
  if (result != QRN_SUCCESS) return result;
  // A null format is seen only after the filter, so a filtered call returns its filter result even
  // then.
  if (format == nullptr) return QRN_INVALID;
  va_list args;
  va_start(args, format);
  result = m_pImpl->ExpandAndLog(level, format, args);
  va_end(args);
  return result;
}

QRNString QRNLogger::GetLogLevelAsString(QRNLogLevel level) {
  // Any value outside the seven levels, including one cast from a bad integer, reaches the default
  // name.
  switch (static_cast<std::int32_t>(level)) {
    case QRN_LOG_FATAL:
      return QRNString(L"FATAL");
    case QRN_LOG_CRITICAL:
      return QRNString(L"CRITICAL");
    case QRN_LOG_ERROR:
      return QRNString(L"ERROR");
    case QRN_LOG_WARNING:
      return QRNString(L"WARNING");
    case QRN_LOG_INFO:
      return QRNString(L"INFO");
    case QRN_LOG_DEBUG:
      return QRNString(L"DEBUG");
    case QRN_LOG_TRACE:
      return QRNString(L"TRACE");
    default:
      return QRNString(L"Invalid log level");
  }
}
