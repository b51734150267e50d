#include "qrnchannelformatter.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <vector>

#include "qrncore/unicodeconverter.h"

namespace {

const wchar_t kSeparator[] = L" | ";
const std::size_t kSeparatorLength = 3;

// The level names of GetLogLevelAsString, without building a string per line.
const wchar_t* LevelName(QRNLogger::QRNLogLevel level) {
  switch (static_cast<std::int32_t>(level)) {
    case 0:
      return L"FATAL";
    case 1:
      return L"CRITICAL";
    case 2:
      return L"ERROR";
    case 3:
      return L"WARNING";
    case 4:
      return L"INFO";
    case 5:
      return L"DEBUG";
    case 6:
      return L"TRACE";
    default:
      return L"Invalid log level";
  }
}

// Both channel workers format at once; each keeps the text of the last second
// it saw, so the local-time conversion runs once a second per worker.
struct TimeCache {
  time_t second = static_cast<time_t>(-1);
  wchar_t text[32] = {};
  std::size_t length = 0;
};
// Read for every line the writer stamps: in the static block of thread
// storage, so that reaching it is no call.
thread_local TimeCache t_timeCache __attribute__((tls_model("initial-exec")));

const TimeCache& CurrentTime() {
  TimeCache& cache = t_timeCache;
  time_t now = time(nullptr);
  if (now != cache.second || cache.length == 0) {
    struct tm local;
    std::memset(&local, 0, sizeof local);
    localtime_r(&now, &local);
    int year = local.tm_year + 1900;
    // "%02d/%02d/%04d %02d:%02d:%02d"; a year outside 0..9999 keeps all
    // its digits as %04d would.
    int n = swprintf(cache.text, sizeof cache.text / sizeof cache.text[0],
                     L"%02d/%02d/%04d %02d:%02d:%02d", local.tm_mday, local.tm_mon + 1, year,
                     local.tm_hour, local.tm_min, local.tm_sec);
    cache.length = n > 0 ? static_cast<std::size_t>(n) : 0;
    cache.second = now;
  }
  return cache;
}

void AppendThreadId(QRNString& out, std::uint64_t id) {
  // "%u" of the low 32 bits, as QRNChannelId::GetThreadID writes it.
  unsigned int value = static_cast<unsigned int>(id & 0xFFFFFFFFu);
  wchar_t digits[12];
  wchar_t* end = digits + 12;
  wchar_t* p = end;
  do {
    *--p = static_cast<wchar_t>(L'0' + value % 10);
    value /= 10;
  } while (value != 0);
  out.append(p, static_cast<std::size_t>(end - p));
}

}  // namespace

QRNChannelFormatter::QRNChannelFormatter() {
  SetMachineName();
  SetProcessName();
}

void QRNChannelFormatter::SetMachineName() {
  char host[80];
  std::memset(host, 0, sizeof host);
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  host[sizeof host - 1] = '\0';
  m_machineName = host;
}

void QRNChannelFormatter::SetProcessName() {
  // The name under which the system lists the running program. File names
  // are bytes on Linux, conventionally UTF-8; the library is loaded before
  // the program sets any locale, so the name is decoded as UTF-8 here.
  m_processName.clear();
  const char* name = program_invocation_short_name;
  if (name == nullptr || *name == '\0') return;
  unsigned int needed = UnicodeConverter::UTF8ToWideCharLen(name);
  if (needed == 0) return;
  std::vector<wchar_t> wide(needed, L'\0');
  UnicodeConverter::UTF8ToWide(wide.data(), name, needed);
  m_processName = wide.data();
}

QRNString QRNChannelFormatter::GetLogTime() const {
  const TimeCache& now = CurrentTime();
  return QRNString(now.text, static_cast<unsigned long>(now.length));
}

QRNString QRNChannelFormatter::MakePrefix(const QRNChannelId& id, const QRNString& module,
                                          const QRNString& threadName) const {
  QRNString out;
  out.reserve(m_machineName.size() + m_processName.size() + module.size() + threadName.size() +
              6 * kSeparatorLength + 12);
  out.append(kSeparator, kSeparatorLength);
  out.append(m_machineName);
  out.append(kSeparator, kSeparatorLength);
  out.append(m_processName);
  out.append(kSeparator, kSeparatorLength);
  AppendThreadId(out, id.GetRawID());
  out.append(kSeparator, kSeparatorLength);
  out.append(module);
  out.append(kSeparator, kSeparatorLength);
  out.append(threadName);
  out.append(kSeparator, kSeparatorLength);
  return out;
}

