#include "qrnloggerimpl.h"

#include <cstdarg>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "qrnconsolechannel.h"
#include "qrncore/qrnfile.h"
#include "qrnfilechannel.h"
#include "qrncore/qrnlogconfigdata.h"
#include "qrncore/qrnlogfileparser.h"
#include "qrnmessagepool.h"

namespace {

const unsigned int kFileChannelBit = 1;
const unsigned int kConsoleChannelBit = 2;
const unsigned int kChannelBits = kFileChannelBit | kConsoleChannelBit;
const wchar_t kConfigFileName[] = L"QRNLoggerConfig.xml";

// Loggers that are alive, by serial number, so that a thread that ends can
// drop its registrations without touching a logger that is gone. Never
// destroyed: threads may end while the process exits.
struct LiveLoggers {
  std::mutex lock;
  std::map<std::uint64_t, QRNLoggerImpl*> loggers;
};

LiveLoggers& Live() {
  static LiveLoggers* live = new LiveLoggers;
  return *live;
}

std::atomic<std::uint64_t> g_nextSerial{1};

// The calling thread's registration with the logger it used last, so that a
// line costs no look-up under the registration lock.
struct OwnRecordCache {
  std::uint64_t serial;
  QRNLoggerImpl::QRNLogInfo* record;
};
thread_local OwnRecordCache t_ownRecord = {0, nullptr};
thread_local bool t_threadEnding = false;

}  // namespace

// Runs when a registered thread ends.
struct QRNLoggerThreadExit {
  std::vector<std::uint64_t> serials;

  ~QRNLoggerThreadExit() {
    t_threadEnding = true;
    t_ownRecord = {0, nullptr};
    QRNChannelId self;
    LiveLoggers& live = Live();
    std::lock_guard<std::mutex> hold(live.lock);
    for (std::uint64_t serial : serials) {
      auto it = live.loggers.find(serial);
      if (it != live.loggers.end()) it->second->ForgetThread(self);
    }
  }
};

namespace {
thread_local QRNLoggerThreadExit t_threadExit;
}

QRNLoggerImpl::QRNLoggerImpl()
    : m_pConsoleChannel(nullptr),
      m_pFileChannel(nullptr),
      m_initialisedChannels(0),
      m_bWorkerStarted(false),
      m_bShutDown(false),
      m_serial(g_nextSerial.fetch_add(1)) {
  {
    LiveLoggers& live = Live();
    std::lock_guard<std::mutex> hold(live.lock);
    live.loggers[m_serial] = this;
  }
  if (QRNFile::IsExists(QRNString(kConfigFileName))) {
    QRNLogFileParser parser{QRNString(kConfigFileName)};
    parser.ParseLogConfigFile();
  }
}

QRNLoggerImpl::~QRNLoggerImpl() {
  {
    LiveLoggers& live = Live();
    std::lock_guard<std::mutex> hold(live.lock);
    live.loggers.erase(m_serial);
  }
  DeInitialize();
  delete m_pConsoleChannel.exchange(nullptr);
  delete m_pFileChannel.exchange(nullptr);
  {
    QRNCriticalSectionHolder hold(m_registrationLock);
    for (auto& entry : m_registrations) delete entry.second;
    m_registrations.clear();
  }
  if (t_ownRecord.serial == m_serial) t_ownRecord = {0, nullptr};
  QRNLogConfigData::DeleteLogConfigData();
}

int QRNLoggerImpl::SetConfigurations(const QRNString& fileName, const QRNString& folder,
                                     unsigned int maxFileSizeMB, unsigned int backupCount) {
  QRNCriticalSectionHolder hold(m_registrationLock);
  if (m_pConsoleChannel.load() != nullptr || m_pFileChannel.load() != nullptr) return QRN_INVALID;
  QRNLogConfigData* config = QRNLogConfigData::GetLogConfigData();
  config->m_logFileName = fileName;
  config->m_logFolder = folder;
  config->m_maxFileSize = static_cast<std::uint64_t>(maxFileSizeMB) << 20;
  config->m_backupCount = backupCount < 2 ? backupCount : 2;
  return QRN_SUCCESS;
}

