#pragma once

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstddef>
#include <cwchar>
#include <memory>
#include <utility>
#include <vector>

#include <sched.h>

#include "qrncore/qrncriticalsection.h"
#include "qrncore/qrnlogqueue.h"
#include "qrnmessagepool.h"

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

// The inside of the logger's own queue (QRNLogQueue<QRNLoggerImpl::QRNQInfo>):
// lines from any number of threads to its one worker, each already formatted
// in the calling thread's storage. A push is one atomic exchange and two
// stores, without a lock, so callers never wait for each other or for the
// worker; the order of the exchanges is the order in which lines are written.
// Unbounded, like the queue it serves: a caller never blocks, and the nodes
// come from the callers' own slabs. The worker is the outer queue's.
class QRNLineQueue {
 public:
  explicit QRNLineQueue(QRNQueueWorker& worker)
      : m_head(&m_stub), m_tail(&m_stub), m_closed(false), m_sleeping(false), m_worker(worker) {
    m_stub.next.store(nullptr, std::memory_order_relaxed);
  }
  QRNLineQueue(const QRNLineQueue&) = delete;
  QRNLineQueue& operator=(const QRNLineQueue&) = delete;

  // Links a filled node in; false (the node is the caller's again) once the
  // queue has been closed. `producer` is the calling thread's.
  bool Push(QRNLineProducer& producer, QRNLineNode* node) {
    producer.m_pushing.store(true, std::memory_order_seq_cst);
    if (m_closed.load(std::memory_order_seq_cst)) {
      producer.m_pushing.store(false, std::memory_order_release);
      return false;
    }
    Link(node);
    producer.m_pushing.store(false, std::memory_order_release);
    // The worker announces that it sleeps before it looks at the queue a
    // last time; the exchange in Link orders this read after the push.
    if (m_sleeping.load(std::memory_order_seq_cst) &&
        m_sleeping.exchange(false, std::memory_order_seq_cst)) {
      pthread_mutex_lock(&m_worker.m_mutex);
      pthread_cond_signal(&m_worker.m_cond);
      pthread_mutex_unlock(&m_worker.m_mutex);
    }
    return true;
  }

  // Refuses every later push. The caller then waits for the pushes under way
  // (WaitForPusher) before it stops the worker.
  void Close() { m_closed.store(true, std::memory_order_seq_cst); }
  static void WaitForPusher(const QRNLineProducer& producer) {
    while (producer.m_pushing.load(std::memory_order_seq_cst)) sched_yield();
  }

  // One taker at a time (the caller's lock): the oldest line, or null when
  // there is none. A push that has exchanged but not yet linked its node is
  // waited for.
  QRNLineNode* Pop() {
    for (;;) {
      QRNLineNode* tail = m_tail.load(std::memory_order_relaxed);
      QRNLineNode* next = tail->next.load(std::memory_order_acquire);
      if (tail == &m_stub) {
        if (next == nullptr) {
          if (m_head.load(std::memory_order_acquire) == &m_stub) return nullptr;
          sched_yield();  // a push is half-way
          continue;
        }
        m_tail.store(next, std::memory_order_relaxed);
        tail = next;
        next = next->next.load(std::memory_order_acquire);
      }
      if (next != nullptr) {
        m_tail.store(next, std::memory_order_relaxed);
        return tail;
      }
      if (tail != m_head.load(std::memory_order_acquire)) {
        sched_yield();  // a push is half-way
        continue;
      }
      Link(&m_stub);
      next = tail->next.load(std::memory_order_acquire);
      if (next != nullptr) {
        m_tail.store(next, std::memory_order_relaxed);
        return tail;
      }
    }
  }

  // True when no line is queued or under way. Outside the takers' lock only
  // a hint (a sleeper's last look; a push wakes it anyway).
  bool IsEmpty() const {
    return m_tail.load(std::memory_order_relaxed) == &m_stub &&
           m_head.load(std::memory_order_seq_cst) == &m_stub;
  }

