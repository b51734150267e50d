#pragma once

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstddef>
#include <deque>
#include <utility>

#include "qrncore/qrncriticalsection.h"

// Holds a QRNCriticalSection for one scope, so that an allocation failure
// while the lock is held cannot leave it locked.
class QRNCriticalSectionHolder {
 public:
  explicit QRNCriticalSectionHolder(QRNCriticalSection& cs) : m_cs(cs) { m_cs.Lock(); }
  ~QRNCriticalSectionHolder() { m_cs.Unlock(); }
  QRNCriticalSectionHolder(const QRNCriticalSectionHolder&) = delete;
  QRNCriticalSectionHolder& operator=(const QRNCriticalSectionHolder&) = delete;

 private:
  QRNCriticalSection& m_cs;
};

// A queue that several threads may use at once.
template <class T>
class QRNQueueMT {
 public:
  QRNQueueMT() = default;
  QRNQueueMT(const QRNQueueMT&) = delete;
  QRNQueueMT& operator=(const QRNQueueMT&) = delete;

  void Push(const T& item) {
    QRNCriticalSectionHolder hold(m_criticalSection);
    m_queue.push_back(item);
  }

  // Only called on a non-empty queue.
  T Front() {
    QRNCriticalSectionHolder hold(m_criticalSection);
    return m_queue.front();
  }

  // Only called on a non-empty queue.
  void Pop() {
    QRNCriticalSectionHolder hold(m_criticalSection);
    m_queue.pop_front();
  }

  std::size_t Size() {
    QRNCriticalSectionHolder hold(m_criticalSection);
    return m_queue.size();
  }

 protected:
  std::deque<T> m_queue;
  QRNCriticalSection m_criticalSection;
};

// A QRNQueueMT handed over to one worker thread. Producers append and wake the
// worker; the worker sleeps only while the queue is empty and no stop has been
// requested. Once the worker has been stopped the queue is closed: a late
// producer is refused instead of leaving a line behind that nobody writes.
template <class T>
class QRNLogQueue : public QRNQueueMT<T> {
 public:
  // The mutex and condition variable live as long as the queue: a producer
  // that appended just before a stop may still be waking the worker while
  // the stop completes.
  QRNLogQueue()
      : m_bStopRequested(false),
        m_worker(),
        m_bWorkerRunning(false),
        m_bClosed(false),
        m_bWorkerWaiting(false) {
    pthread_mutex_init(&m_mutex, nullptr);
    pthread_cond_init(&m_cond, nullptr);
  }

  // The owner stops the worker first; this only covers an owner that forgot,
  // so that no worker outlives the queue it reads.
  ~QRNLogQueue() {
    StopQProcessThread();
    pthread_cond_destroy(&m_cond);
    pthread_mutex_destroy(&m_mutex);
  }

  // false when the queue has been closed by a stop.
  bool Add(const T& item) {
    {
      QRNCriticalSectionHolder hold(this->m_criticalSection);
      if (m_bClosed) return false;
      this->m_queue.push_back(item);
    }
    Wake();
    return true;
  }

  bool Add(T&& item) {
    {
      QRNCriticalSectionHolder hold(this->m_criticalSection);
      if (m_bClosed) return false;
      this->m_queue.push_back(std::move(item));
    }
    Wake();
    return true;
  }

  // Appends every element of items (which is left empty) under one lock.
  bool AddAll(std::deque<T>& items) {
    if (items.empty()) return true;
    {
      QRNCriticalSectionHolder hold(this->m_criticalSection);
      if (m_bClosed) return false;
      for (T& item : items) this->m_queue.push_back(std::move(item));
    }
    items.clear();
    Wake();
    return true;
  }

  // The worker takes everything queued so far in one step; false when the
  // queue was empty.
  bool TakeAll(std::deque<T>& out) {
    QRNCriticalSectionHolder hold(this->m_criticalSection);
    if (this->m_queue.empty()) return false;
    out.swap(this->m_queue);
    return true;
  }

  // Lets lines gather for a moment after the worker woke, unless a stop
  // has been requested. The worker then takes them in one batch, and a
  // producer that logs line after line meanwhile finds it busy rather than
  // waiting: most lines cost no wake-up through the kernel.
  void GatherBriefly() {
    if (IsStopRequested()) return;
    struct timespec pause = {0, 50 * 1000};
    nanosleep(&pause, nullptr);
  }

  // Blocks the worker until the queue holds an element or a stop has been
  // requested. A single wait: a wake-up without an element simply returns.
  void WaitForQEvent() {
    pthread_mutex_lock(&m_mutex);
    m_bWorkerWaiting.store(true);
    bool empty;
    {
      QRNCriticalSectionHolder hold(this->m_criticalSection);
      empty = this->m_queue.empty();
    }
    if (empty && !m_bStopRequested) pthread_cond_wait(&m_cond, &m_mutex);
    m_bWorkerWaiting.store(false);
    pthread_mutex_unlock(&m_mutex);
  }

  bool IsStopRequested() {
    pthread_mutex_lock(&m_mutex);
    bool stop = m_bStopRequested;
    pthread_mutex_unlock(&m_mutex);
    return stop;
  }

  bool IsWorkerRunning() const { return m_bWorkerRunning; }

  // Starts the one worker; refused while a worker is running.
  bool CreateQProcessThread(void* (*routine)(void*), void* argument) {
    if (m_bWorkerRunning) return false;
    {
      QRNCriticalSectionHolder hold(this->m_criticalSection);
      m_bClosed = false;
    }
    pthread_mutex_lock(&m_mutex);
    m_bStopRequested = false;
    pthread_mutex_unlock(&m_mutex);
    if (pthread_create(&m_worker, nullptr, routine, argument) != 0) return false;
    m_bWorkerRunning = true;
    return true;
  }

  // Closes the queue, wakes the worker, waits until it has written every
  // element queued before the close, and ends it.
  bool StopQProcessThread() {
    {
      QRNCriticalSectionHolder hold(this->m_criticalSection);
      m_bClosed = true;
    }
    if (!m_bWorkerRunning) return true;
    pthread_mutex_lock(&m_mutex);
    m_bStopRequested = true;
    pthread_cond_signal(&m_cond);
    pthread_mutex_unlock(&m_mutex);
    pthread_join(m_worker, nullptr);
    m_bWorkerRunning = false;
    return true;
  }

 private:
  // The worker announces under the mutex that it is about to wait and then
  // tests the queue under the critical section; a producer that appended
  // after that test sees the announcement, so skipping the signal while the
  // worker is busy never loses a wake-up.
  void Wake() {
    if (m_bWorkerWaiting.load()) {
      pthread_mutex_lock(&m_mutex);
      pthread_cond_signal(&m_cond);
      pthread_mutex_unlock(&m_mutex);
    }
  }

  bool m_bStopRequested;  // guarded by m_mutex
  pthread_t m_worker;
  bool m_bWorkerRunning;  // touched by the owner only
  pthread_mutex_t m_mutex;
  pthread_cond_t m_cond;
  bool m_bClosed;  // guarded by the critical section
  std::atomic<bool> m_bWorkerWaiting;
};