std::size_t QRNChannelFormatter::TailLength(const QRNString& prefix, QRNLogger::QRNLogLevel level,
                                            std::size_t messageLength) {
  return prefix.size() + std::wcslen(LevelName(level)) + kSeparatorLength + messageLength + 1;
}

namespace {

// The tail up to the message: the prefix, the level name and " | ". Returns
// where the message goes.
wchar_t* PutHead(const QRNString& prefix, QRNLogger::QRNLogLevel level, wchar_t* p) {
  const wchar_t* levelName = LevelName(level);
  const std::size_t levelLength = std::wcslen(levelName);
  std::wmemcpy(p, prefix.data(), prefix.size());
  p += prefix.size();
  std::wmemcpy(p, levelName, levelLength);
  p += levelLength;
  std::wmemcpy(p, kSeparator, kSeparatorLength);
  return p + kSeparatorLength;
}

char* PutHead(const std::string& prefix, QRNLogger::QRNLogLevel level, char* p) {
  std::memcpy(p, prefix.data(), prefix.size());
  p += prefix.size();
  for (const wchar_t* name = LevelName(level); *name != L'\0'; ++name)
    *p++ = static_cast<char>(*name);
  *p++ = ' ';
  *p++ = '|';
  *p++ = ' ';
  return p;
}

}  // namespace

void QRNChannelFormatter::WriteTail(const QRNString& prefix, QRNLogger::QRNLogLevel level,
                                    const wchar_t* message, std::size_t length, wchar_t* p) {
  p = PutHead(prefix, level, p);
  if (length > 0) std::wmemcpy(p, message, length);
  p[length] = L'.';
}

void QRNChannelFormatter::WriteTail(const QRNString& prefix, QRNLogger::QRNLogLevel level,
                                    const char* message, std::size_t length, wchar_t* p) {
  p = PutHead(prefix, level, p);
  for (std::size_t i = 0; i < length; ++i) p[i] = static_cast<wchar_t>(message[i]);
  p[length] = L'.';
}

void QRNChannelFormatter::WriteNarrowTail(const std::string& prefix, QRNLogger::QRNLogLevel level,
                                          const char* message, std::size_t length, char* p) {
  p = PutHead(prefix, level, p);
  if (length > 0) std::memcpy(p, message, length);
  p[length] = '.';
}

void QRNChannelFormatter::WriteNarrowTail(const std::string& prefix, QRNLogger::QRNLogLevel level,
                                          const wchar_t* message, std::size_t length, char* p) {
  p = PutHead(prefix, level, p);
  std::size_t i = 0;
#ifdef __SSE2__
  // Sixteen characters at a time; every one is below 0x80 (the caller checked),
  // so the saturating packs keep each as it is.
  static_assert(sizeof(wchar_t) == 4, "wide characters of 4 bytes");
  for (; i + 16 <= length; i += 16) {
    const __m128i* m = reinterpret_cast<const __m128i*>(message + i);
    const __m128i ab = _mm_packs_epi32(_mm_loadu_si128(m), _mm_loadu_si128(m + 1));
    const __m128i cd = _mm_packs_epi32(_mm_loadu_si128(m + 2), _mm_loadu_si128(m + 3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), _mm_packus_epi16(ab, cd));
  }
#endif
  for (; i < length; ++i) p[i] = static_cast<char>(message[i]);
  p[length] = '.';
}

const wchar_t* QRNChannelFormatter::CurrentStamp(std::size_t& length) {
  const TimeCache& now = CurrentTime();
  length = now.length;
  return now.text;
}

void QRNChannelFormatter::FormatLogMessage(const QRNChannelId& id, const QRNString& module,
                                           const QRNString& threadName,
                                           QRNLogger::QRNLogLevel level, const QRNString& message,
                                           QRNString& out) const {
  const TimeCache& now = CurrentTime();
  const wchar_t* levelName = LevelName(level);
  out.clear();
  out.reserve(now.length + m_machineName.size() + m_processName.size() + module.size() +
              threadName.size() + message.size() + 7 * kSeparatorLength + 32);
  out.append(now.text, now.length);
  out.append(MakePrefix(id, module, threadName));
  out.append(levelName);
  out.append(kSeparator, kSeparatorLength);
  out.append(message);
  out.push_back(L'.');
}
