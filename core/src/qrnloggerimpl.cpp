#include "qrnloggerimpl.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <cwchar>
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
// line costs no look-up under the registration lock. Read on every line: in
// the static block of thread storage (the library is linked, not opened on
// the fly), so that reaching it is no call.
struct OwnRecordCache {
  std::uint64_t serial;
  QRNLoggerImpl::QRNLogInfo* record;
};
thread_local OwnRecordCache t_ownRecord __attribute__((tls_model("initial-exec"))) = {0, nullptr};

bool IsAscii(const wchar_t* text, std::size_t length) {
  // Eight at a time into separate bits of work, so that the processor does
  // not wait on one running result per character.
  std::uint32_t a = 0, b = 0;
  std::size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    a |= static_cast<std::uint32_t>(text[i]) | static_cast<std::uint32_t>(text[i + 1]) |
         static_cast<std::uint32_t>(text[i + 2]) | static_cast<std::uint32_t>(text[i + 3]);
    b |= static_cast<std::uint32_t>(text[i + 4]) | static_cast<std::uint32_t>(text[i + 5]) |
         static_cast<std::uint32_t>(text[i + 6]) | static_cast<std::uint32_t>(text[i + 7]);
  }
  for (; i < length; ++i) a |= static_cast<std::uint32_t>(text[i]);
  return (a | b) < 0x80;
}

std::string NarrowPrefix(const QRNString& prefix) {
  if (!IsAscii(prefix.data(), prefix.size())) return std::string();
  return std::string(prefix.begin(), prefix.end());
}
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

template class QRNQueueMT<QRNLoggerImpl::QRNQInfo>;
template class QRNLogQueue<QRNLoggerImpl::QRNQInfo>;

QRNLoggerImpl::QRNQInfo::QRNQInfo(unsigned int mask, const QRNString& module,
                                  const QRNString& threadName, const QRNChannelId& id,
                                  QRNLogger::QRNLogLevel level, const QRNString& message)
    : m_channelMask(mask),
      m_module(module),
      m_threadName(threadName),
      m_id(id),
      m_level(level),
      m_message(message) {}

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
    m_producers.clear();
    QRNLineProducer::TrimPool();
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
  if ((mask & kConsoleChannelBit) && m_pConsoleChannel.load() == nullptr) {
    QRNChannelBase* console = new QRNConsoleChannel();
    console->SetRefill(&QRNLoggerImpl::RefillChannels, this);
    m_pConsoleChannel.store(console);
  }
  if ((mask & kFileChannelBit) && m_pFileChannel.load() == nullptr) {
    QRNChannelBase* file = new QRNFileChannel();
    file->SetRefill(&QRNLoggerImpl::RefillChannels, this);
    m_pFileChannel.store(file);
  }
  return QRN_SUCCESS;
}

QRNLineProducer* QRNLoggerImpl::AdoptProducer() {
  for (auto& producer : m_producers)
    if (!producer->m_inUse) {
      producer->m_inUse = true;
      return producer.get();
    }
  m_producers.emplace_back(new QRNLineProducer());
  return m_producers.back().get();
}

