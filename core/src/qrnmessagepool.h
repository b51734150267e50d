#pragma once

#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>

// Library-internal: the storage of accepted lines. A logging thread writes
// its line's tail (everything after the time stamp) into a node that it cuts
// from a slab of its own, and links the node into the logger's queue; the
// channel that writes the line releases the node, and a slab whose nodes are
// all released goes back to its thread for reuse. So a line costs no call
// into the allocator, no lock and no shared counter on the calling thread,
// the text is copied once on its way, and a backlog of short lines takes
// little more memory than its text.
//
// Fresh memory is dear: every page a thread touches for the first time costs
// a trap into the kernel (on a virtual machine often far more than writing
// the line), and unmapping costs every processor that runs the program a
// flush of its address cache. So slabs are mapped with their pages at once,
// and a slab that its thread does not keep goes to a process-wide pool that
// every thread draws on before it maps a new one. The pool stays mapped for
// the next burst of lines: pages handed to the kernel for reclaim
// (MADV_FREE) cost nearly as much to touch again as fresh ones. Once the
// logger has been idle for a while, what exceeds kPoolKeep is unmapped.
//
// A burst must not take memory without bound: when callers queue lines
// faster than the file takes them, the slabs that still hold unwritten lines
// are capped (QRNLiveSlabs), and a caller that needs one more waits until the
// writer has emptied one. Short of that cap a caller never waits.

class QRNLineSlab;

// Fetches a cache line for writing. The compiler's prefetch builtin asks
// only for reading unless the build targets newer processors; the
// instruction is a no-op on processors that lack it.
inline void PrefetchForWrite(const void* at) {
#if defined(__x86_64__) || defined(__i386__)
  __asm__ __volatile__("prefetchw %0" : : "m"(*static_cast<const char*>(at)));
#else
  __builtin_prefetch(at, 1);
#endif
}

// The full slabs of the process whose lines are queued but not all written
// yet, with the wait of a caller that finds them at the cap. Only full slabs
// count: every line in them has been queued, so the writer will empty them
// whatever the callers do (a thread's partly cut slab may wait for its next
// line for ever). The writer's side pays an atomic decrement per slab, and a
// lock only while someone waits.
class QRNLiveSlabs {
 public:
  // 24 slabs of 256 KiB: 6 MiB of lines under way, some 40,000 lines of a
  // usual length, far more than the writer takes between two looks.
  static const int kCap = 24;

  // A caller has filled a slab whose lines are not all written: waits while
  // more than the cap are.
  static void Retired() {
    State& s = Get();
    if (s.live.fetch_add(1, std::memory_order_seq_cst) < kCap) return;
    s.waiters.fetch_add(1, std::memory_order_seq_cst);
    {
      std::unique_lock<std::mutex> hold(s.lock);
      // Timed as well: a wake-up cannot be lost (the count is read after the
      // waiter is counted, under the lock that End takes), but a bounded
      // wait keeps a caller moving whatever happens.
      while (s.live.load(std::memory_order_seq_cst) > kCap)
        s.wake.wait_for(hold, std::chrono::milliseconds(2));
    }
    s.waiters.fetch_sub(1, std::memory_order_seq_cst);
  }
  // The last line of a full slab is written.
  static void End() {
    State& s = Get();
    s.live.fetch_sub(1, std::memory_order_seq_cst);
    if (s.waiters.load(std::memory_order_seq_cst) != 0) {
      std::lock_guard<std::mutex> hold(s.lock);
      s.wake.notify_one();  // one slab emptied: room for one caller
    }
  }

 private:
  struct State {
    alignas(64) std::atomic<int> live{0};
    alignas(64) std::atomic<int> waiters{0};
    std::mutex lock;
    std::condition_variable wake;
  };
  // Never destroyed: lines may still be released while the process exits.
  static State& Get() {
    static State* state = new State;
    return *state;
  }
};

// One accepted line; the tail's characters follow the header.
struct QRNLineNode {
  std::atomic<QRNLineNode*> next;
  QRNLineSlab* slab;  // null for a node made on its own, which is freed
  std::uint32_t mask : 31;
  // The tail is held one byte a character: every character is below 0x80.
  std::uint32_t narrow : 1;
  std::uint32_t length;  // characters of the tail

