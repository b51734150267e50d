#pragma once

#include "qrncore/qrnexport.h"
#include "qrncore/qrnstring.h"

class QRNXMLNode;

// Reads the logger's optional configuration file into QRNLogConfigData:
//   <QRNLoggerConfig><LogFile>
//     <FileName>app</FileName><MaxFileSize>5</MaxFileSize><BackupCount>1</BackupCount>
//   </LogFile></QRNLoggerConfig>
// (MaxFileSize in MiB, BackupCount at most 2). The log folder cannot be set here.
class QRNCORE_API QRNLogFileParser {
 public:
  explicit QRNLogFileParser(const QRNString& fileName);

  // 63 when the document parsed (whether or not it held a setting); 59 when
  // it cannot be read or parsed, or when it names a log file outside the log
  // folder. The configuration is changed only in the 63 case.
  int ParseLogConfigFile();
  // Applies the settings of one LogFile element.
  void ParseLogFileTag(QRNXMLNode* logFile);

 private:
  QRNString m_fileName;
};