int QRNLoggerImpl::RegisterThread(unsigned int channelMask, const QRNString& module,
                                  const QRNString& threadName, QRNLogger::QRNLogLevel level) {
  QRNChannelId self;
  QRNLogInfo* record = nullptr;
  {
    QRNCriticalSectionHolder hold(m_registrationLock);
    auto it = m_registrations.find(self);
    if (it != m_registrations.end() && it->second->m_bRegistered.load()) return QRN_INVALID;
    QRNString prefix = QRNChannelBase::m_channelFormatter.MakePrefix(self, module, threadName);
    if (it == m_registrations.end()) {
      std::unique_ptr<QRNLogInfo> fresh(new QRNLogInfo(channelMask, prefix, level));
      fresh->m_narrowPrefix = NarrowPrefix(prefix);
      CreateChannels(channelMask);
      fresh->m_producer = AdoptProducer();
      record = fresh.get();
      try {
        m_registrations[self] = record;
      } catch (...) {
        fresh->m_producer->m_inUse = false;
        throw;
      }
      fresh.release();
    } else {
      record = it->second;
      CreateChannels(channelMask);
      record->m_channelMask.store(channelMask);
      record->m_narrowPrefix = NarrowPrefix(prefix);
      record->m_prefix.swap(prefix);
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
    QRNLogInfo* record = it->second;
    m_registrations.erase(it);
    // The pool goes to the next thread that registers; its queued lines are
    // still written and come back to it.
    if (record->m_producer != nullptr) record->m_producer->m_inUse = false;
    delete record;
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
  return LogText(level, message.data(), message.size());
}

int QRNLoggerImpl::LogText(QRNLogger::QRNLogLevel level, const wchar_t* text, std::size_t length) {
  return QueueLine(level, text, nullptr, length);
}

int QRNLoggerImpl::QueueLine(QRNLogger::QRNLogLevel level, const wchar_t* wide, const char* ascii,
                             std::size_t length) {
  QRNLogInfo* record;
  int result = Check(level, record);
  if (result != QRN_SUCCESS) return result;
  const std::uint32_t mask = record->m_channelMask.load(std::memory_order_relaxed) & kChannelBits;
  // A thread whose mask selects no channel is accepted, but nothing of it
  // is kept.
  if (mask == 0) return QRN_SUCCESS;
  QRNLineProducer& producer = *record->m_producer;
  // The line's tail is made here, on the calling thread: the channel's worker
  // then only puts the time stamp in front of it.
  // Most lines are ASCII and travel one byte a character, a quarter of
  // what would otherwise cross to the channel's worker.
  const std::size_t tail = QRNChannelFormatter::TailLength(record->m_prefix, level, length);
  const bool narrow =
      !record->m_narrowPrefix.empty() && (ascii != nullptr || IsAscii(wide, length));
  QRNLineNode* node = producer.Take(narrow ? tail : tail * sizeof(wchar_t));
  if (narrow && ascii != nullptr)
    QRNChannelFormatter::WriteNarrowTail(record->m_narrowPrefix, level, ascii, length,
                                         node->Bytes());
  else if (narrow)
    QRNChannelFormatter::WriteNarrowTail(record->m_narrowPrefix, level, wide, length,
                                         node->Bytes());
  else if (ascii != nullptr)
    QRNChannelFormatter::WriteTail(record->m_prefix, level, ascii, length, node->Text());
  else
    QRNChannelFormatter::WriteTail(record->m_prefix, level, wide, length, node->Text());
  node->mask = mask;
  node->narrow = narrow ? 1 : 0;
  node->length = static_cast<std::uint32_t>(tail);
  // Refused once the logger has shut down: nobody would write it.
  if (!m_queue.Fast().Push(producer, node)) {
    QRNLineNode::Release(node);
    return QRN_FILTERED;
  }
  return QRN_SUCCESS;
}

namespace {

// FormatV keeps a text of up to this many characters whole.
const std::size_t kWhole = 1023;

// A message of up to kWhole characters, written without a call into the
// string class per piece.
struct ExpandedText {
  wchar_t text[kWhole];
  std::size_t length;

  bool Append(const wchar_t* s, std::size_t n) {
    if (n > kWhole - length) return false;
    std::wmemcpy(text + length, s, n);
    length += n;
    return true;
  }
  bool Fill(wchar_t c, std::size_t n) {
    if (n > kWhole - length) return false;
    std::wmemset(text + length, c, n);
    length += n;
    return true;
  }
  // The format's characters from p up to its next '%' or its end, where p
  // is left.
  bool AppendLiteral(const wchar_t*& p) {
    const wchar_t* literal = p;
    while (*p != L'\0' && *p != L'%') ++p;
    return p == literal || Append(literal, static_cast<std::size_t>(p - literal));
  }
};

#ifdef __SSE2__
// Copies whole blocks of sixteen characters of a format's literal text that
// hold no '%', no end and nothing beyond ASCII, one byte a character, while
// `room` allows; returns how many it copied (the rest is left to the caller).
// A block is read only where it lies within the page of its first character,
// so reading past the text's end never leaves memory that is there; the
// address checker would still count that as reading outside the text, so it
// does not look at these reads.
__attribute__((no_sanitize_address)) std::size_t CopyAsciiBlocks(const wchar_t* p, char* out,
                                                                 std::size_t room) {
  static_assert(sizeof(wchar_t) == 4, "wide characters of 4 bytes");
  const __m128i percent = _mm_set1_epi32(L'%');
  const __m128i zero = _mm_setzero_si128();
  const __m128i top = _mm_set1_epi32(0x7F);
  std::size_t done = 0;
  while (room - done >= 16 && (reinterpret_cast<std::uintptr_t>(p + done) & 4095u) <= 4096u - 64u) {
    const __m128i* m = reinterpret_cast<const __m128i*>(p + done);
    const __m128i a = _mm_loadu_si128(m);
    const __m128i b = _mm_loadu_si128(m + 1);
    const __m128i c = _mm_loadu_si128(m + 2);
    const __m128i d = _mm_loadu_si128(m + 3);
    // A character is special when it is '%', the end, above 0x7F or (as a
    // signed number) below 0.
    auto special = [&](__m128i v) {
      return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi32(v, percent), _mm_cmpeq_epi32(v, zero)),
                          _mm_or_si128(_mm_cmpgt_epi32(v, top), _mm_cmplt_epi32(v, zero)));
    };
    const __m128i any =
        _mm_or_si128(_mm_or_si128(special(a), special(b)), _mm_or_si128(special(c), special(d)));
    if (_mm_movemask_epi8(any) != 0) break;
    const __m128i ab = _mm_packs_epi32(a, b);
    const __m128i cd = _mm_packs_epi32(c, d);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done), _mm_packus_epi16(ab, cd));
    done += 16;
  }
  return done;
}
#endif