  wchar_t* Text() { return reinterpret_cast<wchar_t*>(this + 1); }
  const wchar_t* Text() const { return reinterpret_cast<const wchar_t*>(this + 1); }
  char* Bytes() { return reinterpret_cast<char*>(this + 1); }
  const char* Bytes() const { return reinterpret_cast<const char*>(this + 1); }
  std::size_t TextBytes() const { return narrow ? length : length * sizeof(wchar_t); }

  static std::size_t SizeFor(std::size_t bytes) {
    return (sizeof(QRNLineNode) + bytes + 15) & ~static_cast<std::size_t>(15);
  }
  // A node of its own, for `bytes` bytes of text.
  static QRNLineNode* Make(std::size_t bytes) {
    void* raw = ::operator new(SizeFor(bytes));
    QRNLineNode* node = new (raw) QRNLineNode;
    node->next.store(nullptr, std::memory_order_relaxed);
    node->slab = nullptr;
    node->mask = 0;
    node->narrow = 0;
    node->length = 0;
    return node;
  }
  static void Free(QRNLineNode* node) {
    node->~QRNLineNode();
    ::operator delete(node);
  }
  // Releases a node: frees one made on its own, or counts it off its slab.
  static void Release(QRNLineNode* node);
};

// Releases written nodes, counting a run of nodes from one slab off it in one
// step: a writer takes a thread's lines one slab after the other, and one
// atomic step per line on the slab's count is a good part of its work.
class QRNLineReleaser {
 public:
  QRNLineReleaser() = default;
  ~QRNLineReleaser() { Flush(); }
  QRNLineReleaser(const QRNLineReleaser&) = delete;
  QRNLineReleaser& operator=(const QRNLineReleaser&) = delete;

  // The node is not touched afterwards; its slab may be reused after Flush.
  inline void Release(QRNLineNode* node);
  inline void Flush();

 private:
  QRNLineSlab* m_slab = nullptr;
  std::int64_t m_count = 0;
};

class QRNLineProducer;

// A block of nodes cut one after the other by one thread. It counts the nodes
// not yet released, plus a large bias while its thread still cuts from it, so
// that whichever side brings the count to zero hands the slab back.
class QRNLineSlab {
 public:
  static const std::size_t kBytes = 256 * 1024;
  static const std::int64_t kBias = std::int64_t(1) << 40;
  static const std::size_t kPrefetchAhead = 512;

  static QRNLineSlab* Map(QRNLineProducer* owner) {
    // All pages in one call rather than one trap per page on first touch.
    void* raw = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    QRNLineSlab* slab = new (raw) QRNLineSlab(owner);
    return slab;
  }
  static void Unmap(QRNLineSlab* slab) {
    slab->~QRNLineSlab();
    munmap(slab, kBytes);
  }

  // Starts cutting from the slab again, for `owner` (by its thread). The
  // releasing side reads the owner only through nodes cut after this.
  void Restart(QRNLineProducer* owner) {
    m_owner = owner;
    m_used = Start();
    m_cut = 0;
    m_outstanding.store(kBias, std::memory_order_relaxed);
  }
  // A node of `size` bytes, or null when the slab is full.
  QRNLineNode* Cut(std::size_t size) {
    if (m_used + size > kBytes) return nullptr;
    char* at = reinterpret_cast<char*>(this) + m_used;
    QRNLineNode* node = new (at) QRNLineNode;
    m_used += size;
    ++m_cut;
    // The places of the next lines are cold: last read by a channel's worker
    // on another processor (or never touched). Ask for them for writing a
    // few lines ahead, so that they are ours by the time the line is
    // published (which waits for every store before it). A plain prefetch
    // would fetch them shared, and each first store would still wait for the
    // other processor to give them up. Two cache lines a line keep pace
    // with lines of a usual length.
    if (m_used + kPrefetchAhead + 128 <= kBytes) {
      PrefetchForWrite(at + size + kPrefetchAhead);
      PrefetchForWrite(at + size + kPrefetchAhead + 64);
    }
    node->next.store(nullptr, std::memory_order_relaxed);
    node->slab = this;
    node->narrow = 0;
    return node;
  }
  // The thread stops cutting: true when every node is released already.
  bool Retire() {
    return m_outstanding.fetch_sub(kBias - m_cut, std::memory_order_acq_rel) == kBias - m_cut;
  }
  // One node released: true when it was the last one of a retired slab.
  bool ReleaseOne() { return m_outstanding.fetch_sub(1, std::memory_order_acq_rel) == 1; }
  // `n` nodes released at once: true when they were the last of a retired
  // slab.
  bool ReleaseSome(std::int64_t n) {
    return m_outstanding.fetch_sub(n, std::memory_order_acq_rel) == n;
  }

