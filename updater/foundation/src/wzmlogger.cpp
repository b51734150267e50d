// The updater's logging front: configuration, thread registration, level mapping, echo.
#include "foundation/wzmlogger.h"

#include <cstdio>
#include <string>

#include "foundation/pathtext.h"
#include "foundation/userfolders.h"
#include "foundation/wzmconstants.h"
#include "qrncore/qrnlogger.h"

namespace {

const wchar_t kModule[] = L"TRQX";
const unsigned int kFileChannel = 1;

// Names the logger turns back into file names: handed over as their UTF-8 bytes,
// which the library's narrow round trip gives back unchanged, rather than through
// the process locale's multibyte conversion, which loses every non-ASCII letter
// under the C locale.
QRNString NameToQRN(const wxString& text) {
  const wxScopedCharBuffer utf8 = text.utf8_str();
  return QRNString(utf8.data());
}

// Log text goes over as its characters.
QRNString TextToQRN(const wxString& text) { return QRNString(std::wstring(text.wc_str())); }

QRNLogger::QRNLogLevel MapLevel(WZMLogger::WZMLogLevel level) {
  switch (level) {
    case WZMLogger::WZM_LOG_CRITICAL:
      return QRNLogger::QRN_LOG_CRITICAL;
    case WZMLogger::WZM_LOG_ERROR:
      return QRNLogger::QRN_LOG_ERROR;
    case WZMLogger::WZM_LOG_WARNING:
      return QRNLogger::QRN_LOG_WARNING;
    case WZMLogger::WZM_LOG_INFO:
      return QRNLogger::QRN_LOG_INFO;
    case WZMLogger::WZM_LOG_DEBUG:
      return QRNLogger::QRN_LOG_DEBUG;
    default:
      return QRNLogger::QRN_LOG_TRACE;
  }
}

// Drops a worker thread's registration when the thread ends: the system gives
// its id to later threads, which must not log under this thread's name.
struct SubThreadRegistration {
  bool registered = false;
  ~SubThreadRegistration() {
    if (registered) QRNLogger::GetLogger()->UnRegisterThread();
  }
};

thread_local SubThreadRegistration t_registration;

}  // namespace

wxString WZMLogger::GetLogFileDir() {
  const wxString dataDir = GetUserDataDirectory();
  const wxString logDir = dataDir + ZUV_PATH_SEPARATOR + wxS("Logs");
  if (!tavro::pathtext::ZuvDirExists(logDir)) tavro::pathtext::ZuvMakeDir(logDir, 0777);
  return logDir;
}

void WZMLogger::InitializeLogger() {
  const wxString dir = GetLogFileDir();
  QRNLogger* logger = QRNLogger::GetLogger();
  logger->SetConfigurations(QRNString(L"TRQX"), NameToQRN(dir), 2, 5);
  if (logger->StartLoggingForApplication() == QRN_SUCCESS)
    logger->RegisterThread(kFileChannel, QRNString(kModule), QRNString(L"main"),
                           QRNLogger::QRN_LOG_TRACE);
}

void WZMLogger::InitializeLoggerSubThread(wxString threadName) {
  int rc = QRNLogger::GetLogger()->RegisterThread(kFileChannel, QRNString(kModule),
                                                  NameToQRN(threadName), QRNLogger::QRN_LOG_TRACE);
  if (rc == QRN_SUCCESS) t_registration.registered = true;
}

void WZMLogger::StopLogger() { QRNLogger::GetLogger()->StopLoggingForApplication(); }

void WZMLogger::WriteOutBeforeQuickEnd() { QRNLogger::ShutDownAtExit(); }

void WZMLogger::LogMessage(const wxString& message, WZMLogger::WZMLogLevel level) {
  QRNLogger::GetLogger()->Log(MapLevel(level), TextToQRN(message));
}

void WriteLog(wxString message, WZMLogger::WZMLogLevel level) {
  OutputString(wxS("\n") + message);
  WZMLogger::LogMessage(message, level);
}

void OutputString(wxString text) {
  const wxScopedCharBuffer utf8 = text.utf8_str();
  // Written as bytes, never as a format; stdio keeps it in order with the
  // program's other output and whole against other threads' texts.
  std::fwrite(utf8.data(), 1, utf8.length(), stdout);
  std::fflush(stdout);
}
