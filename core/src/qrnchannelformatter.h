#pragma once

#include "qrncore/qrnchannelid.h"
#include "qrncore/qrnexport.h"
#include "qrncore/qrnlogger.h"
#include "qrncore/qrnstring.h"

// Builds the text of a log line:
// "dd/mm/yyyy hh:mm:ss | machine | process | thread id | module | thread | LEVEL | message."
class QRNCORE_API QRNChannelFormatter {
 public:
  // Works out the machine and process names once.
  QRNChannelFormatter();

  void SetMachineName();
  void SetProcessName();

  // The current local time as "dd/mm/yyyy hh:mm:ss".
  QRNString GetLogTime() const;

  // Replaces out with the formatted line (no line end).
  void FormatLogMessage(const QRNChannelId& id, const QRNString& module,
                        const QRNString& threadName, QRNLogger::QRNLogLevel level,
                        const QRNString& message, QRNString& out) const;

  const QRNString& GetMachineName() const { return m_machineName; }
  const QRNString& GetProcessName() const { return m_processName; }

 private:
  QRNString m_machineName;
  QRNString m_processName;
};