  QRNLineProducer* Owner() const { return m_owner; }
  QRNLineSlab* m_nextSpare = nullptr;  // in the owner's list of spare slabs

 private:
  explicit QRNLineSlab(QRNLineProducer* owner) { Restart(owner); }
  static std::size_t Start() { return (sizeof(QRNLineSlab) + 63) & ~static_cast<std::size_t>(63); }

  QRNLineProducer* m_owner = nullptr;
  // The thread's side.
  std::size_t m_used = 0;
  std::int64_t m_cut = 0;
  // The releasing side.
  alignas(64) std::atomic<std::int64_t> m_outstanding{0};
};

// The slabs of one logging thread (of one logger). Only that thread cuts
// nodes; the channels hand emptied slabs back through a lock-free stack that
// the thread empties in one exchange. A producer outlives its thread: the
// next thread that registers takes it over.
class QRNLineProducer {
 public:
  // Emptied slabs a thread keeps for itself; more go to the shared pool.
  static const int kKeep = 2;
  // Slabs the shared pool keeps mapped while idle (64 MiB).
  static const int kPoolKeep = 256;

  QRNLineProducer() : m_pushing(false), m_inUse(true) {}
  ~QRNLineProducer() {
    // Called once no node of the producer is queued any more: all its slabs
    // are empty and go to the shared pool.
    if (m_current != nullptr) ToPool(m_current);
    ToPoolList(m_spare);
    ToPoolList(m_returned.exchange(nullptr));
  }
  QRNLineProducer(const QRNLineProducer&) = delete;
  QRNLineProducer& operator=(const QRNLineProducer&) = delete;

  // A node for `bytes` bytes of text (on the owning thread only).
  QRNLineNode* Take(std::size_t bytes) {
    const std::size_t size = QRNLineNode::SizeFor(bytes);
    if (size > QRNLineSlab::kBytes / 8) return QRNLineNode::Make(bytes);
    if (m_current != nullptr) {
      if (QRNLineNode* node = m_current->Cut(size)) return node;
      QRNLineSlab* full = m_current;
      m_current = nullptr;
      if (full->Retire())
        Keep(full);
      else
        QRNLiveSlabs::Retired();  // every line in it is queued already
    }
    m_current = NextSlab();
    return m_current->Cut(size);
  }

  // A slab whose nodes are all released comes back (from any thread). Beyond
  // what the thread keeps, it goes to the process-wide pool.
  void HandBack(QRNLineSlab* slab) {
    QRNLiveSlabs::End();
    if (m_returnedCount.fetch_add(1, std::memory_order_relaxed) >= kKeep) {
      m_returnedCount.fetch_sub(1, std::memory_order_relaxed);
      ToPool(slab);
      return;
    }
    Push(m_returned, slab);
  }

  // Unmaps what the shared pool holds beyond kPoolKeep (the logger's worker,
  // once it has been idle for a while, and the logger's destruction).
  static void TrimPool() {
    Pool& pool = SharedPool();
    QRNLineSlab* beyond = nullptr;
    {
      std::lock_guard<std::mutex> hold(pool.lock);
      QRNLineSlab* last = pool.top;
      for (int kept = 1; last != nullptr && kept < kPoolKeep; ++kept) last = last->m_nextSpare;
      if (last != nullptr) {
        beyond = last->m_nextSpare;
        last->m_nextSpare = nullptr;
      }
    }
    while (beyond != nullptr) {
      QRNLineSlab* next = beyond->m_nextSpare;
      QRNLineSlab::Unmap(beyond);
      beyond = next;
    }
  }

