#pragma once

#include <string>

#include "qrnchannelbase.h"
#include "qrncore/qrnexport.h"
#include "qrncore/unicodeconverter.h"

// Writes each line to standard output as UTF-8 followed by a line feed.
class QRNCORE_API QRNConsoleChannel : public QRNChannelBase {
 public:
  QRNConsoleChannel();
  ~QRNConsoleChannel() override;

  int Initialize() override;
  int DeInitialize() override;
  void Log(const QRNChannelId& id, const QRNString& module, const QRNString& threadName,
           QRNLogger::QRNLogLevel level, const QRNString& message) override;

 protected:
  void WriteLine(const QRNLineNode& line) override;

 private:
  utOutputStream m_stream;
  QRNString m_line;     // reused by the worker
  std::string m_bytes;  // reused by the worker
};
