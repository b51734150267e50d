#pragma once

#include <cstdint>

#include "qrncore/qrnexport.h"
#include "qrncore/qrnstring.h"

// The file channel's configuration, one record in the process. Written by
// QRNLogger::SetConfigurations and the configuration file reader while no
// channel exists, and by the file channel when it starts; read by the file
// channel.
class QRNCORE_API QRNLogConfigData {
 public:
  // The record, created with the defaults on the first call.
  static QRNLogConfigData* GetLogConfigData();
  // Destroys the record; a later GetLogConfigData starts from the defaults.
  static void DeleteLogConfigData();

  QRNString m_logFileName;      // empty: the file channel uses the process name
  QRNString m_logFolder;        // empty: the file channel uses the working folder
  std::uint64_t m_maxFileSize;  // bytes
  std::uint32_t m_backupCount;

 private:
  QRNLogConfigData();
  ~QRNLogConfigData() = default;
  QRNLogConfigData(const QRNLogConfigData&) = delete;
  QRNLogConfigData& operator=(const QRNLogConfigData&) = delete;

  static QRNLogConfigData* m_pLogConfigDataObj;
};