int QRNLoggerImpl::CreateChannels(unsigned int mask) {
  if ((mask & kConsoleChannelBit) && m_pConsoleChannel.load() == nullptr)
    m_pConsoleChannel.store(new QRNConsoleChannel());
  if ((mask & kFileChannelBit) && m_pFileChannel.load() == nullptr)
    m_pFileChannel.store(new QRNFileChannel());
  return QRN_SUCCESS;
}

int QRNLoggerImpl::RegisterThread(unsigned int channelMask, const QRNString& module,
                                  const QRNString& threadName, QRNLogger::QRNLogLevel level) {
  QRNChannelId self;
  QRNLogInfo* record = nullptr;
  {
    QRNCriticalSectionHolder hold(m_registrationLock);
    auto it = m_registrations.find(self);
    if (it == m_registrations.end()) {
      record = new QRNLogInfo(channelMask, module, threadName, level);
      try {
        CreateChannels(channelMask);
        m_registrations[self] = record;
      } catch (...) {
        delete record;
        throw;
      }
    } else if (it->second->m_bRegistered.load()) {
      return QRN_INVALID;
    } else {
      record = it->second;
      CreateChannels(channelMask);
      record->m_channelMask.store(channelMask);
      record->m_module = std::make_shared<const QRNString>(module);
      record->m_threadName = std::make_shared<const QRNString>(threadName);
      record->m_level.store(level);
      record->m_bLoggingOn.store(true);
      record->m_bRegistered.store(true);
    }
  }
  t_ownRecord = {m_serial, record};
  if (!t_threadEnding) {
    std::vector<std::uint64_t>& serials = t_threadExit.serials;
    bool known = false;
    for (std::uint64_t serial : serials) known = known || serial == m_serial;
    if (!known) serials.push_back(m_serial);
  }
  return QRN_SUCCESS;
}

void QRNLoggerImpl::ForgetThread(const QRNChannelId& id) {
  QRNCriticalSectionHolder hold(m_registrationLock);
  auto it = m_registrations.find(id);
  if (it != m_registrations.end()) {
    delete it->second;
    m_registrations.erase(it);
  }
}

QRNLoggerImpl::QRNLogInfo* QRNLoggerImpl::FindOwnRecord() {
  if (t_ownRecord.serial == m_serial && t_ownRecord.record != nullptr) return t_ownRecord.record;
  QRNChannelId self;
  QRNLogInfo* record = nullptr;
  {
    QRNCriticalSectionHolder hold(m_registrationLock);
    auto it = m_registrations.find(self);
    if (it != m_registrations.end()) record = it->second;
  }
  if (record != nullptr && !t_threadEnding) t_ownRecord = {m_serial, record};
  return record;
}

int QRNLoggerImpl::UnRegisterThread() {
  QRNChannelId self;
  QRNCriticalSectionHolder hold(m_registrationLock);
  auto it = m_registrations.find(self);
  if (it == m_registrations.end()) return QRN_INVALID;
  it->second->m_bLoggingOn.store(false);
  it->second->m_bRegistered.store(false);
  return QRN_SUCCESS;
}

int QRNLoggerImpl::SetLogLevel(QRNLogger::QRNLogLevel level) {
  if (static_cast<std::uint32_t>(level) > 6) return QRN_INVALID;
  QRNChannelId self;
  QRNCriticalSectionHolder hold(m_registrationLock);
  auto it = m_registrations.find(self);
  if (it == m_registrations.end() || !it->second->m_bRegistered.load()) return QRN_INVALID;
  it->second->m_level.store(level);
  return QRN_SUCCESS;
}

int QRNLoggerImpl::GetLogLevel(QRNLogger::QRNLogLevel& level) {
  QRNChannelId self;
  QRNCriticalSectionHolder hold(m_registrationLock);
  auto it = m_registrations.find(self);
  if (it == m_registrations.end() || !it->second->m_bRegistered.load()) return QRN_INVALID;
  level = static_cast<QRNLogger::QRNLogLevel>(it->second->m_level.load());
  return QRN_SUCCESS;
}

