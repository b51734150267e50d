#pragma once

#include <cstddef>
#include <string>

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

  // The part of a line between the time stamp and the level, the same for
  // every line of one registration:
  // " | machine | process | thread id | module | thread | ".
  QRNString MakePrefix(const QRNChannelId& id, const QRNString& module,
                       const QRNString& threadName) const;
  // A line's tail: the prefix, the level name, " | ", the message and ".".
  static std::size_t TailLength(const QRNString& prefix, QRNLogger::QRNLogLevel level,
                                std::size_t messageLength);
  // Writes the tail into `out`, which holds TailLength characters.
  static void WriteTail(const QRNString& prefix, QRNLogger::QRNLogLevel level,
                        const wchar_t* message, std::size_t length, wchar_t* out);
  // The same, one byte a character, for a prefix and a message whose
  // characters are all below 0x80.
  static void WriteNarrowTail(const std::string& prefix, QRNLogger::QRNLogLevel level,
                              const wchar_t* message, std::size_t length, char* out);
  // The two with a message held one byte a character (all below 0x80).
  static void WriteNarrowTail(const std::string& prefix, QRNLogger::QRNLogLevel level,
                              const char* message, std::size_t length, char* out);
  static void WriteTail(const QRNString& prefix, QRNLogger::QRNLogLevel level,
                        const char* message, std::size_t length, wchar_t* out);
  // The current time stamp as "dd/mm/yyyy hh:mm:ss"; the text stays valid on
  // the calling thread until its next call.
  static const wchar_t* CurrentStamp(std::size_t& length);

  const QRNString& GetMachineName() const { return m_machineName; }
  const QRNString& GetProcessName() const { return m_processName; }

 private:
  QRNString m_machineName;
  QRNString m_processName;
};
