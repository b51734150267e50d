#pragma once

#include <cstddef>
#include <vector>

#include "qrnchannelformatter.h"
#include "qrncore/qrnchannelid.h"
#include "qrncore/qrnexport.h"
#include "qrncore/qrnlogger.h"
#include "qrncore/qrnlogqueue.h"
#include "qrncore/qrnstring.h"
#include "qrnlinequeue.h"

// One destination of log lines, with its own queue and worker thread. The
// logger's worker only appends to the queue; the channel's worker stamps,
// formats and writes, in the order the lines were queued.
//
// What travels through the queue is each line's tail: everything after the
// time stamp (" | machine | process | thread id | module | thread | LEVEL |
// message."), in the node the logging thread wrote it into. The time stamp is
// put in front when the worker writes the line.
class QRNCORE_API QRNChannelBase {
 public:
  // One line for a channel, as the logger's worker hands it over.
  struct QRNQInfo {
    // The logger's own path into the channel's queue: lines already
    // formatted but for the time stamp, in batches (see QRNLogQueue).
    typedef QRNTailQueue QRNFastQueue;

    QRNQInfo(const QRNChannelId& id, const QRNString& module, const QRNString& threadName,
             QRNLogger::QRNLogLevel level, const QRNString& message);
    QRNChannelId m_id;
    QRNString m_module;
    QRNString m_threadName;
    QRNLogger::QRNLogLevel m_level;
    QRNString m_message;
  };

  QRNChannelBase();
  // Does not stop the worker: the owner calls DeInitialize first.
  virtual ~QRNChannelBase();
  QRNChannelBase(const QRNChannelBase&) = delete;
  QRNChannelBase& operator=(const QRNChannelBase&) = delete;

  // Writes one line whole (time stamp included); runs on the channel's
  // worker only.
  virtual void Log(const QRNChannelId& id, const QRNString& module, const QRNString& threadName,
                   QRNLogger::QRNLogLevel level, const QRNString& message) = 0;
  // Starts the worker: 63, or 51 when the thread cannot be created.
  virtual int Initialize() = 0;
  // Writes everything queued, then ends the worker: 63.
  virtual int DeInitialize() = 0;

  // Queues one line for the worker.
  void ProcessLog(const QRNChannelId& id, const QRNString& module, const QRNString& threadName,
                  QRNLogger::QRNLogLevel level, const QRNString& message);
  // Queues several lines in one step; the channel gives every node back to
  // its pool once written. `lines` is left empty.
  void AppendLines(QRNLineBatch& lines) { m_queue.Fast().Add(lines); }

  // The body of every channel's worker; returns null.
  static void* ProcessQueue(void* channel);
  // What the worker asks, when its queue is empty, before it sleeps: hand
  // over the lines that wait for the channels (true when any were taken).
  // The logger's worker does that every little while; a channel's worker that
  // keeps up with the callers takes its next lines itself rather than sleep
  // until then. Set before the worker starts.
  typedef bool (*Refill)(void* context);
  void SetRefill(Refill refill, void* context) {
    m_refill = refill;
    m_refillContext = context;
  }

  // The one formatter that every channel uses.
  static QRNChannelFormatter m_channelFormatter;

 protected:
  // Log's work for every channel: formats the line's tail and writes it.
  void LogLine(const QRNChannelId& id, const QRNString& module, const QRNString& threadName,
               QRNLogger::QRNLogLevel level, const QRNString& message);
  // Writes what is queued, both ways in: true when there was anything.
  // Worker only.
  bool WriteQueued(std::vector<QRNLineBatch>& batches);
  // Writes one line: the time stamp, then the node's tail. Worker only.
  virtual void WriteLine(const QRNLineNode& line) = 0;
  // Called by the worker each time it has emptied its queue, so that a
  // channel that gathers output writes it out before the worker sleeps.
  virtual void FlushPending();

  // Starts the worker (Initialize's last step).
  int StartWorker();
  // Stops the worker after it has written everything queued.
  int StopWorker();

  // Lines queued one by one (ProcessLog) and, inside it, the batches of
  // the logger's worker (AppendLines); one worker writes both.
  QRNLogQueue<QRNQInfo> m_queue;

 private:
  Refill m_refill = nullptr;
  void* m_refillContext = nullptr;
};