// The same for a message whose characters are all below 0x80, one byte a
// character: most lines are, and so they reach the line's storage without a
// wide copy in between and without a second look at every character.
struct ExpandedAscii {
  char text[kWhole];
  std::size_t length;
  bool beyondAscii;  // why the last expansion stopped, if it did

  bool Append(const wchar_t* s, std::size_t n) {
    if (n > kWhole - length) return false;
    char* out = text + length;
    std::uint32_t all = 0;
    for (std::size_t i = 0; i < n; ++i) {
      all |= static_cast<std::uint32_t>(s[i]);
      out[i] = static_cast<char>(s[i]);
    }
    if (all >= 0x80) {
      beyondAscii = true;
      return false;
    }
    length += n;
    return true;
  }
  bool Fill(wchar_t c, std::size_t n) {  // c is one of " -0%"
    if (n > kWhole - length) return false;
    std::memset(text + length, static_cast<char>(c), n);
    length += n;
    return true;
  }
  // The same as for the wide text, in one pass: copied while it is looked
  // for the end.
  bool AppendLiteral(const wchar_t*& p) {
    char* out = text + length;
    const char* const end = text + kWhole;
    std::uint32_t all = 0;
    const wchar_t* q = p;
#ifdef __SSE2__
    const std::size_t blocks = CopyAsciiBlocks(q, out, static_cast<std::size_t>(end - out));
    q += blocks;
    out += blocks;
#endif
    for (; *q != L'\0' && *q != L'%'; ++q) {
      if (out == end) return false;
      all |= static_cast<std::uint32_t>(*q);
      *out++ = static_cast<char>(*q);
    }
    if (all >= 0x80) {
      beyondAscii = true;
      return false;
    }
    length = static_cast<std::size_t>(out - text);
    p = q;
    return true;
  }
};

// The calling thread's expansion of a format, in one of three places: a
// buffer on the stack for what the expansion below handles in ASCII (thread
// storage would cost a call for its address at every character stored), the
// fixed buffer for what it handles wide, the string for what FormatV expands
// (its storage kept for the thread's next such line).
thread_local ExpandedText t_expandedFixed;
thread_local QRNString t_expanded;
const std::size_t kKeptExpansion = 64 * 1024;

