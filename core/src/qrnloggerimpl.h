#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <map>
#include <string>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "qrnchannelbase.h"
#include "qrncore/qrnchannelid.h"
#include "qrncore/qrncriticalsection.h"
#include "qrncore/qrnexport.h"
#include "qrncore/qrnlogger.h"
#include "qrnlinequeue.h"
#include "qrnmessagepool.h"
#include "qrncore/qrnstring.h"

// The logger's registrations, channels and worker. Reached through QRNLogger.
class QRNCORE_API QRNLoggerImpl {
 public:
  // One thread's registration. The names are replaced only by the thread
  // itself; the flags, level and mask may be changed by any thread.
  struct QRNLogInfo {
    QRNLogInfo(unsigned int mask, const QRNString& prefix, QRNLogger::QRNLogLevel level)
        : m_channelMask(mask),
          m_prefix(prefix),
          m_producer(nullptr),
          m_level(level),
          m_bLoggingOn(true),
          m_bRegistered(true) {}

    std::atomic<std::uint32_t> m_channelMask;
    // What the registration puts between the time stamp and the level of each
    // line (" | machine | process | thread id | module | thread | "); read and
    // replaced only by the thread itself.
    QRNString m_prefix;
    // The prefix one byte a character, when all its characters are below
    // 0x80 (else empty).
    std::string m_narrowPrefix;
    // The thread's line storage.
    QRNLineProducer* m_producer;
    std::atomic<std::int32_t> m_level;
    std::atomic<bool> m_bLoggingOn;
    std::atomic<bool> m_bRegistered;
  };

  // One accepted line with what the channels need of its registration. The
  // logger's queue is a QRNLogQueue of these, but every line the logger
  // accepts takes its faster way in (QRNFastQueue): formatted by the calling
  // thread into its own storage and linked in without a lock or a copy.
  struct QRNQInfo {
    typedef QRNLineQueue QRNFastQueue;

    QRNQInfo(unsigned int mask, const QRNString& module, const QRNString& threadName,
             const QRNChannelId& id, QRNLogger::QRNLogLevel level, const QRNString& message);
    std::uint32_t m_channelMask;
    QRNString m_module;
    QRNString m_threadName;
    QRNChannelId m_id;
    QRNLogger::QRNLogLevel m_level;
    QRNString m_message;
  };

  // Reads QRNLoggerConfig.xml from the working folder when it exists.
  QRNLoggerImpl();
  // Writes every line accepted so far, then stops and frees everything.
  ~QRNLoggerImpl();
  QRNLoggerImpl(const QRNLoggerImpl&) = delete;
  QRNLoggerImpl& operator=(const QRNLoggerImpl&) = delete;

  int SetConfigurations(const QRNString& fileName, const QRNString& folder,
                        unsigned int maxFileSizeMB, unsigned int backupCount);
  int RegisterThread(unsigned int channelMask, const QRNString& module, const QRNString& threadName,
                     QRNLogger::QRNLogLevel level);
  int UnRegisterThread();
  int SetLogLevel(QRNLogger::QRNLogLevel level);
  int GetLogLevel(QRNLogger::QRNLogLevel& level);
  int StartLoggingForThread();
  int StopLoggingForThread();
  int StartLoggingForApplication();
  int StopLoggingForApplication();
  int Log(QRNLogger::QRNLogLevel level, const QRNString& message);
  // Expands and logs, without testing the level before the expansion.
  int Log(QRNLogger::QRNLogLevel level, const wchar_t* format, ...);

  // The test in front of every Log: 63, 64 (level out of range), 58 (not
  // registered), 57 (filtered out), 51 (a worker cannot be started).
  int IsLoggingPossible(QRNLogger::QRNLogLevel level);
  // Starts the logger's worker and the channels of mask that are not
  // running yet.
  int Initialize(unsigned int mask);
  // Writes everything queued and stops every worker; afterwards lines are
  // no longer accepted.
  int DeInitialize();
  int CreateChannels(unsigned int mask);

  static void* ProcessQueue(void* impl);

 private:
  friend struct QRNLoggerThreadExit;
  friend class QRNLogger;

  // Expands a format into the thread's reused text and queues it: 64 when
  // the expansion fails.
  int ExpandAndLog(QRNLogger::QRNLogLevel level, const wchar_t* format, va_list args);
  // Checks and queues one line whose message is `length` characters at `text`.
  int LogText(QRNLogger::QRNLogLevel level, const wchar_t* text, std::size_t length);
  // The same for a message held either wide or, when every character is
  // below 0x80, one byte a character (the other pointer null).
  int QueueLine(QRNLogger::QRNLogLevel level, const wchar_t* wide, const char* ascii,
                std::size_t length);
  // Moves the lines in the line queue to the channels' queues: true when it
  // took any. One taker at a time: with `wait` it waits for another to
  // finish, else it leaves the work to that one (false).
  bool DrainLines(bool wait);
  // A channel's worker asks before it sleeps (QRNChannelBase::Refill).
  static bool RefillChannels(void* impl);

  // A pool for a thread that registers (under the registration lock).
  QRNLineProducer* AdoptProducer();

  // The calling thread's registration (under the registration lock for the
  // first look-up, then from the thread's own cache), or null.
  QRNLogInfo* FindOwnRecord();
  int Check(QRNLogger::QRNLogLevel level, QRNLogInfo*& record);
  // A thread is ending: its registration is dropped, so that a thread that
  // later receives the same identifier is not taken for it.
  void ForgetThread(const QRNChannelId& id);

  std::atomic<QRNChannelBase*> m_pConsoleChannel;
  std::atomic<QRNChannelBase*> m_pFileChannel;
  std::map<QRNChannelId, QRNLogInfo*> m_registrations;
  QRNLogQueue<QRNQInfo> m_queue;
  // The one taker of m_queue at a time, and the batches it fills.
  std::mutex m_drainLock;
  QRNLineBatch m_toConsole;  // guarded by m_drainLock
  QRNLineBatch m_toFile;     // guarded by m_drainLock
  // Every pool ever handed out, guarded by the registration lock; a pool
  // whose thread has ended goes to the next thread that registers.
  std::vector<std::unique_ptr<QRNLineProducer>> m_producers;

  std::atomic<std::uint32_t> m_initialisedChannels;
  QRNCriticalSection m_registrationLock;

  // Serialises the lazy start of the workers and the shutdown.
  QRNCriticalSection m_initLock;
  bool m_bWorkerStarted;
  std::atomic<bool> m_bShutDown;
  std::uint64_t m_serial;
};
