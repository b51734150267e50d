#pragma once

#include <pthread.h>

#include "qrncore/qrnexport.h"

// Non-recursive mutex: a thread that holds it must not lock it again.
class QRNCORE_API QRNCriticalSection {
 public:
  QRNCriticalSection();
  ~QRNCriticalSection();

  QRNCriticalSection(const QRNCriticalSection&) = delete;
  QRNCriticalSection& operator=(const QRNCriticalSection&) = delete;

  void Lock();
  void Unlock();

 private:
  pthread_mutex_t m_mutex;
};
