#pragma once

#include <deque>
#include <memory>

#include "qrnchannelformatter.h"
#include "qrncore/qrnchannelid.h"
#include "qrncore/qrnexport.h"
#include "qrncore/qrnlogger.h"
#include "qrnlogqueue.h"
#include "qrncore/qrnstring.h"

// One destination of log lines, with its own queue and worker thread. The
// logger's worker only appends to the queue; the channel's worker formats and
// writes, in the order the lines were queued.
class QRNCORE_API QRNChannelBase {
 public:
  // Names of a registration, shared by every line of the thread instead
  // of being copied into each.
  typedef std::shared_ptr<const QRNString> SharedName;

  // One line waiting in a channel's queue.
  struct QRNQInfo {
    QRNQInfo(const QRNChannelId& id, const QRNString& module, const QRNString& threadName,
             QRNLogger::QRNLogLevel level, const QRNString& message)
        : m_id(id),
          m_module(std::make_shared<const QRNString>(module)),
          m_threadName(std::make_shared<const QRNString>(threadName)),
          m_level(level),
          m_message(message) {}
    QRNQInfo(const QRNChannelId& id, SharedName module, SharedName threadName,
             QRNLogger::QRNLogLevel level, QRNString&& message)
        : m_id(id),
          m_module(std::move(module)),
          m_threadName(std::move(threadName)),
          m_level(level),
          m_message(std::move(message)) {}
    QRNQInfo(const QRNChannelId& id, const SharedName& module, const SharedName& threadName,
             QRNLogger::QRNLogLevel level, const QRNString& message)
        : m_id(id),
          m_module(module),
          m_threadName(threadName),
          m_level(level),
          m_message(message) {}

    QRNChannelId m_id;
    SharedName m_module;
    SharedName m_threadName;
    QRNLogger::QRNLogLevel m_level;
    QRNString m_message;
  };

  QRNChannelBase();
  // Does not stop the worker: the owner calls DeInitialize first.
  virtual ~QRNChannelBase();
  QRNChannelBase(const QRNChannelBase&) = delete;
  QRNChannelBase& operator=(const QRNChannelBase&) = delete;

  // Writes one line; runs on the channel's worker only.
  virtual void Log(const QRNChannelId& id, const QRNString& module, const QRNString& threadName,
                   QRNLogger::QRNLogLevel level, const QRNString& message) = 0;
  // Starts the worker: 63, or 51 when the thread cannot be created.
  virtual int Initialize() = 0;
  // Writes everything queued, then ends the worker: 63.
  virtual int DeInitialize() = 0;

  // Queues one line for the worker.
  void ProcessLog(const QRNChannelId& id, const QRNString& module, const QRNString& threadName,
                  QRNLogger::QRNLogLevel level, const QRNString& message);
  // Queues several lines under one lock; items is left empty.
  void ProcessLogBatch(std::deque<QRNQInfo>& items);

  // The body of every channel's worker; returns null.
  static void* ProcessQueue(void* channel);

  // The one formatter that every channel uses.
  static QRNChannelFormatter m_channelFormatter;

 protected:
  // Called by the worker each time it has emptied its queue, so that a
  // channel that gathers output writes it out before the worker sleeps.
  virtual void FlushPending();

  // Starts the worker (Initialize's last step).
  int StartWorker();
  // Stops the worker after it has written everything queued.
  int StopWorker();

  QRNLogQueue<QRNQInfo> m_queue;
};
