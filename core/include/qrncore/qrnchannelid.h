#pragma once

#include <cstdint>

#include "qrncore/qrnexport.h"
#include "qrncore/qrnstring.h"

// Identifies a thread: the platform thread identifier of the thread that
// built it (the default constructor takes the calling thread's).
class QRNCORE_API QRNChannelId {
 public:
  QRNChannelId();

  bool operator<(const QRNChannelId& other) const { return m_threadId < other.m_threadId; }
  bool operator==(const QRNChannelId& other) const { return m_threadId == other.m_threadId; }

  // The identifier's low 32 bits as an unsigned decimal ("%u").
  int GetThreadID(QRNString& out) const;

  std::uint64_t GetRawID() const { return m_threadId; }

 private:
  std::uint64_t m_threadId;
};
