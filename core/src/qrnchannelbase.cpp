#include "qrnchannelbase.h"

#include <mutex>
#include <utility>
#include <vector>

#include "qrnmessagepool.h"

namespace {

// Bounded: at most this many spare messages wait in the pool.
const std::size_t kPoolLimit = 1024;
// A thread that logs takes this many at a time, so that the pool's lock is
// taken once for many lines.
const std::size_t kTakeAtOnce = 64;

struct MessagePool {
  std::mutex lock;
  std::vector<QRNString> spare;
};

// Never destroyed: workers and logging threads may still use it while the
// process exits.
MessagePool& Pool() {
  static MessagePool* pool = new MessagePool;
  return *pool;
}

thread_local std::vector<QRNString> t_spareMessages;

}  // namespace

void qrnTakeMessageStorage(QRNString& text) {
  std::vector<QRNString>& local = t_spareMessages;
  if (local.empty()) {
    MessagePool& pool = Pool();
    std::lock_guard<std::mutex> hold(pool.lock);
    const std::size_t n = pool.spare.size() < kTakeAtOnce ? pool.spare.size() : kTakeAtOnce;
    if (n == 0) return;
    if (local.capacity() < kTakeAtOnce) local.reserve(kTakeAtOnce);
    for (std::size_t i = pool.spare.size() - n; i < pool.spare.size(); ++i)
      local.push_back(std::move(pool.spare[i]));
    pool.spare.resize(pool.spare.size() - n);
  }
  text.swap(local.back());
  local.pop_back();
  text.clear();
}

void qrnRecycleMessages(std::deque<QRNChannelBase::QRNQInfo>& items) {
  MessagePool& pool = Pool();
  std::lock_guard<std::mutex> hold(pool.lock);
  if (pool.spare.capacity() < kPoolLimit) pool.spare.reserve(kPoolLimit);
  for (QRNChannelBase::QRNQInfo& item : items) {
    if (pool.spare.size() >= kPoolLimit) return;
    const std::size_t capacity = item.m_message.capacity();
    if (capacity >= 16 && capacity <= kQRNPooledMessageCapacity) {
      pool.spare.emplace_back();
      pool.spare.back().swap(item.m_message);
    }
  }
}

QRNChannelFormatter QRNChannelBase::m_channelFormatter;

QRNChannelBase::QRNChannelBase() = default;

QRNChannelBase::~QRNChannelBase() = default;

void QRNChannelBase::ProcessLog(const QRNChannelId& id, const QRNString& module,
                                const QRNString& threadName, QRNLogger::QRNLogLevel level,
                                const QRNString& message) {
  m_queue.Add(QRNQInfo(id, module, threadName, level, message));
}

void QRNChannelBase::ProcessLogBatch(std::deque<QRNQInfo>& items) {
  m_queue.AddAll(items);
  items.clear();
}

void QRNChannelBase::FlushPending() {}

int QRNChannelBase::StartWorker() {
  if (m_queue.IsWorkerRunning()) return QRN_SUCCESS;
  return m_queue.CreateQProcessThread(&QRNChannelBase::ProcessQueue, this)
             ? QRN_SUCCESS
             : QRN_THREAD_START_FAILED;
}

int QRNChannelBase::StopWorker() {
  m_queue.StopQProcessThread();
  return QRN_SUCCESS;
}

void* QRNChannelBase::ProcessQueue(void* channel) {
  QRNChannelBase* self = static_cast<QRNChannelBase*>(channel);
  std::deque<QRNQInfo> batch;
  auto drain = [&] {
    while (self->m_queue.TakeAll(batch)) {
      for (const QRNQInfo& item : batch)
        self->Log(item.m_id, *item.m_module, *item.m_threadName, item.m_level, item.m_message);
      qrnRecycleMessages(batch);
      batch.clear();
    }
    self->FlushPending();
  };
  for (;;) {
    self->m_queue.WaitForQEvent();
    self->m_queue.GatherBriefly();
    drain();
    if (self->m_queue.IsStopRequested()) {
      // The queue was closed before the stop was requested, so one more
      // pass takes whatever arrived since the last one.
      drain();
      return nullptr;
    }
  }
}
