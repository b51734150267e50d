/*
 * Base of every log channel. Lines arrive one by one as QRNQInfo copies through ProcessLog, or in
 * batches of ready tail nodes through AppendLines, and one worker running ProcessQueue writes
 * both. Batched nodes go straight to the derived WriteLine and back to their pool, while the
 * copies go through the derived Log. The worker loops through writing, refilling, flushing and
 * sleeping until a stop is requested and its queue is empty.
 */
#include "qrnchannelbase.h"

// Constructed once at static initialization, and its constructor reads the machine and process
// names that every channel then shares.
QRNChannelFormatter QRNChannelBase::m_channelFormatter;

template class QRNQueueMT<QRNChannelBase::QRNQInfo>;
template class QRNLogQueue<QRNChannelBase::QRNQInfo>;

QRNChannelBase::QRNQInfo::QRNQInfo(const QRNChannelId& id, const QRNString& module,
                                   const QRNString& threadName, QRNLogger::QRNLogLevel level,
                                   const QRNString& message)
    : m_id(id), m_module(module), m_threadName(threadName), m_level(level), m_message(message) {}

QRNChannelBase::QRNChannelBase() = default;

QRNChannelBase::~QRNChannelBase() = default;

namespace {

// A node of its own (freed when written) holding the line's tail.
QRNLineNode* MakeLine(const QRNChannelId& id, const QRNString& module, const QRNString& threadName,
                      QRNLogger::QRNLogLevel level, const QRNString& message) {
  const QRNString prefix = QRNChannelBase::m_channelFormatter.MakePrefix(id, module, threadName);
  const std::size_t length = QRNChannelFormatter::TailLength(prefix, level, message.size());
  // The tail has no terminator. For the prefix " | m | p | 7 | mod | t | " (25 characters), level
  // INFO and message "hi", TailLength gives 25+4+3+2+1 = 35, where the 1 is the closing '.'.
  QRNLineNode* node = QRNLineNode::Make(length * sizeof(wchar_t));
  QRNChannelFormatter::WriteTail(prefix, level, message.data(), message.size(), node->Text());
  node->length = static_cast<std::uint32_t>(length);
  return node;
}

}  // namespace

void QRNChannelBase::LogLine(const QRNChannelId& id, const QRNString& module,
                             const QRNString& threadName, QRNLogger::QRNLogLevel level,
                             const QRNString& message) {
  QRNLineNode* node = MakeLine(id, module, threadName, level, message);
  WriteLine(*node);
  QRNLineNode::Free(node);
}

void QRNChannelBase::ProcessLog(const QRNChannelId& id, const QRNString& module,
                                const QRNString& threadName, QRNLogger::QRNLogLevel level,
                                const QRNString& message) {
  m_queue.Add(QRNQInfo(id, module, threadName, level, message));
}

void QRNChannelBase::FlushPending() {}

int QRNChannelBase::StartWorker() {
  // Calling it again while the worker runs starts nothing and still reports success.
  if (m_queue.IsRunning()) return QRN_SUCCESS;
  return m_queue.CreateQProcessThread(&QRNChannelBase::ProcessQueue, this)
             ? QRN_SUCCESS
             : QRN_THREAD_START_FAILED;
}

int QRNChannelBase::StopWorker() {
  m_queue.StopQProcessThread();
  return QRN_SUCCESS;
}

bool QRNChannelBase::WriteQueued(std::vector<QRNLineBatch>& batches) {
  bool wrote = false;
  if (m_queue.Fast().Take(batches)) {
    wrote = true;
    const std::size_t kAhead = 4;
    QRNLineReleaser written;
    for (QRNLineBatch& batch : batches)
      for (std::size_t i = 0; i < batch.size(); ++i) {
        // The lines were written on other processors: fetch a few lines on
        // while this one is written.
        if (i + kAhead < batch.size()) {
          // Fetches the first 192 bytes of the node four places on, in steps of 64.
          const char* next = reinterpret_cast<const char*>(batch[i + kAhead]);
          __builtin_prefetch(next);
          __builtin_prefetch(next + 64);
          __builtin_prefetch(next + 128);
        }
        QRNLineNode* node = batch[i];
        WriteLine(*node);
        written.Release(node);
      }
    // Nodes go back to their pool only after the whole set is written, and then the batches
    // themselves are returned to the fast queue.
    written.Flush();
    m_queue.Fast().GiveBack(batches);
  }
  while (m_queue.Size() != 0) {
    wrote = true;
    // A copy, so the entry is popped only once Log has written it.
    const QRNQInfo line = m_queue.Front();
    Log(line.m_id, line.m_module, line.m_threadName, line.m_level, line.m_message);
    m_queue.Pop();
  }
  return wrote;
}

void* QRNChannelBase::ProcessQueue(void* channel) {
  QRNChannelBase* self = static_cast<QRNChannelBase*>(channel);
  std::vector<QRNLineBatch> batches;
  for (;;) {
    // Any write sends the worker straight round again, so it flushes and sleeps only when both
    // ways in were empty.
    if (self->WriteQueued(batches)) continue;
    // Anything refilled also sends the worker round again rather than to sleep.
    if (self->m_refill != nullptr && self->m_refill(self->m_refillContext)) continue;
    // Nothing more for now: out with what is gathered, then sleep. Once the
    // queue is found empty after a stop, the worker ends.
    self->FlushPending();
    if (self->m_queue.IsStopRequested()) {
      // One more pass after the stop catches lines added since the last pass; the worker ends only
      // when that pass finds nothing.
      if (self->WriteQueued(batches)) continue;
      break;
    }
    self->m_queue.WaitForQEvent();
  }
  return nullptr;
}