  // Worker only, while lines keep coming: waits a moment for a stop without
  // telling the callers, so that none of them pays for waking it; the lines
  // that arrive meanwhile are taken together afterwards.
  void Nap() {
    pthread_mutex_lock(&m_worker.m_mutex);
    if (!m_worker.m_stopRequested) {
      struct timespec until;
      clock_gettime(CLOCK_MONOTONIC, &until);
      until.tv_nsec += kNapNs;
      if (until.tv_nsec >= 1000000000L) {
        until.tv_nsec -= 1000000000L;
        until.tv_sec += 1;
      }
      pthread_cond_timedwait(&m_worker.m_cond, &m_worker.m_mutex, &until);
    }
    pthread_mutex_unlock(&m_worker.m_mutex);
  }

  // The outer queue's WaitForQEvent, under the worker's mutex, around its
  // last look and its sleep: while set, the first caller that queues a line
  // wakes the worker. Set before that look, so that a line pushed after it
  // finds the flag.
  void SetWaiting(bool waiting) { m_sleeping.store(waiting, std::memory_order_seq_cst); }

  // How long the worker naps between two takes while lines keep coming, and
  // how many empty naps make it idle.
  static constexpr long kNapNs = 1000 * 1000;
  static constexpr int kNapsBeforeSleep = 20;

 private:
  void Link(QRNLineNode* node) {
    node->next.store(nullptr, std::memory_order_relaxed);
    QRNLineNode* prev = m_head.exchange(node, std::memory_order_seq_cst);
    prev->next.store(node, std::memory_order_release);
  }

  // Each on a cache line of its own: callers exchange the head, the worker
  // moves the tail, and both only read the flags, so that none of them
  // invalidates what the others read on every line.
  alignas(64) std::atomic<QRNLineNode*> m_head;  // the newest node
  // The oldest; moved by the one taker that holds the takers' lock.
  alignas(64) std::atomic<QRNLineNode*> m_tail;
  QRNLineNode m_stub;
  alignas(64) std::atomic<bool> m_closed;
  std::atomic<bool> m_sleeping;
  QRNQueueWorker& m_worker;
};

typedef std::vector<QRNLineNode*> QRNLineBatch;

// The inside of a channel's queue (QRNLogQueue<QRNChannelBase::QRNQInfo>):
// the logger's worker hands over batches of nodes, the channel's worker takes
// every batch in one step and gives the emptied ones back for reuse. One lock
// per batch, no copy of the lines. The lock and the worker are the outer
// queue's.
class QRNTailQueue {
 public:
  explicit QRNTailQueue(QRNQueueWorker& worker) : m_worker(worker), m_waiting(false) {}
  QRNTailQueue(const QRNTailQueue&) = delete;
  QRNTailQueue& operator=(const QRNTailQueue&) = delete;

  // Queues `lines` and gives back an emptied batch in its place (or an empty
  // one).
  void Add(QRNLineBatch& lines) {
    if (lines.empty()) return;
    pthread_mutex_lock(&m_worker.m_mutex);
    m_full.push_back(std::move(lines));
    lines.clear();
    if (!m_spare.empty()) {
      lines.swap(m_spare.back());
      m_spare.pop_back();
    }
    if (m_waiting) pthread_cond_signal(&m_worker.m_cond);
    pthread_mutex_unlock(&m_worker.m_mutex);
  }

  // Worker: moves every queued batch into `out` (which must be empty); false
  // when there is none.
  bool Take(std::vector<QRNLineBatch>& out) {
    pthread_mutex_lock(&m_worker.m_mutex);
    const bool got = !m_full.empty();
    if (got) out.swap(m_full);
    pthread_mutex_unlock(&m_worker.m_mutex);
    return got;
  }

  // Under the worker's mutex (the outer queue's WaitForQEvent).
  bool IsEmpty() const { return m_full.empty(); }
  void SetWaiting(bool waiting) { m_waiting = waiting; }

  // Worker: emptied batches go back for reuse; a few are kept, large ones not.
  void GiveBack(std::vector<QRNLineBatch>& used) {
    pthread_mutex_lock(&m_worker.m_mutex);
    for (QRNLineBatch& b : used) {
      if (m_spare.size() >= 4 || b.capacity() > 65536) continue;
      b.clear();
      m_spare.push_back(std::move(b));
    }
    pthread_mutex_unlock(&m_worker.m_mutex);
    used.clear();
  }

 private:
  QRNQueueWorker& m_worker;
  std::vector<QRNLineBatch> m_full;   // guarded by the worker's mutex
  std::vector<QRNLineBatch> m_spare;  // guarded by the worker's mutex
  bool m_waiting;                     // guarded by the worker's mutex
};