  // Set around every push, so that the logger's shutdown can wait until no
  // thread is half-way through one. The owner's fields and those the other
  // threads write are on separate cache lines.
  alignas(64) std::atomic<bool> m_pushing;
  // Held by a registered thread; guarded by the logger's registration lock.
  bool m_inUse;

 private:
  QRNLineSlab* NextSlab() {
    if (m_spare == nullptr) {
      m_spare = m_returned.exchange(nullptr, std::memory_order_acquire);
      m_returnedCount.store(0, std::memory_order_relaxed);
    }
    QRNLineSlab* slab = m_spare;
    if (slab != nullptr) {
      m_spare = slab->m_nextSpare;
    } else {
      // One lock per slab of lines; only then a new mapping.
      Pool& pool = SharedPool();
      std::lock_guard<std::mutex> hold(pool.lock);
      slab = pool.top;
      if (slab != nullptr) pool.top = slab->m_nextSpare;
    }
    if (slab == nullptr) return QRNLineSlab::Map(this);
    slab->Restart(this);
    return slab;
  }
  void Keep(QRNLineSlab* slab) {
    slab->m_nextSpare = m_spare;
    m_spare = slab;
  }
  // Slabs that no thread keeps, for any thread to take. Never destroyed:
  // threads may still release lines while the process exits.
  struct Pool {
    std::mutex lock;
    QRNLineSlab* top = nullptr;  // guarded by lock
  };
  static Pool& SharedPool() {
    static Pool* pool = new Pool;
    return *pool;
  }
  static void Push(std::atomic<QRNLineSlab*>& stack, QRNLineSlab* slab) {
    QRNLineSlab* top = stack.load(std::memory_order_relaxed);
    do {
      slab->m_nextSpare = top;
    } while (!stack.compare_exchange_weak(top, slab, std::memory_order_release,
                                          std::memory_order_relaxed));
  }
  static void ToPool(QRNLineSlab* slab) {
    Pool& pool = SharedPool();
    std::lock_guard<std::mutex> hold(pool.lock);
    slab->m_nextSpare = pool.top;
    pool.top = slab;
  }
  static void ToPoolList(QRNLineSlab* slab) {
    if (slab == nullptr) return;
    QRNLineSlab* last = slab;
    while (last->m_nextSpare != nullptr) last = last->m_nextSpare;
    Pool& pool = SharedPool();
    std::lock_guard<std::mutex> hold(pool.lock);
    last->m_nextSpare = pool.top;
    pool.top = slab;
  }

  QRNLineSlab* m_current = nullptr;
  QRNLineSlab* m_spare = nullptr;
  alignas(64) std::atomic<QRNLineSlab*> m_returned{nullptr};
  std::atomic<int> m_returnedCount{0};
};

inline void QRNLineNode::Release(QRNLineNode* node) {
  QRNLineSlab* slab = node->slab;
  if (slab == nullptr) {
    Free(node);
    return;
  }
  node->~QRNLineNode();
  if (slab->ReleaseOne()) slab->Owner()->HandBack(slab);
}

inline void QRNLineReleaser::Release(QRNLineNode* node) {
  QRNLineSlab* slab = node->slab;
  if (slab == nullptr) {
    QRNLineNode::Free(node);
    return;
  }
  node->~QRNLineNode();
  if (slab != m_slab) {
    Flush();
    m_slab = slab;
  }
  ++m_count;
}

inline void QRNLineReleaser::Flush() {
  if (m_count == 0) return;
  QRNLineSlab* slab = m_slab;
  const std::int64_t count = m_count;
  m_slab = nullptr;
  m_count = 0;
  if (slab->ReleaseSome(count)) slab->Owner()->HandBack(slab);
}
