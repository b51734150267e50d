#pragma once

#include <pthread.h>

#include <cstddef>
#include <deque>

#include "qrncore/qrncriticalsection.h"
#include "qrncore/qrnexport.h"

// A queue that several threads may use at once: every operation takes the
// queue's critical section for its own duration. Front and Pop are only
// called on a queue that is not empty.
template <class T>
class QRNCORE_API QRNQueueMT {
 public:
  QRNQueueMT();
  virtual ~QRNQueueMT();
  QRNQueueMT(const QRNQueueMT&) = delete;
  QRNQueueMT& operator=(const QRNQueueMT&) = delete;

  // Appends a copy at the back.
  void Push(const T& item);
  // A copy of the front element.
  T Front();
  // Removes the front element.
  void Pop();
  std::size_t Size();

 protected:
  std::deque<T> m_queue;
  QRNCriticalSection m_criticalSection;
};

// A QRNQueueMT handed over to one worker thread: producers Add, the worker
// waits with WaitForQEvent, empties the queue and ends once it finds it empty
// with a stop requested.
//
//   worker:  for (;;) { WaitForQEvent(); while (Size()) { use Front(); Pop(); }
//                       if (IsStopRequested()) break; }
//
// Lock order where both are held: the mutex, then the critical section.
template <class T>
class QRNCORE_API QRNLogQueue : public QRNQueueMT<T> {
 public:
  QRNLogQueue();
  // Stops a worker that is still running, so that none outlives its queue.
  ~QRNLogQueue() override;

  // Push, then wakes the worker.
  void Add(const T& item);
  // Worker: returns when an element is queued or a stop was requested; may
  // also return without either (the worker simply looks again).
  void WaitForQEvent();
  // Starts the worker running routine(argument); false when the thread cannot
  // be created or one is running already.
  bool CreateQProcessThread(void* (*routine)(void*), void* argument);
  // Requests the stop, wakes the worker and waits until it has ended (it
  // empties the queue first). Always true.
  bool StopQProcessThread();

  // Cleared by CreateQProcessThread; set by StopQProcessThread.
  bool IsStopRequested();

 private:
  bool m_bStopRequested;  // guarded by m_mutex
  pthread_t m_thread;
  bool m_bRunning;  // the owner's alone
  pthread_mutex_t m_mutex;
  pthread_cond_t m_cond;
};

// ---------------------------------------------------------------------------

template <class T>
QRNQueueMT<T>::QRNQueueMT() = default;

template <class T>
QRNQueueMT<T>::~QRNQueueMT() = default;

template <class T>
void QRNQueueMT<T>::Push(const T& item) {
  m_criticalSection.Lock();
  try {
    m_queue.push_back(item);
  } catch (...) {
    m_criticalSection.Unlock();
    throw;
  }
  m_criticalSection.Unlock();
}

template <class T>
T QRNQueueMT<T>::Front() {
  m_criticalSection.Lock();
  try {
    T copy(m_queue.front());
    m_criticalSection.Unlock();
    return copy;
  } catch (...) {
    m_criticalSection.Unlock();
    throw;
  }
}

template <class T>
void QRNQueueMT<T>::Pop() {
  m_criticalSection.Lock();
  m_queue.pop_front();
  m_criticalSection.Unlock();
}

template <class T>
std::size_t QRNQueueMT<T>::Size() {
  m_criticalSection.Lock();
  const std::size_t n = m_queue.size();
  m_criticalSection.Unlock();
  return n;
}

template <class T>
QRNLogQueue<T>::QRNLogQueue() : m_bStopRequested(false), m_thread(), m_bRunning(false) {
  // Created once for the queue's life rather than per worker, so that a
  // producer that adds while no worker runs never meets a destroyed mutex.
  pthread_mutex_init(&m_mutex, nullptr);
  pthread_cond_init(&m_cond, nullptr);
}

template <class T>
QRNLogQueue<T>::~QRNLogQueue() {
  StopQProcessThread();
  pthread_cond_destroy(&m_cond);
  pthread_mutex_destroy(&m_mutex);
}

template <class T>
void QRNLogQueue<T>::Add(const T& item) {
  this->Push(item);
  if (this->Size() != 0) {
    pthread_mutex_lock(&m_mutex);
    pthread_cond_signal(&m_cond);
    pthread_mutex_unlock(&m_mutex);
  }
}

template <class T>
void QRNLogQueue<T>::WaitForQEvent() {
  pthread_mutex_lock(&m_mutex);
  // Tested under the mutex: an Add or a stop that comes after this test
  // signals only once the wait below has released the mutex, so neither is
  // lost.
  if (this->Size() == 0 && !m_bStopRequested) pthread_cond_wait(&m_cond, &m_mutex);
  pthread_mutex_unlock(&m_mutex);
}

template <class T>
bool QRNLogQueue<T>::CreateQProcessThread(void* (*routine)(void*), void* argument) {
  if (m_bRunning) return false;
  pthread_mutex_lock(&m_mutex);
  m_bStopRequested = false;
  pthread_mutex_unlock(&m_mutex);
  if (pthread_create(&m_thread, nullptr, routine, argument) != 0) return false;
  m_bRunning = true;
  return true;
}

template <class T>
bool QRNLogQueue<T>::StopQProcessThread() {
  pthread_mutex_lock(&m_mutex);
  m_bStopRequested = true;
  pthread_cond_signal(&m_cond);
  pthread_mutex_unlock(&m_mutex);
  if (m_bRunning) {
    pthread_join(m_thread, nullptr);
    m_bRunning = false;
  }
  return true;
}

template <class T>
bool QRNLogQueue<T>::IsStopRequested() {
  pthread_mutex_lock(&m_mutex);
  const bool stop = m_bStopRequested;
  pthread_mutex_unlock(&m_mutex);
  return stop;
}