int QRNLoggerImpl::StartLoggingForThread() {
  QRNChannelId self;
  QRNCriticalSectionHolder hold(m_registrationLock);
  auto it = m_registrations.find(self);
  if (it == m_registrations.end() || !it->second->m_bRegistered.load() ||
      it->second->m_bLoggingOn.load())
    return QRN_INVALID;
  it->second->m_bLoggingOn.store(true);
  return QRN_SUCCESS;
}

int QRNLoggerImpl::StopLoggingForThread() {
  QRNChannelId self;
  QRNCriticalSectionHolder hold(m_registrationLock);
  auto it = m_registrations.find(self);
  if (it == m_registrations.end() || !it->second->m_bRegistered.load() ||
      !it->second->m_bLoggingOn.load())
    return QRN_INVALID;
  it->second->m_bLoggingOn.store(false);
  return QRN_SUCCESS;
}

int QRNLoggerImpl::StartLoggingForApplication() {
  QRNCriticalSectionHolder hold(m_registrationLock);
  for (auto& entry : m_registrations)
    if (entry.second->m_bRegistered.load()) entry.second->m_bLoggingOn.store(true);
  return QRN_SUCCESS;
}

int QRNLoggerImpl::StopLoggingForApplication() {
  QRNCriticalSectionHolder hold(m_registrationLock);
  for (auto& entry : m_registrations)
    if (entry.second->m_bRegistered.load()) entry.second->m_bLoggingOn.store(false);
  return QRN_SUCCESS;
}

int QRNLoggerImpl::Check(QRNLogger::QRNLogLevel level, QRNLogInfo*& record) {
  record = nullptr;
  if (static_cast<std::uint32_t>(level) > 6) return QRN_INVALID;
  QRNLogInfo* own = FindOwnRecord();
  if (own == nullptr) return QRN_NOT_REGISTERED;
  if (own->m_level.load(std::memory_order_relaxed) < static_cast<std::int32_t>(level) ||
      !own->m_bLoggingOn.load(std::memory_order_relaxed) ||
      !own->m_bRegistered.load(std::memory_order_relaxed))
    return QRN_FILTERED;
  const std::uint32_t mask = own->m_channelMask.load(std::memory_order_relaxed) & kChannelBits;
  if ((m_initialisedChannels.load(std::memory_order_acquire) & mask) != mask) {
    int result = Initialize(mask);
    if (result != QRN_SUCCESS) return result;
  }
  record = own;
  return QRN_SUCCESS;
}

int QRNLoggerImpl::IsLoggingPossible(QRNLogger::QRNLogLevel level) {
  QRNLogInfo* record;
  return Check(level, record);
}

int QRNLoggerImpl::Initialize(unsigned int mask) {
  QRNCriticalSectionHolder hold(m_initLock);
  if (m_bShutDown.load()) return QRN_FILTERED;
  if (!m_bWorkerStarted) {
    if (!m_queue.CreateQProcessThread(&QRNLoggerImpl::ProcessQueue, this))
      return QRN_THREAD_START_FAILED;
    m_bWorkerStarted = true;
  }
  const std::uint32_t started = m_initialisedChannels.load();
  if ((mask & kConsoleChannelBit) && !(started & kConsoleChannelBit)) {
    QRNChannelBase* console = m_pConsoleChannel.load();
    if (console != nullptr) {
      int result = console->Initialize();
      if (result != QRN_SUCCESS) return result;
      m_initialisedChannels.fetch_or(kConsoleChannelBit);
    }
  }
  if ((mask & kFileChannelBit) && !(started & kFileChannelBit)) {
    QRNChannelBase* file = m_pFileChannel.load();
    if (file != nullptr) {
      int result = file->Initialize();
      if (result != QRN_SUCCESS) return result;
      m_initialisedChannels.fetch_or(kFileChannelBit);
    }
  }
  return QRN_SUCCESS;
}

int QRNLoggerImpl::Log(QRNLogger::QRNLogLevel level, const QRNString& message) {
  QRNLogInfo* record;
  int result = Check(level, record);
  if (result != QRN_SUCCESS) return result;
  if ((record->m_channelMask.load(std::memory_order_relaxed) & kChannelBits) == 0)
    return QRN_SUCCESS;
  return LogOwned(level, QRNString(message));
}

