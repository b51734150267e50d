/*
 * Reads the logger's XML configuration file into the shared configuration record.
 * ParseLogConfigFile finds the configuration element, which is either the root itself or the
 * root's first child of that name, and checks the log file name. ParseLogFileTag then copies the
 * file name, the size and the backup count into the record. Any element that is missing leaves the
 * value the record already held.
 */
#include "qrncore/qrnlogfileparser.h"

#include <cstdint>
#include <cwchar>

#include "qrncore/qrnlogconfigdata.h"
#include "qrncore/qrnresult.h"
#include "qrncore/qrnxmlParser.h"

namespace {

const wchar_t kConfigElement[] = L"QRNLoggerConfig";
const wchar_t kLogFileElement[] = L"LogFile";
const wchar_t kFileNameElement[] = L"FileName";
const wchar_t kMaxFileSizeElement[] = L"MaxFileSize";
const wchar_t kBackupCountElement[] = L"BackupCount";

// The file comes from outside the program: its log name may not lead out of
// the log folder.
bool IsAcceptableFileName(const wchar_t* name) {
  if (name == nullptr) return true;
  // A null name passes; otherwise any '/' or any ".." rejects it, so "app.log" passes while
  // "../app.log" and "a/b.log" do not.
  return std::wcschr(name, L'/') == nullptr && std::wcsstr(name, L"..") == nullptr;
}

// The element's first text, or null when it has none.
const wchar_t* FirstText(const QRNXMLNode& element) {
  return element.nText() > 0 ? element.getText(0) : nullptr;
}

}  // namespace

QRNLogFileParser::QRNLogFileParser(const QRNString& fileName) : m_fileName(fileName) {}

int QRNLogFileParser::ParseLogConfigFile() {
  QRNXMLResults results;
  results.error = eQRNXMLErrorNone;
  results.nLine = 0;
  results.nColumn = 0;
  QRNXMLNode root = QRNXMLNode::parseFile(m_fileName, &results);
  if (results.error != eQRNXMLErrorNone) return QRN_CONFIG_PARSE_FAILED;

  QRNXMLNode config;
  bool isConfig = false;
  const wchar_t* rootName = root.getName();
  // Root names match without regard to case; otherwise the first child element of that name is
  // used.
  if (rootName != nullptr)
    QRNStringEqualsNoCase()(QRNString(rootName), QRNString(kConfigElement), isConfig);
  if (isConfig)
    config = root;
  else
    config = root.getChildNode(kConfigElement, 0);
  if (config.isEmpty()) return QRN_SUCCESS;

  QRNXMLNode logFile = config.getChildNode(kLogFileElement, 0);
  if (logFile.isEmpty()) return QRN_SUCCESS;

  QRNXMLNode fileName = logFile.getChildNode(kFileNameElement, 0);
  // A rejected name fails the whole parse before ParseLogFileTag runs, so none of the three values
  // is stored.
  if (!fileName.isEmpty() && !IsAcceptableFileName(FirstText(fileName)))
    return QRN_CONFIG_PARSE_FAILED;

  ParseLogFileTag(&logFile);
  return QRN_SUCCESS;
}

void QRNLogFileParser::ParseLogFileTag(QRNXMLNode* logFile) {
  if (logFile == nullptr || logFile->isEmpty()) return;
  QRNLogConfigData* config = QRNLogConfigData::GetLogConfigData();

  QRNXMLNode fileName = logFile->getChildNode(kFileNameElement, 0);
  if (!fileName.isEmpty()) {
    const wchar_t* text = FirstText(fileName);
    if (IsAcceptableFileName(text)) config->m_logFileName = QRNString(text);
  }

  QRNXMLNode maxSize = logFile->getChildNode(kMaxFileSizeElement, 0);
  if (!maxSize.isEmpty()) {
    const wchar_t* text = FirstText(maxSize);
    if (text != nullptr) {
      long value = std::wcstol(text, nullptr, 10);
      // The text is in megabytes: "5" gives 5 << 20 = 5242880 bytes, and text that is no number
      // gives 0.
      config->m_maxFileSize = static_cast<std::uint64_t>(value) << 20;
    }
  }

  QRNXMLNode backups = logFile->getChildNode(kBackupCountElement, 0);
  if (!backups.isEmpty()) {
    const wchar_t* text = FirstText(backups);
    if (text != nullptr) {
      std::uint32_t value = static_cast<std::uint32_t>(std::wcstol(text, nullptr, 10));
      // At most two backups are kept: "7" stores 2, and "1" stores 1.
      config->m_backupCount = value < 2 ? value : 2;
    }
  }
}