// Expands the formats that log lines mostly use without the C library's wide
// printf, which costs more than the rest of a line: conversions d, i, u, x, X
// (with or without l), s and c (wide, as the library's convention has them)
// and %%, with the flags '-' and '0' and a width. Gives the same text as
// QRNString::FormatV; false, with `out` undefined, for anything else (the
// caller then uses FormatV), for texts longer than kWhole and for a
// character of 0.
template <class Expanded>
bool ExpandCommonFormat(const wchar_t* format, va_list args, Expanded& out) {
  out.length = 0;
  wchar_t digits[24];
  for (const wchar_t* p = format; *p != L'\0';) {
    if (!out.AppendLiteral(p)) return false;
    if (*p == L'\0') break;
    ++p;  // the '%'
    bool left = false, zero = false;
    for (;; ++p) {
      if (*p == L'-')
        left = true;
      else if (*p == L'0')
        zero = true;
      else
        break;
    }
    std::size_t width = 0;
    while (*p >= L'0' && *p <= L'9') {
      width = width * 10 + static_cast<std::size_t>(*p - L'0');
      if (width > kWhole) return false;
      ++p;
    }
    bool isLong = false;
    if (*p == L'l') {
      if (p[1] == L'l') return false;
      isLong = true;
      ++p;
    }
    const wchar_t conversion = *p;
    if (conversion == L'\0') return false;
    ++p;
    const wchar_t* text = digits;
    std::size_t length = 0;
    bool negative = false;
    bool numeric = true;
    switch (conversion) {
      case L'd':
      case L'i': {
        const long value = isLong ? va_arg(args, long) : va_arg(args, int);
        unsigned long magnitude =
            value < 0 ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
        negative = value < 0;
        wchar_t* end = digits + 24;
        wchar_t* q = end;
        do {
          *--q = static_cast<wchar_t>(L'0' + magnitude % 10);
          magnitude /= 10;
        } while (magnitude != 0);
        text = q;
        length = static_cast<std::size_t>(end - q);
        break;
      }
      case L'u':
      case L'x':
      case L'X': {
        unsigned long value = isLong ? va_arg(args, unsigned long) : va_arg(args, unsigned int);
        const unsigned long base = conversion == L'u' ? 10 : 16;
        const wchar_t* alphabet = conversion == L'X' ? L"0123456789ABCDEF" : L"0123456789abcdef";
        wchar_t* end = digits + 24;
        wchar_t* q = end;
        do {
          *--q = alphabet[value % base];
          value /= base;
        } while (value != 0);
        text = q;
        length = static_cast<std::size_t>(end - q);
        break;
      }
      case L's': {
        if (zero) return false;
        const wchar_t* value = va_arg(args, const wchar_t*);
        if (value == nullptr) return false;
        text = value;
        length = std::wcslen(value);
        numeric = false;
        break;
      }
      case L'c': {
        if (zero) return false;
        const wint_t value = va_arg(args, wint_t);
        if (value == 0) return false;
        digits[0] = static_cast<wchar_t>(value);
        length = 1;
        numeric = false;
        break;
      }
      case L'%':
        if (left || zero || width != 0 || isLong) return false;
        if (!out.Fill(L'%', 1)) return false;
        continue;
      default:
        return false;
    }
    const std::size_t shown = length + (negative ? 1 : 0);
    const std::size_t pad = width > shown ? width - shown : 0;
    if (!left && !(zero && numeric) && pad != 0 && !out.Fill(L' ', pad)) return false;
    if (negative && !out.Fill(L'-', 1)) return false;
    if (zero && numeric && !left && pad != 0 && !out.Fill(L'0', pad)) return false;
    if (!out.Append(text, length)) return false;
    if (left && pad != 0 && !out.Fill(L' ', pad)) return false;
  }
  return true;
}

}  // namespace

int QRNLoggerImpl::ExpandAndLog(QRNLogger::QRNLogLevel level, const wchar_t* format, va_list args) {
  ExpandedAscii ascii;
  ascii.beyondAscii = false;
  va_list attempt;
  va_copy(attempt, args);
  bool expanded = ExpandCommonFormat(format, attempt, ascii);
  va_end(attempt);
  if (expanded) {
    try {
      return QueueLine(level, nullptr, ascii.text, ascii.length);
    } catch (...) {
      return QRN_INVALID;
    }
  }
  // Stopped at a character beyond ASCII: the same expansion, wide. Anything
  // else it cannot do either.
  if (ascii.beyondAscii) {
    ExpandedText& fixed = t_expandedFixed;
    va_copy(attempt, args);
    expanded = ExpandCommonFormat(format, attempt, fixed);
    va_end(attempt);
    if (expanded) {
      try {
        return LogText(level, fixed.text, fixed.length);
      } catch (...) {
        return QRN_INVALID;
      }
    }
  }
  QRNString& text = t_expanded;
  try {
    text.FormatV(format, args);
  } catch (...) {
    return QRN_INVALID;
  }
  int result;
  try {
    result = LogText(level, text.data(), text.size());
  } catch (...) {
    result = QRN_INVALID;
  }
  if (text.capacity() > kKeptExpansion) QRNString().swap(text);
  return result;
}