int QRNLoggerImpl::LogOwned(QRNLogger::QRNLogLevel level, QRNString&& message) {
  QRNLogInfo* record;
  int result = Check(level, record);
  if (result != QRN_SUCCESS) return result;
  const std::uint32_t mask = record->m_channelMask.load(std::memory_order_relaxed) & kChannelBits;
  // A thread whose mask selects no channel is accepted, but nothing of it
  // is kept.
  if (mask == 0) return QRN_SUCCESS;
  // A queued line keeps only what it needs, or a backlog of short lines
  // could hold kilobytes each; storage small enough to be reused for later
  // lines is kept as it is.
  if (message.capacity() > kQRNPooledMessageCapacity &&
      message.capacity() > 2 * message.size() + 64)
    message.shrink_to_fit();
  // Refused once the logger has shut down: nobody would write it.
  if (!m_queue.Add(QRNQInfo(mask, record->m_module, record->m_threadName, QRNChannelId(), level,
                            std::move(message))))
    return QRN_FILTERED;
  return QRN_SUCCESS;
}

int QRNLoggerImpl::Log(QRNLogger::QRNLogLevel level, const wchar_t* format, ...) {
  if (format == nullptr) return QRN_INVALID;
  QRNString text;
  va_list args;
  va_start(args, format);
  try {
    qrnTakeMessageStorage(text);
    text.FormatV(format, args);
  } catch (...) {
    va_end(args);
    return QRN_INVALID;
  }
  va_end(args);
  return LogOwned(level, std::move(text));
}

int QRNLoggerImpl::DeInitialize() {
  QRNCriticalSectionHolder hold(m_initLock);
  m_bShutDown.store(true);
  // Closes the queue and lets the worker hand over everything it holds.
  m_queue.StopQProcessThread();
  if (!m_bWorkerStarted) return QRN_SUCCESS;
  const std::uint32_t started = m_initialisedChannels.load();
  if (started & kConsoleChannelBit) m_pConsoleChannel.load()->DeInitialize();
  if (started & kFileChannelBit) m_pFileChannel.load()->DeInitialize();
  return QRN_SUCCESS;
}

void* QRNLoggerImpl::ProcessQueue(void* impl) {
  QRNLoggerImpl* self = static_cast<QRNLoggerImpl*>(impl);
  std::deque<QRNQInfo> batch;
  std::deque<QRNChannelBase::QRNQInfo> toConsole;
  std::deque<QRNChannelBase::QRNQInfo> toFile;

  auto handOver = [&]() {
    const std::uint32_t started = self->m_initialisedChannels.load(std::memory_order_acquire);
    for (QRNQInfo& item : batch) {
      const std::uint32_t mask = item.m_channelMask & started;
      const bool console = (mask & kConsoleChannelBit) != 0;
      const bool file = (mask & kFileChannelBit) != 0;
      if (console && file) {
        toConsole.emplace_back(item.m_id, item.m_module, item.m_threadName, item.m_level,
                               static_cast<const QRNString&>(item.m_message));
      } else if (console) {
        toConsole.emplace_back(item.m_id, item.m_module, item.m_threadName, item.m_level,
                               std::move(item.m_message));
      }
      if (file)
        toFile.emplace_back(item.m_id, std::move(item.m_module), std::move(item.m_threadName),
                            item.m_level, std::move(item.m_message));
    }
    batch.clear();
    if (!toConsole.empty()) self->m_pConsoleChannel.load()->ProcessLogBatch(toConsole);
    if (!toFile.empty()) self->m_pFileChannel.load()->ProcessLogBatch(toFile);
  };

  for (;;) {
    self->m_queue.WaitForQEvent();
    self->m_queue.GatherBriefly();
    while (self->m_queue.TakeAll(batch)) handOver();
    if (self->m_queue.IsStopRequested()) {
      while (self->m_queue.TakeAll(batch)) handOver();
      return nullptr;
    }
  }
}
