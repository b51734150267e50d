// The logger: line format, result codes, rotation, several threads, start of
// the workers, thread ends and process exit.

#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "logger_test_support.h"
#include "testsupport/stderr_capture.h"
#include "testsupport/wait.h"
#include "qrncore/qrnchannelid.h"
#include "qrncore/qrnlogconfigdata.h"
#include "qrncore/qrnlogger.h"
#include "qrnloggerimpl.h"

namespace {

typedef QRNLogger::QRNLogLevel Level;
const Level kFatal = QRNLogger::QRN_LOG_FATAL;
const Level kWarning = QRNLogger::QRN_LOG_WARNING;
const Level kInfo = QRNLogger::QRN_LOG_INFO;
const Level kDebug = QRNLogger::QRN_LOG_DEBUG;
const Level kTrace = QRNLogger::QRN_LOG_TRACE;

Level L(int value) { return static_cast<Level>(value); }

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

std::wstring ProcessName() {
  std::string name = program_invocation_short_name;
  return Wide(name);
}

std::wstring HostName() {
  char host[80] = {};
  gethostname(host, sizeof host - 1);
  return Wide(host);
}

std::wstring OwnThreadId() {
  return std::to_wstring(
      static_cast<unsigned int>(static_cast<std::uint64_t>(pthread_self()) & 0xFFFFFFFFu));
}

int TaskCount();

// The count before a test starts threads. Sanitizers start a thread of their
// own with the first thread the program creates; one thread is started and
// joined first so that it is already counted. A joined thread may still be
// listed for a moment: the count is read once that one has left the list.
int BaselineTaskCount() {
  pid_t started = 0;
  std::thread([&] { started = static_cast<pid_t>(::syscall(SYS_gettid)); }).join();
  const std::string listed = "/proc/self/task/" + std::to_string(started);
  tavro::testing::WaitUntil([&] { return ::access(listed.c_str(), F_OK) != 0; });
  return TaskCount();
}

// A thread that was joined may still be listed for a moment.
int SettledTaskCount(int expected) {
  int count = TaskCount();
  for (int i = 0; i < 500 && count != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    count = TaskCount();
  }
  return count;
}

int TaskCount() {
  int count = 0;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  while (struct dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  closedir(dir);
  return count;
}

// A logger of its own per test, writing <folder>/<name>.log.
std::unique_ptr<QRNLoggerImpl> MakeLogger(const tavro::testing::TempDir& folder,
                                          const std::wstring& name, unsigned int maxMB = 64,
                                          unsigned int backups = 2) {
  std::unique_ptr<QRNLoggerImpl> logger(new QRNLoggerImpl());
  EXPECT_EQ(63, logger->SetConfigurations(name, WidePath(folder), maxMB, backups));
  return logger;
}

// ------------------------------------------------------------ line format

TEST(LoggerFormat, FileLineHasEightFieldsFullStopAndCrLfInUtf32) {
  tavro::testing::TempDir tmp;
  auto logger = MakeLogger(tmp, L"fmt");
  ASSERT_EQ(63, logger->RegisterThread(1, L"TRQX", L"main", kTrace));
  time_t before = time(nullptr);
  ASSERT_EQ(63, logger->Log(kWarning, QRNString(L"caf\u00e9 \u20ac")));
  ASSERT_EQ(63, logger->Log(kInfo, QRNString(L"ends with a dot.")));
  logger.reset();
  time_t after = time(nullptr);

  std::string bytes = tavro::testing::ReadFile(tmp.file("fmt.log"));
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(0u, bytes.size() % 4);
  // No byte-order mark: the file starts with the day's first digit.
  EXPECT_TRUE(bytes[0] >= '0' && bytes[0] <= '3');
  EXPECT_EQ(std::string(3, '\0'), bytes.substr(1, 3));
  // The euro sign is stored as AC 20 00 00.
  EXPECT_NE(std::string::npos, bytes.find(std::string("\xAC\x20\x00\x00", 4)));

  std::vector<std::wstring> lines = LogLines(tmp.file("fmt.log"));
  ASSERT_EQ(2u, lines.size());
  std::wstring text = ReadUtf32(tmp.file("fmt.log"));
  EXPECT_EQ(L"\r\n", text.substr(text.size() - 2));

  std::vector<std::wstring> fields = SplitFields(lines[0]);
  ASSERT_EQ(8u, fields.size());
  EXPECT_EQ(HostName(), fields[1]);
  EXPECT_EQ(ProcessName(), fields[2]);
  EXPECT_EQ(OwnThreadId(), fields[3]);
  EXPECT_EQ(L"TRQX", fields[4]);
  EXPECT_EQ(L"main", fields[5]);
  EXPECT_EQ(L"WARNING", fields[6]);
  EXPECT_EQ(L"caf\u00e9 \u20ac.", fields[7]);
  // A message that ends with a full stop still gets one.
  EXPECT_EQ(L"ends with a dot..", SplitFields(lines[1])[7]);

  // "dd/mm/yyyy hh:mm:ss" in local time, taken while the line was written.
  int day, month, year, hour, minute, second;
  ASSERT_EQ(6, swscanf(fields[0].c_str(), L"%2d/%2d/%4d %2d:%2d:%2d", &day, &month, &year, &hour,
                       &minute, &second));
  EXPECT_EQ(19u, fields[0].size());
  struct tm stamp = {};
  stamp.tm_mday = day;
  stamp.tm_mon = month - 1;
  stamp.tm_year = year - 1900;
  stamp.tm_hour = hour;
  stamp.tm_min = minute;
  stamp.tm_sec = second;
  stamp.tm_isdst = -1;
  time_t logged = mktime(&stamp);
  EXPECT_GE(logged, before - 1);
  EXPECT_LE(logged, after + 1);
}

TEST(LoggerFormat, LevelNames) {
  struct Case {
    int level;
    const wchar_t* name;
  };
  const Case cases[] = {
      {0, L"FATAL"},
      {1, L"CRITICAL"},
      {2, L"ERROR"},
      {3, L"WARNING"},
      {4, L"INFO"},
      {5, L"DEBUG"},
      {6, L"TRACE"},
      {7, L"Invalid log level"},
      {-1, L"Invalid log level"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(std::wstring(c.name), QRNLogger::GetLogLevelAsString(L(c.level))) << c.level;

  tavro::testing::TempDir tmp;
  auto logger = MakeLogger(tmp, L"levels");
  ASSERT_EQ(63, logger->RegisterThread(1, L"M", L"T", kTrace));
  for (int level = 0; level <= 6; ++level) ASSERT_EQ(63, logger->Log(L(level), QRNString(L"x")));
  logger.reset();
  std::vector<std::wstring> lines = LogLines(tmp.file("levels.log"));
  ASSERT_EQ(7u, lines.size());
  for (int level = 0; level <= 6; ++level)
    EXPECT_EQ(std::wstring(cases[level].name), SplitFields(lines[level])[6]);
}

TEST(LoggerFormat, ChannelIdPrintsLow32Bits) {
  QRNChannelId id;
  QRNString text;
  EXPECT_EQ(63, id.GetThreadID(text));
  EXPECT_EQ(OwnThreadId(), std::wstring(text));
}

TEST(LoggerFormat, ConsoleLineIsUtf8WithLineFeed) {
  std::stringbuf captured;
  std::streambuf* saved = std::cout.rdbuf(&captured);
  {
    std::unique_ptr<QRNLoggerImpl> logger(new QRNLoggerImpl());
    ASSERT_EQ(63, logger->RegisterThread(2, L"TRQX", L"console", kTrace));
    ASSERT_EQ(63, logger->Log(kFatal, QRNString(L"\u00e9t\u00e9")));
  }
  std::cout.rdbuf(saved);
  std::string out = captured.str();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ('\n', out.back());
  EXPECT_EQ(std::string::npos, out.find('\r'));
  const std::string tail = " | TRQX | console | FATAL | \xC3\xA9t\xC3\xA9.\n";
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(tail, out.substr(out.size() - tail.size()));
}

TEST(LoggerFormat, FacadeExpandsWideFormat) {
  tavro::testing::TempDir tmp;
  {
    QRNLogger logger;
    ASSERT_EQ(63, logger.SetConfigurations(L"facade", WidePath(tmp), 1, 2));
    ASSERT_EQ(63, logger.RegisterThread(1, L"TRQX", L"main", kInfo));
    EXPECT_EQ(63, logger.Log(kInfo, L"%s has %d items", L"cart", 3));
    EXPECT_EQ(57, logger.Log(kDebug, L"%s filtered", L"never"));
    EXPECT_EQ(64, logger.Log(L(9), L"%d", 1));
    EXPECT_EQ(63, logger.Log(kInfo, QRNString(L"100% verbatim")));
  }
  std::vector<std::wstring> lines = LogLines(tmp.file("facade.log"));
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ(L"cart has 3 items", MessageOf(lines[0]));
  EXPECT_EQ(L"100% verbatim", MessageOf(lines[1]));
}

// ------------------------------------------------------------ file bytes

// What a fixed set of lines looks like in the file, byte for byte. Time,
// host, process and thread identifiers vary from run to run; they stand here
// as {T}, {H}, {P}, {M} (the main thread) and {W} (the worker), every other
// character is what the file holds.
const wchar_t kPinnedFile[] =
    L"{T} | {H} | {P} | {M} | TRQX | main | FATAL | first.\r\n"
    L"{T} | {H} | {P} | {M} | TRQX | main | CRITICAL | .\r\n"
    L"{T} | {H} | {P} | {M} | TRQX | main | ERROR | ends with a dot..\r\n"
    L"{T} | {H} | {P} | {M} | TRQX | main | WARNING | caf\u00e9 \u20ac \U0001F600 \u65e5\u672c.\r\n"
    L"{T} | {H} | {P} | {M} | TRQX | main | INFO | inner\r\nline end | and bar.\r\n"
    L"{T} | {H} | {P} | {M} | TRQX | main | DEBUG | 100% verbatim %d.\r\n"
    L"{T} | {H} | {P} | {M} | TRQX | main | TRACE | cart has -3 items, 4294967295 max, ff/FF.\r\n"
    L"{T} | {H} | {P} | {M} | TRQX | main | INFO | wide \u00e9l\u00e8ve, narrow ascii, char Z, "
    L"[   42] [42   ] [0042] 3.14 100%.\r\n"
    L"{T} | {H} | {P} | {W} | BIDI | worker \u00e9 | WARNING | from the worker 7.\r\n"
    L"{T} | {H} | {P} | {W} | BIDI | worker \u00e9 | INFO | tab\there.\r\n"
    L"{T} | {H} | {P} | {M} | TRQX | main | INFO | "
    L"0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz"
    L"0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz"
    L"0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz.\r\n"
    L"{T} | {H} | {P} | {M} | TRQX | main | INFO | last.\r\n";

std::wstring ReplaceAll(std::wstring text, const std::wstring& from, const std::wstring& to) {
  for (std::size_t at = text.find(from); at != std::wstring::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// A time stamp "dd/mm/yyyy hh:mm:ss" of local time within [from, to].
::testing::AssertionResult IsStampBetween(const std::wstring& stamp, time_t from, time_t to) {
  int day, month, year, hour, minute, second;
  if (stamp.size() != 19 || swscanf(stamp.c_str(), L"%2d/%2d/%4d %2d:%2d:%2d", &day, &month, &year,
                                    &hour, &minute, &second) != 6)
    return ::testing::AssertionFailure() << "not a time stamp";
  struct tm t = {};
  t.tm_mday = day;
  t.tm_mon = month - 1;
  t.tm_year = year - 1900;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  const time_t when = mktime(&t);
  if (when < from - 1 || when > to + 1) return ::testing::AssertionFailure() << "out of range";
  return ::testing::AssertionSuccess();
}

// The file's text with every line's time stamp (the first 19 characters,
// checked to be a time between from and to) replaced by {T}.
std::wstring WithStampsMasked(const std::string& path, time_t from, time_t to) {
  std::wstring text = ReadUtf32(path);
  std::wstring out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(L" | ", start);
    if (end == std::wstring::npos) break;
    EXPECT_TRUE(IsStampBetween(text.substr(start, end - start), from, to))
        << "at character " << start;
    out += L"{T}";
    // Up to the next line start: a line end followed by a digit of a stamp.
    std::size_t next = start;
    for (;;) {
      next = text.find(L"\r\n", next);
      if (next == std::wstring::npos || next + 2 >= text.size() ||
          IsStampBetween(text.substr(next + 2, 19), from, to))
        break;
      next += 2;
    }
    std::size_t stop = next == std::wstring::npos ? text.size() : next + 2;
    out += text.substr(end, stop - end);
    start = stop;
  }
  return out;
}

TEST(LoggerFileBytes, FixedLinesGiveTheseBytes) {
  tavro::testing::TempDir tmp;
  const time_t from = time(nullptr);
  std::wstring workerId;
  {
    auto logger = MakeLogger(tmp, L"pin");
    ASSERT_EQ(63, logger->RegisterThread(1, L"TRQX", L"main", kTrace));
    ASSERT_EQ(63, logger->Log(kFatal, QRNString(L"first")));
    ASSERT_EQ(63, logger->Log(L(1), QRNString(L"")));
    ASSERT_EQ(63, logger->Log(L(2), QRNString(L"ends with a dot.")));
    ASSERT_EQ(63, logger->Log(kWarning, QRNString(L"caf\u00e9 \u20ac \U0001F600 \u65e5\u672c")));
    ASSERT_EQ(63, logger->Log(kInfo, QRNString(L"inner\r\nline end | and bar")));
    ASSERT_EQ(63, logger->Log(kDebug, QRNString(L"100% verbatim %d")));
    ASSERT_EQ(63,
              logger->Log(kTrace, L"cart has %d items, %u max, %x/%X", -3, 4294967295u, 255, 255));
    ASSERT_EQ(63, logger->Log(kInfo, L"wide %s, narrow %S, char %c, [%5d] [%-5d] [%04d] %.2f %d%%",
                              L"\u00e9l\u00e8ve", "ascii", L'Z', 42, 42, 42, 3.14159, 100));
    std::thread worker([&] {
      workerId = OwnThreadId();
      ASSERT_EQ(63, logger->RegisterThread(1, L"BIDI", L"worker \u00e9", kInfo));
      ASSERT_EQ(63, logger->Log(kWarning, L"from the worker %d", 7));
      ASSERT_EQ(57, logger->Log(kDebug, QRNString(L"filtered")));
      ASSERT_EQ(63, logger->Log(kInfo, QRNString(L"tab\there")));
    });
    worker.join();
    std::wstring digits;
    for (int i = 0; i < 3; ++i) digits += L"0123456789abcdefghijklmnopqrstuvwxyz";
    ASSERT_EQ(63, logger->Log(kInfo, L"%s%s", digits.c_str(), digits.c_str()));
    ASSERT_EQ(63, logger->Log(kInfo, QRNString(L"last")));
  }
  const time_t to = time(nullptr);
  std::wstring expected = kPinnedFile;
  expected = ReplaceAll(expected, L"{H}", HostName());
  expected = ReplaceAll(expected, L"{P}", ProcessName());
  expected = ReplaceAll(expected, L"{M}", OwnThreadId());
  expected = ReplaceAll(expected, L"{W}", workerId);
  const std::wstring actual = WithStampsMasked(tmp.file("pin.log"), from, to);
  EXPECT_EQ(Utf32Bytes(expected), Utf32Bytes(actual));
  // Line by line, for a readable report when the bytes differ.
  std::vector<std::wstring> want, got;
  for (std::size_t s = 0, e; (e = expected.find(L"\r\n{T}", s)) != std::wstring::npos; s = e + 2)
    want.push_back(expected.substr(s, e - s));
  for (std::size_t s = 0, e; (e = actual.find(L"\r\n{T}", s)) != std::wstring::npos; s = e + 2)
    got.push_back(actual.substr(s, e - s));
  ASSERT_EQ(want.size(), got.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(want[i], got[i]) << "line " << i;
}

// 64-bit FNV-1a of bytes.
std::uint64_t Fnv1a(const std::string& bytes) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return h;
}

// Three thousand lines of many lengths from three threads in turn, through two
// rotations: the files, taken together in their order, hold the same bytes
// as before the logger's internals changed (time, host, process and thread
// fields masked, as they differ between runs and machines).
TEST(LoggerFileBytes, ManyLinesAcrossRotationsKeepTheirBytes) {
  tavro::testing::TempDir tmp;
  const time_t from = time(nullptr);
  std::vector<std::wstring> ids;
  {
    auto logger = MakeLogger(tmp, L"many", 1, 2);
    for (int t = 0; t < 3; ++t) {
      std::thread worker([&, t] {
        ids.push_back(OwnThreadId());
        ASSERT_EQ(63, logger->RegisterThread(1, L"TRQX", L"thread" + std::to_wstring(t), kTrace));
        for (int i = 0; i < 1000; ++i) {
          const int length = (i * 37 + t * 11) % 250;
          std::wstring text(static_cast<std::size_t>(length), L'a' + static_cast<wchar_t>(i % 26));
          if (i % 3 == 0)
            ASSERT_EQ(63, logger->Log(L(i % 7), L"%d:%s:%05u", i, text.c_str(), i * 7u));
          else
            ASSERT_EQ(63, logger->Log(L(i % 7), QRNString(std::to_wstring(i) + L"=" + text)));
        }
      });
      worker.join();
    }
  }
  const time_t to = time(nullptr);
  std::wstring all;
  for (const char* name : {"many0.log", "many1.log", "many.log"})
    all += WithStampsMasked(tmp.file(name), from, to);
  EXPECT_FALSE(FileExists(tmp.file("many2.log")));
  all = ReplaceAll(all, L" | " + HostName() + L" | " + ProcessName() + L" | ", L" | {H} | {P} | ");
  // A thread may receive the identifier of the one before it; the thread
  // names tell them apart.
  for (const std::wstring& id : ids)
    all = ReplaceAll(all, L"{P} | " + id + L" | ", L"{P} | {I} | ");
  EXPECT_EQ(3000u, LogLines(tmp.file("many0.log")).size() + LogLines(tmp.file("many1.log")).size() +
                       LogLines(tmp.file("many.log")).size());
  EXPECT_EQ(548898u, all.size());
  EXPECT_EQ(0xf58e9ef66ee8a06eull, Fnv1a(Utf32Bytes(all)));
}

// The logger expands the usual formats itself; every format, the usual and
// the others, must give the text QRNString::Format gives.
TEST(LoggerFileBytes, FormatsExpandAsQrnStringFormatDoes) {
  struct Case {
    const char* what;
    std::function<int(QRNLoggerImpl&)> log;
    std::function<QRNString()> expected;
  };
#define TAVRO_FORMAT_CASE(fmt, ...)                                                        \
  Case {                                                                                   \
#fmt, [](QRNLoggerImpl& l) { return l.Log(kInfo, fmt, __VA_ARGS__); }, [] {              \
      QRNString s;                                                                          \
      s.Format(fmt, __VA_ARGS__);                                                           \
      return s;                                                                             \
    } \
  }
  const std::wstring long600(600, L'x');
  static std::wstring longText;
  longText = long600;
  static std::wstring longFormat;
  longFormat = std::wstring(1100, L'y') + L" %d";
  const Case cases[] = {
      TAVRO_FORMAT_CASE(L"plain %d", 0),
      TAVRO_FORMAT_CASE(L"%d %i %d", INT_MIN, INT_MAX, -1),
      TAVRO_FORMAT_CASE(L"%ld %lu %lx", LONG_MIN, ULONG_MAX, 0xabcdefUL),
      TAVRO_FORMAT_CASE(L"%u %x %X", 4294967295u, 0xdeadbeefu, 0xdeadbeefu),
      TAVRO_FORMAT_CASE(L"[%6d] [%-6d] [%06d] [%-06d] [%06d]", -42, -42, -42, -42, 42),
      TAVRO_FORMAT_CASE(L"[%2d] [%08x] [%-4u]", 12345, 0xbeefu, 7u),
      TAVRO_FORMAT_CASE(L"[%s] [%8s] [%-8s] [%ls]", L"wide", L"\u00e9t\u00e9", L"ab", L""),
      TAVRO_FORMAT_CASE(L"[%c%c] [%3c] [%-3c] [%lc]", L'\u20ac', L'x', L'y', L'z', L'w'),
      TAVRO_FORMAT_CASE(L"100%% of %d%%", 5),
      TAVRO_FORMAT_CASE(L"ends with a lone %", 0),
      TAVRO_FORMAT_CASE(L"%s", longText.c_str()),
      TAVRO_FORMAT_CASE(L"%s%s", longText.c_str(), longText.c_str()),
      TAVRO_FORMAT_CASE(L"%1100d", 3),
      TAVRO_FORMAT_CASE(L"caf\u00e9 %d \u20ac", 7),
      TAVRO_FORMAT_CASE(L"0123456789abcdef0123\u20ac456789abcdef %d", 9),
      TAVRO_FORMAT_CASE(L"0123456789abcdef%d0123456789abcdef0123456789abcdef%%", 10),
      TAVRO_FORMAT_CASE(longFormat.c_str(), 8),
      // Forms the logger leaves to QRNString::Format.
      TAVRO_FORMAT_CASE(L"%S and %C", "narrow", 'n'),
      TAVRO_FORMAT_CASE(L"%+d % d %#x %.3d %5.1f", 5, 5, 255, 7, 2.25),
      TAVRO_FORMAT_CASE(L"%lld %hd %*d", 1LL << 40, 65537, 4, 9),
      TAVRO_FORMAT_CASE(L"%05s|%c|", L"ab", L'\0'),
      TAVRO_FORMAT_CASE(L"%s", static_cast<const wchar_t*>(nullptr)),
  };
#undef TAVRO_FORMAT_CASE
  // A thread name beyond ASCII makes every line travel wide, whatever its
  // message.
  for (const wchar_t* threadName : {L"T", L"T\u00e9"}) {
    tavro::testing::TempDir tmp;
    {
      auto logger = MakeLogger(tmp, L"formats");
      ASSERT_EQ(63, logger->RegisterThread(1, L"M", threadName, kTrace));
      for (const Case& c : cases) EXPECT_EQ(63, c.log(*logger)) << c.what;
    }
    std::vector<std::wstring> lines = LogLines(tmp.file("formats.log"));
    ASSERT_EQ(sizeof cases / sizeof cases[0], lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(std::wstring(cases[i].expected()), MessageOf(lines[i])) << cases[i].what;
      std::vector<std::wstring> fields = SplitFields(lines[i]);
      ASSERT_EQ(8u, fields.size()) << cases[i].what;
      EXPECT_EQ(threadName, fields[5]) << cases[i].what;
    }
  }
}

// Lines far longer than usual, ASCII and not, on both channels, between short
// ones: each comes out whole and in its place.
TEST(LoggerFileBytes, VeryLongLinesComeOutWholeOnBothChannels) {
  tavro::testing::TempDir tmp;
  std::stringbuf captured;
  std::streambuf* saved = std::cout.rdbuf(&captured);
  const std::wstring ascii(100000, L'a');
  std::wstring wide;
  for (int i = 0; i < 20000; ++i) wide += (i % 2) ? L'\u00e9' : L'\U0001F600';
  const std::vector<std::wstring> messages = {L"short", ascii,        L"between",
                                              wide,     ascii + wide, L"last"};
  {
    auto logger = MakeLogger(tmp, L"long");
    ASSERT_EQ(63, logger->RegisterThread(3, L"M", L"T", kTrace));
    for (const std::wstring& m : messages) ASSERT_EQ(63, logger->Log(kInfo, QRNString(m)));
  }
  std::cout.rdbuf(saved);
  std::vector<std::wstring> lines = LogLines(tmp.file("long.log"));
  ASSERT_EQ(messages.size(), lines.size());
  for (std::size_t i = 0; i < messages.size(); ++i)
    EXPECT_TRUE(messages[i] == MessageOf(lines[i])) << "line " << i;
  std::string out = captured.str();
  EXPECT_EQ(static_cast<long>(messages.size()), std::count(out.begin(), out.end(), '\n'));
  EXPECT_NE(std::string::npos, out.find(" | " + std::string(100000, 'a') + ".\n"));
}

// ------------------------------------------------------------ result codes

TEST(LoggerCodes, RegistrationAndFilteringTable) {
  tavro::testing::TempDir tmp;
  auto logger = MakeLogger(tmp, L"codes");
  struct Step {
    const char* what;
    std::function<int()> call;
    int expected;
  };
  std::vector<Step> steps = {
      {"log before registering", [&] { return logger->Log(kInfo, QRNString(L"a")); }, 58},
      {"level 7 before registering", [&] { return logger->Log(L(7), QRNString(L"a")); }, 64},
      {"unregister unknown thread", [&] { return logger->UnRegisterThread(); }, 64},
      {"set level unknown thread", [&] { return logger->SetLogLevel(kInfo); }, 64},
      {"start thread unknown", [&] { return logger->StartLoggingForThread(); }, 64},
      {"start application, nobody registered", [&] { return logger->StartLoggingForApplication(); },
       63},
      {"register at level 4", [&] { return logger->RegisterThread(1, L"M1", L"first", kInfo); },
       63},
      {"register twice", [&] { return logger->RegisterThread(1, L"M2", L"second", kTrace); }, 64},
      {"level 5 above threshold", [&] { return logger->Log(kDebug, QRNString(L"filtered")); }, 57},
      {"level 4 passes", [&] { return logger->Log(kInfo, QRNString(L"one")); }, 63},
      {"level 0 passes", [&] { return logger->Log(kFatal, QRNString(L"two")); }, 63},
      {"level 7 registered", [&] { return logger->Log(L(7), QRNString(L"bad")); }, 64},
      {"set level 7", [&] { return logger->SetLogLevel(L(7)); }, 64},
      {"configure after a channel exists",
       [&] { return logger->SetConfigurations(L"other", WidePath(tmp), 1, 1); }, 64},
      {"start thread already on", [&] { return logger->StartLoggingForThread(); }, 64},
      {"stop thread", [&] { return logger->StopLoggingForThread(); }, 63},
      {"stop thread again", [&] { return logger->StopLoggingForThread(); }, 64},
      {"log while stopped", [&] { return logger->Log(kFatal, QRNString(L"stopped")); }, 57},
      {"start application", [&] { return logger->StartLoggingForApplication(); }, 63},
      {"log after restart", [&] { return logger->Log(kInfo, QRNString(L"three")); }, 63},
      {"stop application", [&] { return logger->StopLoggingForApplication(); }, 63},
      {"log while application stopped", [&] { return logger->Log(kFatal, QRNString(L"no")); }, 57},
      {"start application again", [&] { return logger->StartLoggingForApplication(); }, 63},
      {"raise level", [&] { return logger->SetLogLevel(kDebug); }, 63},
      {"level 5 now passes", [&] { return logger->Log(kDebug, QRNString(L"four")); }, 63},
      {"unregister", [&] { return logger->UnRegisterThread(); }, 63},
      {"log unregistered", [&] { return logger->Log(kFatal, QRNString(L"gone")); }, 57},
      {"get level unregistered",
       [&] {
         Level l = kFatal;
         return logger->GetLogLevel(l);
       },
       64},
      {"start application skips unregistered", [&] { return logger->StartLoggingForApplication(); },
       63},
      {"still filtered", [&] { return logger->Log(kFatal, QRNString(L"gone")); }, 57},
      {"register again", [&] { return logger->RegisterThread(1, L"M3", L"third", kWarning); }, 63},
      {"log with new values", [&] { return logger->Log(kWarning, QRNString(L"five")); }, 63},
      {"new level applies", [&] { return logger->Log(kInfo, QRNString(L"filtered")); }, 57},
  };
  for (const Step& step : steps) EXPECT_EQ(step.expected, step.call()) << step.what;

  Level level = kFatal;
  EXPECT_EQ(63, logger->GetLogLevel(level));
  EXPECT_EQ(kWarning, level);
  logger.reset();

  // The second registration changed nothing; the third replaced the names.
  std::vector<std::wstring> lines = LogLines(tmp.file("codes.log"));
  ASSERT_EQ(5u, lines.size());
  const wchar_t* messages[] = {L"one", L"two", L"three", L"four", L"five"};
  for (std::size_t i = 0; i < 5; ++i) {
    std::vector<std::wstring> f = SplitFields(lines[i]);
    EXPECT_EQ(std::wstring(messages[i]) + L".", f[7]);
    EXPECT_EQ(i < 4 ? L"M1" : L"M3", f[4]);
    EXPECT_EQ(i < 4 ? L"first" : L"third", f[5]);
  }
  EXPECT_FALSE(FileExists(tmp.file("other.log")));
}

TEST(LoggerCodes, SetConfigurationsScalesAndCapsValues) {
  struct Case {
    unsigned int mb, backups;
    std::uint64_t bytes;
    std::uint32_t kept;
  };
  const Case cases[] = {
      {2, 5, 2ull << 20, 2},
      {0, 0, 0, 0},
      {1, 1, 1ull << 20, 1},
      // Computed in 64 bits: no wrap for sizes of 4 GiB and more.
      {8192, 2, 8192ull << 20, 2},
      {0xFFFFFFFFu, 3, 0xFFFFFFFFull << 20, 2},
  };
  for (const Case& c : cases) {
    QRNLoggerImpl logger;
    ASSERT_EQ(63, logger.SetConfigurations(L"n", L"/f", c.mb, c.backups));
    QRNLogConfigData* config = QRNLogConfigData::GetLogConfigData();
    EXPECT_EQ(c.bytes, config->m_maxFileSize) << c.mb;
    EXPECT_EQ(c.kept, config->m_backupCount) << c.backups;
    EXPECT_EQ(L"n", std::wstring(config->m_logFileName));
    EXPECT_EQ(L"/f", std::wstring(config->m_logFolder));
  }
  // Destroying the logger drops the record: the defaults come back.
  QRNLogConfigData* fresh = QRNLogConfigData::GetLogConfigData();
  EXPECT_EQ(0x100000u, fresh->m_maxFileSize);
  EXPECT_EQ(2u, fresh->m_backupCount);
  EXPECT_TRUE(fresh->m_logFileName.empty());
  QRNLogConfigData::DeleteLogConfigData();
}

TEST(LoggerCodes, MaskZeroAcceptsAndWritesNothing) {
  tavro::testing::TempDir tmp;
  int tasksBefore = BaselineTaskCount();
  {
    auto logger = MakeLogger(tmp, L"none");
    ASSERT_EQ(63, logger->RegisterThread(0, L"M", L"T", kTrace));
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(63, logger->Log(kInfo, QRNString(L"nowhere")));
    // Nothing needed a worker.
    EXPECT_EQ(tasksBefore, SettledTaskCount(tasksBefore));
    // Still free to configure: no channel was created.
    EXPECT_EQ(63, logger->SetConfigurations(L"none", WidePath(tmp), 1, 1));
  }
  EXPECT_FALSE(FileExists(tmp.file("none.log")));
}

TEST(LoggerCodes, ProcessNameIsDefaultFileNameAndWorkingFolderDefaultFolder) {
  tavro::testing::TempDir tmp;
  char saved[4096];
  ASSERT_NE(nullptr, getcwd(saved, sizeof saved));
  ASSERT_EQ(0, chdir(tmp.path().c_str()));
  {
    QRNLoggerImpl logger;
    ASSERT_EQ(63, logger.SetConfigurations(L"", L"", 1, 2));
    ASSERT_EQ(63, logger.RegisterThread(1, L"M", L"T", kTrace));
    ASSERT_EQ(63, logger.Log(kInfo, QRNString(L"default")));
  }
  ASSERT_EQ(0, chdir(saved));
  std::string process = program_invocation_short_name;
  std::string expected = process.size() >= 9 ? process.substr(0, 8) : process;
  EXPECT_TRUE(FileExists(tmp.file(expected + ".log"))) << expected;
}

// ------------------------------------------------------------ rotation

struct RotationCase {
  unsigned int backups;
  // Expected message of <name>.log, <name>0.log, <name>1.log ("" = absent).
  const wchar_t* current;
  const wchar_t* backup0;
  const wchar_t* backup1;
};

class LoggerRotation : public ::testing::TestWithParam<RotationCase> {};

// With a limit of 0 bytes every line rotates first, so every file holds one
// line and the backups show the rotation order.
TEST_P(LoggerRotation, ZeroLimitRotatesBeforeEveryLine) {
  const RotationCase& c = GetParam();
  tavro::testing::TempDir tmp;
  {
    auto logger = MakeLogger(tmp, L"TRQX", 0, c.backups);
    ASSERT_EQ(63, logger->RegisterThread(1, L"TRQX", L"main", kTrace));
    for (int i = 1; i <= 5; ++i)
      ASSERT_EQ(63, logger->Log(kInfo, QRNString(L"L" + std::to_wstring(i))));
  }
  const char* names[] = {"TRQX.log", "TRQX0.log", "TRQX1.log"};
  const wchar_t* expected[] = {c.current, c.backup0, c.backup1};
  for (int i = 0; i < 3; ++i) {
    if (*expected[i] == L'\0') {
      EXPECT_FALSE(FileExists(tmp.file(names[i]))) << names[i];
      continue;
    }
    std::vector<std::wstring> lines = LogLines(tmp.file(names[i]));
    ASSERT_EQ(1u, lines.size()) << names[i];
    EXPECT_EQ(expected[i], MessageOf(lines[0])) << names[i];
  }
  EXPECT_FALSE(FileExists(tmp.file("TRQX2.log")));
}

INSTANTIATE_TEST_SUITE_P(Backups, LoggerRotation,
                         ::testing::Values(RotationCase{0, L"L5", L"", L""},
                                           RotationCase{1, L"L5", L"L4", L""},
                                           RotationCase{2, L"L5", L"L3", L"L4"}));

TEST(LoggerRotationLimit, FilesStayBelowLimitAndKeepLinesInOrder) {
  tavro::testing::TempDir tmp;
  const std::uint64_t limit = 10 * 1024;
  {
    auto logger = MakeLogger(tmp, L"TRQX", 1, 2);
    QRNLogConfigData::GetLogConfigData()->m_maxFileSize = limit;
    ASSERT_EQ(63, logger->RegisterThread(1, L"TRQX", L"main", kTrace));
    for (int i = 0; i < 300; ++i)
      ASSERT_EQ(63, logger->Log(kInfo, QRNString(L"line " + std::to_wstring(1000 + i))));
  }
  std::vector<std::wstring> all;
  for (const char* name : {"TRQX0.log", "TRQX1.log", "TRQX.log"}) {
    ASSERT_TRUE(FileExists(tmp.file(name))) << name;
    std::string bytes = tavro::testing::ReadFile(tmp.file(name));
    EXPECT_LE(bytes.size(), limit) << name;
    std::vector<std::wstring> lines = LogLines(tmp.file(name));
    ASSERT_FALSE(lines.empty());
    const std::uint64_t lineBytes = (lines[0].size() + 2) * 4;
    // A backup was rotated because the next line would not fit.
    if (std::string(name) != "TRQX.log") {
      EXPECT_GT(bytes.size() + lineBytes, limit) << name;
    }
    all.insert(all.end(), lines.begin(), lines.end());
  }
  EXPECT_FALSE(FileExists(tmp.file("TRQX2.log")));
  // The three files hold the last lines, contiguous and in order.
  ASSERT_FALSE(all.empty());
  for (std::size_t i = 0; i < all.size(); ++i)
    EXPECT_EQ(L"line " + std::to_wstring(1300 - all.size() + i), MessageOf(all[i]));
}

TEST(LoggerRotationLimit, ExistingFileIsAppendedAndMissingFirstBackupIsRefilled) {
  tavro::testing::TempDir tmp;
  const std::string earlier = Utf32Bytes(L"earlier line.\r\n");
  tavro::testing::WriteFile(tmp.file("TRQX.log"), earlier);
  tavro::testing::WriteFile(tmp.file("TRQX1.log"), Utf32Bytes(L"stale backup.\r\n"));
  {
    auto logger = MakeLogger(tmp, L"TRQX", 1, 2);
    ASSERT_EQ(63, logger->RegisterThread(1, L"TRQX", L"main", kTrace));
    ASSERT_EQ(63, logger->Log(kInfo, QRNString(L"appended")));
  }
  std::string bytes = tavro::testing::ReadFile(tmp.file("TRQX.log"));
  EXPECT_EQ(earlier, bytes.substr(0, earlier.size()));
  EXPECT_EQ(2u, LogLines(tmp.file("TRQX.log")).size());

  // TRQX0.log is missing, so the count starts at 0: the next rotation fills
  // TRQX0.log, and the one after replaces the stale TRQX1.log.
  {
    auto logger = MakeLogger(tmp, L"TRQX", 0, 2);
    ASSERT_EQ(63, logger->RegisterThread(1, L"TRQX", L"main", kTrace));
    ASSERT_EQ(63, logger->Log(kInfo, QRNString(L"A")));
    ASSERT_EQ(63, logger->Log(kInfo, QRNString(L"B")));
  }
  EXPECT_EQ(2u, LogLines(tmp.file("TRQX0.log")).size());  // earlier + appended
  std::vector<std::wstring> one = LogLines(tmp.file("TRQX1.log"));
  ASSERT_EQ(1u, one.size());
  EXPECT_EQ(L"A", MessageOf(one[0]));
  std::vector<std::wstring> current = LogLines(tmp.file("TRQX.log"));
  ASSERT_EQ(1u, current.size());
  EXPECT_EQ(L"B", MessageOf(current[0]));
}

TEST(LoggerRotationLimit, FailedRenameKeepsCurrentLog) {
  tavro::testing::TempDir tmp;
  tavro::testing::WriteFile(tmp.file("TRQX.log"), Utf32Bytes(L"keep me.\r\n"));
  // A folder where the first backup should go: the rename cannot happen.
  ASSERT_EQ(0, mkdir(tmp.file("TRQX0.log").c_str(), 0700));
  tavro::testing::WriteFile(tmp.file("TRQX0.log/occupied"), "x");
  {
    auto logger = MakeLogger(tmp, L"TRQX", 0, 2);
    ASSERT_EQ(63, logger->RegisterThread(1, L"TRQX", L"main", kTrace));
    for (int i = 1; i <= 3; ++i)
      ASSERT_EQ(63, logger->Log(kInfo, QRNString(L"L" + std::to_wstring(i))));
  }
  std::vector<std::wstring> lines = LogLines(tmp.file("TRQX.log"));
  ASSERT_EQ(4u, lines.size());
  EXPECT_EQ(L"keep me.", lines[0]);
  EXPECT_EQ(L"L1", MessageOf(lines[1]));
  EXPECT_EQ(L"L3", MessageOf(lines[3]));
  EXPECT_TRUE(FileExists(tmp.file("TRQX0.log/occupied")));
}

TEST(LoggerRotationLimit, LongNamesRotateWhole) {
  tavro::testing::TempDir tmp;
  // A folder and name whose narrow form is far longer than 256 bytes, with
  // characters of two and three UTF-8 bytes.
  std::string folder = tmp.path();
  std::wstring wfolder = WidePath(tmp);
  for (int i = 0; i < 3; ++i) {
    std::string part = "/" + std::string(60, 'd') + "\xC3\xA9\xE2\x82\xAC" + std::to_string(i);
    folder += part;
    wfolder += L"/" + std::wstring(60, L'd') + L"\u00e9\u20ac" + std::to_wstring(i);
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
  }
  const std::wstring name = std::wstring(100, L'n') + L"\u00e9";
  const std::string narrowName = std::string(100, 'n') + "\xC3\xA9";
  ASSERT_GT(folder.size() + narrowName.size(), 256u);
  {
    std::unique_ptr<QRNLoggerImpl> logger(new QRNLoggerImpl());
    ASSERT_EQ(63, logger->SetConfigurations(name, wfolder, 0, 2));
    ASSERT_EQ(63, logger->RegisterThread(1, L"M", L"T", kTrace));
    for (int i = 1; i <= 4; ++i)
      ASSERT_EQ(63, logger->Log(kInfo, QRNString(L"L" + std::to_wstring(i))));
  }
  const std::pair<const char*, const wchar_t*> files[] = {
      {".log", L"L4"}, {"0.log", L"L2"}, {"1.log", L"L3"}};
  for (const auto& f : files) {
    std::string path = folder + "/" + narrowName + f.first;
    std::vector<std::wstring> lines = LogLines(path);
    ASSERT_EQ(1u, lines.size()) << f.first;
    EXPECT_EQ(f.second, MessageOf(lines[0]));
  }
}

// Descriptors of this process that lead into `folder` (files removed since
// included: their link then ends in " (deleted)").
std::vector<std::string> OpenFilesUnder(const std::string& folder) {
  std::vector<std::string> open;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return {"/proc/self/fd unreadable"};
  while (struct dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string path(target, static_cast<std::size_t>(n));
    if (path.compare(0, folder.size(), folder) == 0) open.push_back(path);
  }
  closedir(dir);
  return open;
}

// Every rotation with both backups present drops the oldest file; once the
// logger has stopped, none of them may still be held open (their space would
// stay taken until the process ends). Whatever helps with them does not stay
// once the logger is quiet: then only the logger's and the channel's workers
// run.
TEST(LoggerRotationLimit, DroppedBackupsAreNotHeldOpenAfterStop) {
  tavro::testing::TempDir tmp;
  const int tasksBefore = BaselineTaskCount();
  {
    auto logger = MakeLogger(tmp, L"TRQX", 0, 2);
    ASSERT_EQ(63, logger->RegisterThread(1, L"TRQX", L"main", kTrace));
    for (int i = 1; i <= 40; ++i)
      ASSERT_EQ(63, logger->Log(kInfo, QRNString(L"L" + std::to_wstring(i))));
    auto holdsLast = [&] {
      std::vector<std::wstring> lines = LogLines(tmp.file("TRQX.log"));
      return lines.size() == 1 && MessageOf(lines[0]) == L"L40";
    };
    for (int i = 0; i < 1000 && !holdsLast(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(holdsLast());
    EXPECT_EQ(tasksBefore + 2, SettledTaskCount(tasksBefore + 2));
  }
  EXPECT_EQ(tasksBefore, SettledTaskCount(tasksBefore));
  EXPECT_EQ(std::vector<std::string>(), OpenFilesUnder(tmp.path()));
  const std::pair<const char*, const wchar_t*> files[] = {
      {"TRQX0.log", L"L38"}, {"TRQX1.log", L"L39"}, {"TRQX.log", L"L40"}};
  for (const auto& f : files) {
    std::vector<std::wstring> lines = LogLines(tmp.file(f.first));
    ASSERT_EQ(1u, lines.size()) << f.first;
    EXPECT_EQ(f.second, MessageOf(lines[0])) << f.first;
  }
}

// Something other than a file put where the oldest backup was: dropping it
// neither waits on it nor stops the rotation.
TEST(LoggerRotationLimit, FifoInPlaceOfOldestBackupIsDroppedWithoutWaiting) {
  tavro::testing::TempDir tmp;
  {
    auto logger = MakeLogger(tmp, L"TRQX", 0, 2);
    ASSERT_EQ(63, logger->RegisterThread(1, L"TRQX", L"main", kTrace));
    for (int i = 1; i <= 3; ++i)
      ASSERT_EQ(63, logger->Log(kInfo, QRNString(L"L" + std::to_wstring(i))));
    // Both backups exist once L3 has been written.
    auto holdsL3 = [&] {
      std::vector<std::wstring> lines = LogLines(tmp.file("TRQX.log"));
      return lines.size() == 1 && MessageOf(lines[0]) == L"L3";
    };
    for (int i = 0; i < 1000 && !holdsL3(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(holdsL3());
    ASSERT_TRUE(FileExists(tmp.file("TRQX1.log")));
    ASSERT_EQ(0, unlink(tmp.file("TRQX0.log").c_str()));
    ASSERT_EQ(0, mkfifo(tmp.file("TRQX0.log").c_str(), 0600));
    ASSERT_EQ(63, logger->Log(kInfo, QRNString(L"L4")));
  }
  const std::pair<const char*, const wchar_t*> files[] = {
      {"TRQX0.log", L"L2"}, {"TRQX1.log", L"L3"}, {"TRQX.log", L"L4"}};
  for (const auto& f : files) {
    ASSERT_TRUE(FileExists(tmp.file(f.first))) << f.first;
    std::vector<std::wstring> lines = LogLines(tmp.file(f.first));
    ASSERT_EQ(1u, lines.size()) << f.first;
    EXPECT_EQ(f.second, MessageOf(lines[0])) << f.first;
  }
}

// ------------------------------------------------------------ the current file

// Runs fn and answers whether it returned within `limit`. Past the limit the
// FIFO at `fifoPath`, if there is one, is read empty over and over, which
// releases a writer that waits for room in it: a test of code that hangs on
// a FIFO fails instead of hanging the suite.
bool FinishesWithin(std::chrono::seconds limit, const std::string& fifoPath,
                    const std::function<void()>& fn) {
  std::atomic<bool> done{false};
  std::atomic<bool> late{false};
  std::thread watchdog([&] {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[65536];
    while (!done) {
      if (std::chrono::steady_clock::now() >= deadline) {
        late = true;
        const int fd = open(fifoPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
          while (read(fd, buffer, sizeof buffer) > 0) {
          }
          close(fd);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  fn();
  done = true;
  watchdog.join();
  return !late;
}

// Something other than a plain file where the current log file goes, planted
// by someone else in the log folder: the logger never writes through it and
// never waits on it, and says so once on the console. Nothing of the caller's
// is lost beyond that file: every call returns and is accepted, every console
// line comes out, and the logger ends at once.
TEST(LoggerCurrentFile, NotAPlainFileIsNeitherWrittenThroughNorWaitedOn) {
  struct Case {
    const char* what;
    std::function<int(const std::string& at)> plant;
    mode_t type;
  };
  const Case cases[] = {
      {"link to a file outside the folder",
       [](const std::string& at) { return symlink("../victim.txt", at.c_str()); }, S_IFLNK},
      {"link to nothing", [](const std::string& at) { return symlink("../made.txt", at.c_str()); },
       S_IFLNK},
      {"fifo", [](const std::string& at) { return mkfifo(at.c_str(), 0600); }, S_IFIFO},
  };
  const int kLines = 20000;
  for (const Case& c : cases) {
    tavro::testing::TempDir tmp;
    ASSERT_EQ(0, mkdir(tmp.file("Logs").c_str(), 0700));
    ASSERT_TRUE(tavro::testing::WriteFile(tmp.file("victim.txt"), "victim\n"));
    const std::string current = tmp.file("Logs/TRQX.log");
    ASSERT_EQ(0, c.plant(current)) << c.what;

    int refused = 0;
    std::stringbuf console;
    std::streambuf* saved = std::cout.rdbuf(&console);
    tavro::testing::StderrCapture err;
    const bool finished = FinishesWithin(std::chrono::seconds(10), current, [&] {
      std::unique_ptr<QRNLoggerImpl> logger(new QRNLoggerImpl());
      const std::string folder = tmp.file("Logs");
      if (logger->SetConfigurations(L"TRQX", Wide(folder), 64, 2) != 63) ++refused;
      if (logger->RegisterThread(3, L"TRQX", L"main", kTrace) != 63) ++refused;
      for (int i = 0; i < kLines; ++i)
        if (logger->Log(kInfo, QRNString(L"line " + std::to_wstring(i))) != 63) ++refused;
    });
    const std::string said = err.Finish();
    std::cout.rdbuf(saved);

    EXPECT_TRUE(finished) << c.what << ": the logger waited on it";
    EXPECT_EQ(0, refused) << c.what;
    const std::string out = console.str();
    EXPECT_EQ(kLines, std::count(out.begin(), out.end(), '\n')) << c.what;
    EXPECT_EQ("victim\n", tavro::testing::ReadFile(tmp.file("victim.txt"))) << c.what;
    struct stat st;
    EXPECT_NE(0, lstat(tmp.file("made.txt").c_str(), &st)) << c.what << ": made through the link";
    ASSERT_EQ(0, lstat(current.c_str(), &st)) << c.what;
    EXPECT_EQ(c.type, st.st_mode & S_IFMT) << c.what;
    EXPECT_EQ(1, std::count(said.begin(), said.end(), '\n')) << c.what << ": " << said;
    EXPECT_NE(std::string::npos, said.find(current)) << c.what << ": " << said;
  }
}

// A log is no program: the current file and every backup are the owner's to
// write and the group's to read, with no execute bit even under umask 0.
TEST(LoggerCurrentFile, FilesAreCreatedReadableAndNeverExecutable) {
  tavro::testing::TempDir tmp;
  const mode_t saved = umask(0);
  {
    auto logger = MakeLogger(tmp, L"TRQX", 0, 2);
    ASSERT_EQ(63, logger->RegisterThread(1, L"TRQX", L"main", kTrace));
    for (int i = 1; i <= 4; ++i)
      ASSERT_EQ(63, logger->Log(kInfo, QRNString(L"L" + std::to_wstring(i))));
  }
  umask(saved);
  for (const char* name : {"TRQX.log", "TRQX0.log", "TRQX1.log"}) {
    struct stat st;
    ASSERT_EQ(0, stat(tmp.file(name).c_str(), &st)) << name;
    EXPECT_EQ(0640u, st.st_mode & 07777) << name;
  }
}

// ------------------------------------------------------------ threads

TEST(LoggerThreads, SeveralThreadsLogEveryLineInOrder) {
  tavro::testing::TempDir tmp;
  const int kThreads = 8;
  const int kLines = 2000;
  const int tasksBefore = BaselineTaskCount();
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::atomic<int> failures{0};
  {
    auto logger = MakeLogger(tmp, L"threads", 64, 2);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        std::wstring name = L"worker" + std::to_wstring(t);
        if (logger->RegisterThread(1, L"TEST", name, kTrace) != 63) ++failures;
        ++ready;
        while (!go.load()) std::this_thread::yield();
        // All first lines at once: the workers must start only once.
        for (int i = 0; i < kLines; ++i)
          if (logger->Log(kInfo, QRNString(name + L" " + std::to_wstring(i))) != 63) ++failures;
      });
    }
    while (ready.load() != kThreads) std::this_thread::yield();
    go = true;
    for (std::thread& th : threads) th.join();
    // The callers are gone; the logger's worker and the file channel's remain.
    EXPECT_EQ(tasksBefore + 2, SettledTaskCount(tasksBefore + 2));
  }
  EXPECT_EQ(0, failures.load());
  EXPECT_EQ(tasksBefore, SettledTaskCount(tasksBefore));

  std::vector<std::wstring> lines = LogLines(tmp.file("threads.log"));
  ASSERT_EQ(static_cast<std::size_t>(kThreads * kLines), lines.size());
  std::vector<int> next(kThreads, 0);
  std::set<std::wstring> ids;
  for (const std::wstring& line : lines) {
    std::vector<std::wstring> f = SplitFields(line);
    ASSERT_EQ(8u, f.size());
    int t = std::stoi(f[5].substr(6));
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(f[5] + L" " + std::to_wstring(next[t]) + L".", f[7]);
    ++next[t];
    ids.insert(f[3]);
  }
  EXPECT_EQ(static_cast<std::size_t>(kThreads), ids.size());
}

// Formatted lines reuse the storage of lines already written; lines of
// lengths that go up and down, from several threads, must each come out
// exactly as formatted.
TEST(LoggerThreads, FormattedLinesOfMixedLengthsComeOutExact) {
  tavro::testing::TempDir tmp;
  const int kThreads = 4;
  const int kLines = 3000;
  auto expected = [](int t, int i) {
    return std::wstring(static_cast<std::size_t>((i * 37 + t * 11) % 300), L'a' + t) + L"#" +
           std::to_wstring(i);
  };
  std::atomic<int> failures{0};
  {
    auto logger = MakeLogger(tmp, L"mixed", 64, 2);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        std::wstring name = L"worker" + std::to_wstring(t);
        if (logger->RegisterThread(1, L"TEST", name, kTrace) != 63) ++failures;
        for (int i = 0; i < kLines; ++i) {
          const std::wstring text = expected(t, i);
          if (logger->Log(kInfo, L"%s", text.c_str()) != 63) ++failures;
        }
      });
    }
    for (std::thread& th : threads) th.join();
  }
  EXPECT_EQ(0, failures.load());
  std::vector<std::wstring> lines = LogLines(tmp.file("mixed.log"));
  ASSERT_EQ(static_cast<std::size_t>(kThreads * kLines), lines.size());
  std::vector<int> next(kThreads, 0);
  for (const std::wstring& line : lines) {
    std::vector<std::wstring> f = SplitFields(line);
    ASSERT_EQ(8u, f.size());
    const int t = std::stoi(f[5].substr(6));
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(expected(t, next[t]) + L".", f[7]);
    ++next[t];
  }
}

// The storage of lines outlives the threads and the logger that used it: a
// later logger's threads write their lines into what earlier ones left. Lines
// of both, ASCII and not, of many lengths, must each come out exactly.
TEST(LoggerThreads, LaterLoggerReusesStorageOfEarlierOneAndLinesStayExact) {
  tavro::testing::TempDir tmp;
  auto expected = [](int round, int t, int i) {
    const wchar_t letter = (i % 7 == 0) ? static_cast<wchar_t>(0x4E00 + t) : L'a' + t;
    return std::to_wstring(round) + L":" +
           std::wstring(static_cast<std::size_t>((i * 53 + t * 17) % 700), letter) + L"#" +
           std::to_wstring(i);
  };
  // Two loggers in turn: 2 threads, then 4 threads, each with enough text to
  // fill many blocks of storage.
  struct Round {
    std::string name;
    int threads;
    int lines;
  };
  const Round rounds[] = {{"first", 2, 4000}, {"second", 4, 2000}};
  for (int r = 0; r < 2; ++r) {
    const Round& round = rounds[r];
    std::atomic<int> failures{0};
    {
      auto logger = MakeLogger(tmp, std::wstring(round.name.begin(), round.name.end()), 64, 2);
      std::vector<std::thread> threads;
      for (int t = 0; t < round.threads; ++t) {
        threads.emplace_back([&, t] {
          if (logger->RegisterThread(1, L"TEST", L"worker" + std::to_wstring(t), kTrace) != 63)
            ++failures;
          for (int i = 0; i < round.lines; ++i)
            if (logger->Log(kInfo, expected(r, t, i)) != 63) ++failures;
        });
      }
      for (std::thread& th : threads) th.join();
    }
    EXPECT_EQ(0, failures.load()) << round.name;
    std::vector<std::wstring> lines = LogLines(tmp.file(round.name + ".log"));
    ASSERT_EQ(static_cast<std::size_t>(round.threads * round.lines), lines.size()) << round.name;
    std::vector<int> next(static_cast<std::size_t>(round.threads), 0);
    for (const std::wstring& line : lines) {
      std::vector<std::wstring> f = SplitFields(line);
      ASSERT_EQ(8u, f.size());
      const int t = std::stoi(f[5].substr(6));
      ASSERT_GE(t, 0);
      ASSERT_LT(t, round.threads);
      ASSERT_EQ(expected(r, t, next[static_cast<std::size_t>(t)]) + L".", f[7]) << round.name;
      ++next[static_cast<std::size_t>(t)];
    }
  }
}

TEST(LoggerThreads, ThreadEndDropsRegistrationSoReusedIdStartsFresh) {
  tavro::testing::TempDir tmp;
  auto logger = MakeLogger(tmp, L"reuse");
  std::uint64_t firstId = 0, secondId = 0;
  std::thread first([&] {
    firstId = static_cast<std::uint64_t>(pthread_self());
    EXPECT_EQ(63, logger->RegisterThread(1, L"OLD", L"dead", kTrace));
    EXPECT_EQ(63, logger->Log(kInfo, QRNString(L"from the first thread")));
  });
  first.join();
  int logResult = 0, registerResult = 0, second = 0;
  std::thread next([&] {
    secondId = static_cast<std::uint64_t>(pthread_self());
    logResult = logger->Log(kInfo, QRNString(L"unregistered"));
    registerResult = logger->RegisterThread(1, L"NEW", L"alive", kTrace);
    second = logger->Log(kInfo, QRNString(L"from the second thread"));
  });
  next.join();
  // Whether or not the system handed out the same identifier again, the
  // new thread is not taken for the dead one.
  EXPECT_EQ(58, logResult);
  EXPECT_EQ(63, registerResult);
  EXPECT_EQ(63, second);
  logger.reset();
  std::vector<std::wstring> lines = LogLines(tmp.file("reuse.log"));
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ(L"dead", SplitFields(lines[0])[5]);
  EXPECT_EQ(L"alive", SplitFields(lines[1])[5]);
  RecordProperty("identifier_reused", firstId == secondId ? "yes" : "no");
}

TEST(LoggerThreads, LinesAcceptedBeforeDestructionAreAllWrittenOnBothChannels) {
  tavro::testing::TempDir tmp;
  std::stringbuf captured;
  std::streambuf* saved = std::cout.rdbuf(&captured);
  const int kLines = 5000;
  {
    auto logger = MakeLogger(tmp, L"both");
    ASSERT_EQ(63, logger->RegisterThread(3, L"M", L"T", kTrace));
    for (int i = 0; i < kLines; ++i)
      ASSERT_EQ(63, logger->Log(kInfo, QRNString(L"n" + std::to_wstring(i))));
    // Destroyed at once: the queues still hold most of the lines.
  }
  std::cout.rdbuf(saved);
  EXPECT_EQ(static_cast<std::size_t>(kLines), LogLines(tmp.file("both.log")).size());
  std::string out = captured.str();
  EXPECT_EQ(kLines, std::count(out.begin(), out.end(), '\n'));
  EXPECT_NE(std::string::npos, out.find(" | n4999.\n"));
}

TEST(LoggerThreads, LogAfterShutdownIsRefusedNotQueued) {
  tavro::testing::TempDir tmp;
  auto logger = MakeLogger(tmp, L"late");
  ASSERT_EQ(63, logger->RegisterThread(1, L"M", L"T", kTrace));
  ASSERT_EQ(63, logger->Log(kInfo, QRNString(L"before")));
  ASSERT_EQ(63, logger->DeInitialize());
  EXPECT_EQ(57, logger->Log(kInfo, QRNString(L"after")));
  logger.reset();
  std::vector<std::wstring> lines = LogLines(tmp.file("late.log"));
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(L"before", MessageOf(lines[0]));
}

// ------------------------------------------------------------ process exit

// The process's logger at exit: every line accepted before exit reaches the
// file, while detached threads go on logging through the shutdown.
void LogAndExitWithDetachedThreads(const std::string& folder) {
  QRNLogger* logger = QRNLogger::GetLogger();
  if (logger->SetConfigurations(L"exit", std::wstring(folder.begin(), folder.end()), 64, 2) != 63)
    std::_Exit(3);
  if (logger->RegisterThread(1, L"EXIT", L"main", kTrace) != 63) std::_Exit(4);
  static std::atomic<int> done{0};
  for (int t = 0; t < 4; ++t) {
    std::thread([t] {
      QRNLogger* lg = QRNLogger::GetLogger();
      std::wstring name = L"detached" + std::to_wstring(t);
      lg->RegisterThread(1, L"EXIT", name, kTrace);
      for (int i = 0; i < 1000; ++i) lg->Log(kInfo, QRNString(name + L" " + std::to_wstring(i)));
      ++done;
      for (;;) lg->Log(kInfo, L"%s still running", name.c_str());
    }).detach();
  }
  while (done.load() != 4) std::this_thread::yield();
  for (int i = 0; i < 100; ++i) logger->Log(kInfo, QRNString(L"main " + std::to_wstring(i)));
  std::exit(0);
}

// Death tests run first, while the test program has no other thread, so the
// child is forked without the program being started again.
TEST(LoggerExitDeathTest, LinesBeforeExitAreWrittenWhileDetachedThreadsStillLog) {
  tavro::testing::TempDir tmp;
  EXPECT_EXIT(LogAndExitWithDetachedThreads(tmp.path()), ::testing::ExitedWithCode(0), "");
  // The detached threads' later lines may fill a file (64 MiB) before the
  // last counted line when the machine is slow to run some of the threads:
  // the backups are read first, oldest first.
  std::vector<std::wstring> lines;
  for (const char* name : {"exit0.log", "exit1.log", "exit.log"}) {
    if (!FileExists(tmp.file(name))) continue;
    std::vector<std::wstring> more = LogLines(tmp.file(name));
    lines.insert(lines.end(), more.begin(), more.end());
  }
  std::vector<int> counts(5, 0);
  for (const std::wstring& line : lines) {
    std::wstring message = MessageOf(line);
    if (message.compare(0, 5, L"main ") == 0) {
      EXPECT_EQ(L"main " + std::to_wstring(counts[4]), message);
      ++counts[4];
    } else if (message.compare(0, 8, L"detached") == 0 &&
               message.find(L"still") == std::wstring::npos) {
      int t = message[8] - L'0';
      ASSERT_GE(t, 0);
      ASSERT_LT(t, 4);
      EXPECT_EQ(L"detached" + std::to_wstring(t) + L" " + std::to_wstring(counts[t]), message);
      ++counts[t];
    }
  }
  EXPECT_EQ((std::vector<int>{1000, 1000, 1000, 1000, 100}), counts);
}

}  // namespace
