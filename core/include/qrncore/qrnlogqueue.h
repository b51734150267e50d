#pragma once

#include <pthread.h>
#include <time.h>

#include <cstddef>
#include <deque>
#include <type_traits>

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

// The one worker thread of a queue, and the lock and condition through which
// it sleeps, is woken and is told to stop. Producers signal the condition
// under the mutex; the stop request is read and written under it.
class QRNQueueWorker {
 public:
  QRNQueueWorker() : m_stopRequested(false), m_thread(), m_bRunning(false) {
    // Created once for the queue's life rather than per worker, so that a
    // producer that adds while no worker runs never meets a destroyed mutex.
    pthread_mutex_init(&m_mutex, nullptr);
    // Timed waits count on the monotonic clock, so that setting the wall
    // clock back cannot stretch a worker's nap.
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&m_cond, &attr);
    pthread_condattr_destroy(&attr);
  }
  // The owner stops the worker first; this only covers an owner that forgot,
  // so that no worker outlives the queue it reads.
  ~QRNQueueWorker() {
    Stop();
    pthread_cond_destroy(&m_cond);
    pthread_mutex_destroy(&m_mutex);
  }
  QRNQueueWorker(const QRNQueueWorker&) = delete;
  QRNQueueWorker& operator=(const QRNQueueWorker&) = delete;

  // Clears the stop request and starts the thread; refused while one runs.
  bool Start(void* (*routine)(void*), void* argument) {
    if (m_bRunning) return false;
    pthread_mutex_lock(&m_mutex);
    m_stopRequested = false;
    pthread_mutex_unlock(&m_mutex);
    if (pthread_create(&m_thread, nullptr, routine, argument) != 0) return false;
    m_bRunning = true;
    return true;
  }

  // Requests the stop, wakes the thread and waits until it has ended (it
  // empties its queue first).
  void Stop() {
    pthread_mutex_lock(&m_mutex);
    m_stopRequested = true;
    pthread_cond_signal(&m_cond);
    pthread_mutex_unlock(&m_mutex);
    if (!m_bRunning) return;
    pthread_join(m_thread, nullptr);
    m_bRunning = false;
  }

  // Wakes the worker if it waits.
  void Signal() {
    pthread_mutex_lock(&m_mutex);
    pthread_cond_signal(&m_cond);
    pthread_mutex_unlock(&m_mutex);
  }

  bool IsStopRequested() {
    pthread_mutex_lock(&m_mutex);
    const bool stop = m_stopRequested;
    pthread_mutex_unlock(&m_mutex);
    return stop;
  }

  bool IsRunning() const { return m_bRunning; }

  bool m_stopRequested;  // guarded by m_mutex
  pthread_t m_thread;
  bool m_bRunning;  // touched by the owner only
  pthread_mutex_t m_mutex;
  pthread_cond_t m_cond;
};

// What a queue holds inside when its element type names no faster way in.
class QRNNoFastQueue {
 public:
  explicit QRNNoFastQueue(QRNQueueWorker&) {}
  // Under the worker's mutex: nothing waits here.
  bool IsEmpty() const { return true; }
  void SetWaiting(bool) {}
};

// The inside of a QRNLogQueue<T>: T::QRNFastQueue where T names one (a queue
// that takes the same lines in bulk, without a copy per line, for the
// logger's own path), else nothing. It shares the queue's worker.
template <class T, class = void>
struct QRNFastQueueOf {
  typedef QRNNoFastQueue type;
};
template <class T>
struct QRNFastQueueOf<T, std::void_t<typename T::QRNFastQueue>> {
  typedef typename T::QRNFastQueue type;
};

// A QRNQueueMT handed over to one worker thread: producers Add, the worker
// waits with WaitForQEvent, empties the queue and ends once it finds it empty
// with a stop requested.
//
//   worker:  for (;;) { WaitForQEvent(); while (Size()) { use Front(); Pop(); }
//                       if (IsStopRequested()) break; }
//
// When T names a fast queue (see QRNFastQueueOf), the same worker also empties
// that one (Fast()); WaitForQEvent then returns for either.
//
// Lock order where both are held: the mutex, then the critical section.
template <class T>
class QRNCORE_API QRNLogQueue : public QRNQueueMT<T> {
 public:
  typedef typename QRNFastQueueOf<T>::type FastQueue;

  QRNLogQueue();
  // Stops a worker that is still running, so that none outlives its queue.
  ~QRNLogQueue() override;

  // Push, then wakes the worker.
  void Add(const T& item);
  // Worker: returns when an element is queued (here or in the fast queue) or
  // a stop was requested; may also return without either (the worker simply
  // looks again).
  void WaitForQEvent();
  // Starts the worker running routine(argument); false when the thread cannot
  // be created or one is running already.
  bool CreateQProcessThread(void* (*routine)(void*), void* argument);
  // Requests the stop, wakes the worker and waits until it has ended (it
  // empties the queue first). Always true.
  bool StopQProcessThread();

  // Cleared by CreateQProcessThread; set by StopQProcessThread.
  bool IsStopRequested();
  // Whether the worker has been started and not yet stopped.
  bool IsRunning() const { return m_worker.IsRunning(); }

  // The faster way in, emptied by the same worker.
  FastQueue& Fast() { return m_fast; }

 private:
  QRNQueueWorker m_worker;
  FastQueue m_fast;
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
QRNLogQueue<T>::QRNLogQueue() : m_worker(), m_fast(m_worker) {}

template <class T>
QRNLogQueue<T>::~QRNLogQueue() {
  StopQProcessThread();
}

template <class T>
void QRNLogQueue<T>::Add(const T& item) {
  this->Push(item);
  if (this->Size() != 0) m_worker.Signal();
}

template <class T>
void QRNLogQueue<T>::WaitForQEvent() {
  pthread_mutex_lock(&m_worker.m_mutex);
  // Tested under the mutex: an Add or a stop that comes after this test
  // signals only once the wait below has released the mutex, so neither is
  // lost. The fast queue is told first, so that its producers know to wake
  // the worker.
  m_fast.SetWaiting(true);
  if (this->Size() == 0 && m_fast.IsEmpty() && !m_worker.m_stopRequested)
    pthread_cond_wait(&m_worker.m_cond, &m_worker.m_mutex);
  m_fast.SetWaiting(false);
  pthread_mutex_unlock(&m_worker.m_mutex);
}

template <class T>
bool QRNLogQueue<T>::CreateQProcessThread(void* (*routine)(void*), void* argument) {
  return m_worker.Start(routine, argument);
}

template <class T>
bool QRNLogQueue<T>::StopQProcessThread() {
  m_worker.Stop();
  return true;
}

template <class T>
bool QRNLogQueue<T>::IsStopRequested() {
  return m_worker.IsStopRequested();
}
