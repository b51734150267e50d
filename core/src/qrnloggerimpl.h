#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "qrnchannelbase.h"
#include "qrncore/qrnchannelid.h"
#include "qrncore/qrncriticalsection.h"
#include "qrncore/qrnexport.h"
#include "qrncore/qrnlogger.h"
#include "qrnlogqueue.h"
#include "qrncore/qrnstring.h"

// The logger's registrations, channels and worker. Reached through QRNLogger.
class QRNCORE_API QRNLoggerImpl {
 public:
  // One thread's registration. The names are replaced only by the thread
  // itself; the flags, level and mask may be changed by any thread.
  struct QRNLogInfo {
    QRNLogInfo(unsigned int mask, const QRNString& module, const QRNString& threadName,
               QRNLogger::QRNLogLevel level)
        : m_channelMask(mask),
          m_module(std::make_shared<const QRNString>(module)),
          m_threadName(std::make_shared<const QRNString>(threadName)),
          m_level(level),
          m_bLoggingOn(true),
          m_bRegistered(true) {}

    std::atomic<std::uint32_t> m_channelMask;
    QRNChannelBase::SharedName m_module;
    QRNChannelBase::SharedName m_threadName;
    std::atomic<std::int32_t> m_level;
    std::atomic<bool> m_bLoggingOn;
    std::atomic<bool> m_bRegistered;
  };

  // One accepted line in the logger's queue.
  struct QRNQInfo {
    QRNQInfo(std::uint32_t mask, const QRNChannelBase::SharedName& module,
             const QRNChannelBase::SharedName& threadName, const QRNChannelId& id,
             QRNLogger::QRNLogLevel level, QRNString&& message)
        : m_channelMask(mask),
          m_module(module),
          m_threadName(threadName),
          m_id(id),
          m_level(level),
          m_message(std::move(message)) {}

    std::uint32_t m_channelMask;
    QRNChannelBase::SharedName m_module;
    QRNChannelBase::SharedName m_threadName;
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

  // Log with a message the logger may take over.
  int LogOwned(QRNLogger::QRNLogLevel level, QRNString&& message);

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
  std::atomic<std::uint32_t> m_initialisedChannels;
  QRNCriticalSection m_registrationLock;

  // Serialises the lazy start of the workers and the shutdown.
  QRNCriticalSection m_initLock;
  bool m_bWorkerStarted;
  std::atomic<bool> m_bShutDown;
  std::uint64_t m_serial;
};