int QRNLoggerImpl::Log(QRNLogger::QRNLogLevel level, const wchar_t* format, ...) {
  if (format == nullptr) return QRN_INVALID;
  va_list args;
  va_start(args, format);
  const int result = ExpandAndLog(level, format, args);
  va_end(args);
  return result;
}

int QRNLoggerImpl::DeInitialize() {
  QRNCriticalSectionHolder hold(m_initLock);
  m_bShutDown.store(true);
  // Closes the queue, waits for the pushes under way, and lets the worker
  // hand over everything queued.
  m_queue.Fast().Close();
  {
    QRNCriticalSectionHolder registrations(m_registrationLock);
    for (const auto& producer : m_producers) QRNLineQueue::WaitForPusher(*producer);
  }
  m_queue.StopQProcessThread();
  if (!m_bWorkerStarted) return QRN_SUCCESS;
  const std::uint32_t started = m_initialisedChannels.load();
  if (started & kConsoleChannelBit) m_pConsoleChannel.load()->DeInitialize();
  if (started & kFileChannelBit) m_pFileChannel.load()->DeInitialize();
  return QRN_SUCCESS;
}

bool QRNLoggerImpl::RefillChannels(void* impl) {
  return static_cast<QRNLoggerImpl*>(impl)->DrainLines(false);
}

bool QRNLoggerImpl::DrainLines(bool wait) {
  std::unique_lock<std::mutex> hold(m_drainLock, std::defer_lock);
  if (wait)
    hold.lock();
  else if (!hold.try_lock())
    return false;
  // Hand-over in batches of about this many lines, so that the channel
  // starts writing while a long backlog is still being taken.
  const std::size_t kBatch = 4096;
  auto handOver = [&] {
    if (!m_toConsole.empty()) m_pConsoleChannel.load()->AppendLines(m_toConsole);
    if (!m_toFile.empty()) m_pFileChannel.load()->AppendLines(m_toFile);
  };
  bool took = false;
  QRNLineQueue& lines = m_queue.Fast();
  while (QRNLineNode* node = lines.Pop()) {
    took = true;
    const std::uint32_t started = m_initialisedChannels.load(std::memory_order_acquire);
    const std::uint32_t mask = node->mask & started;
    try {
      if ((mask & kChannelBits) == kChannelBits) {
        // Both channels: the console gets a copy of its own.
        QRNLineNode* copy = QRNLineNode::Make(node->TextBytes());
        std::memcpy(copy->Bytes(), node->Bytes(), node->TextBytes());
        copy->narrow = node->narrow;
        copy->length = node->length;
        m_toConsole.push_back(copy);
        m_toFile.push_back(node);
      } else if (mask & kConsoleChannelBit) {
        m_toConsole.push_back(node);
      } else if (mask & kFileChannelBit) {
        m_toFile.push_back(node);
      } else {
        QRNLineNode::Release(node);
      }
    } catch (...) {
      // Out of memory: this line is given up.
      QRNLineNode::Release(node);
    }
    if (m_toFile.size() >= kBatch || m_toConsole.size() >= kBatch) handOver();
  }
  handOver();
  return took;
}

void* QRNLoggerImpl::ProcessQueue(void* impl) {
  QRNLoggerImpl* self = static_cast<QRNLoggerImpl*>(impl);
  QRNLogQueue<QRNQInfo>& queue = self->m_queue;

  // While lines keep coming the worker takes them once per nap, without
  // being woken (unless a channel's worker has taken them first); after a
  // quiet spell it gives back the pooled memory and sleeps until a caller
  // wakes it.
  int emptyNaps = 0;
  for (;;) {
    const bool took = self->DrainLines(false);
    if (queue.IsStopRequested()) {
      // Nothing can arrive after the close: what is queued is taken for
      // certain, after any other taker.
      self->DrainLines(true);
      return nullptr;
    }
    emptyNaps = took ? 0 : emptyNaps + 1;
    if (emptyNaps < QRNLineQueue::kNapsBeforeSleep) {
      queue.Fast().Nap();
    } else {
      QRNLineProducer::TrimPool();
      queue.WaitForQEvent();
      emptyNaps = 0;
    }
  }
}
