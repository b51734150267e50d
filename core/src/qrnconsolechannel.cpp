#include "qrnconsolechannel.h"

QRNConsoleChannel::QRNConsoleChannel() = default;

QRNConsoleChannel::~QRNConsoleChannel() = default;

int QRNConsoleChannel::Initialize() { return StartWorker(); }

int QRNConsoleChannel::DeInitialize() { return StopWorker(); }

void QRNConsoleChannel::Log(const QRNChannelId& id, const QRNString& module,
                            const QRNString& threadName, QRNLogger::QRNLogLevel level,
                            const QRNString& message) {
  try {
    m_channelFormatter.FormatLogMessage(id, module, threadName, level, message, m_line);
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
