/*
 * Records the creating thread's pthread id and prints its low 32 bits in decimal.
 */
#include "qrncore/qrnchannelid.h"

#include <pthread.h>

QRNChannelId::QRNChannelId() : m_threadId(static_cast<std::uint64_t>(pthread_self())) {}

int QRNChannelId::GetThreadID(QRNString& out) const {
  return out.Format(L"%u", static_cast<unsigned int>(m_threadId & 0xFFFFFFFFu));
}
