/*
 * Console channel. Initialize and DeInitialize only start and stop the base worker, and Log
 * formats through LogLine. WriteLine puts the current time stamp before each node's tail, converts
 * the line to UTF-8 and writes it with a line feed, flushing after every line.
 */
#include "qrnconsolechannel.h"

QRNConsoleChannel::QRNConsoleChannel() = default;

QRNConsoleChannel::~QRNConsoleChannel() = default;

int QRNConsoleChannel::Initialize() { return StartWorker(); }

int QRNConsoleChannel::DeInitialize() { return StopWorker(); }

void QRNConsoleChannel::Log(const QRNChannelId& id, const QRNString& module, const QRNString& threadName,
             QRNLogger::QRNLogLevel level, const QRNString& message) {
  LogLine(id, module, threadName, level, message);
}

void QRNConsoleChannel::WriteLine(const QRNLineNode& line) {
  try {
    std::size_t stampLength = 0;
    const wchar_t* stamp = QRNChannelFormatter::CurrentStamp(stampLength);
    m_line.assign(stamp, stampLength);
    // A narrow node holds one byte per character, which is widened byte by byte; length counts
    // characters without any terminator.
    if (line.narrow)
      m_line.append(line.Bytes(), line.Bytes() + line.length);
    else
      m_line.append(line.Text(), line.length);
    if (!m_line.empty()) {
      utOutputStream::wideToUTF8(m_line.c_str(), m_bytes);
      m_stream << m_bytes;
    }
    m_stream << "\n";
    m_stream.flush();
  } catch (...) {
    // A conversion or stream failure costs this line only.
    m_stream.clear();
  }
}
