#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/app.h>

#include <chrono>
#include <clocale>
#include <filesystem>
#include <locale>
#include <string>
#include <thread>
#include <vector>
#include <cwctype>

#include "foundation/wzmlogger.h"
#include "testsupport/file_util.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wx_base_environment.h"

namespace {

using EnvGuard = tavro::testing::ScopedEnv;
using tavro::testing::ReadFile;
using tavro::testing::TempDir;

// The log file holds UTF-32LE characters with "\r\n" line ends.
std::vector<std::wstring> ReadLogLines(const std::string& path) {
  const std::string bytes = ReadFile(path);
  std::wstring text;
  for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + i);
    text.push_back(
        static_cast<wchar_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<unsigned>(b[3]) << 24));
  }
  std::vector<std::wstring> lines;
  size_t start = 0;
  for (size_t end; (end = text.find(L"\r\n", start)) != std::wstring::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// The text of the line after the fixed fields, when its thread and level are as given.
bool LineHas(const std::wstring& line, const std::wstring& thread, const std::wstring& level,
             const std::wstring& message) {
  const std::wstring tail = L" | TRQX | " + thread + L" | " + level + L" | " + message + L".";
  return line.size() >= tail.size() &&
         line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

bool AnyLineHas(const std::vector<std::wstring>& lines, const std::wstring& thread,
                const std::wstring& level, const std::wstring& message) {
  for (const auto& l : lines)
    if (LineHas(l, thread, level, message)) return true;
  return false;
}

bool AnyLineContains(const std::vector<std::wstring>& lines, const std::wstring& text) {
  for (const auto& l : lines)
    if (l.find(text) != std::wstring::npos) return true;
  return false;
}

// "dd/mm/yyyy hh:mm:ss | host | process | tid | TRQX | main | INFO | <message>."
bool HasLineForm(const std::wstring& line, const std::wstring& message) {
  const std::wstring digits = L"dd/dd/dddd dd:dd:dd | ";
  if (line.size() < digits.size()) return false;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (digits[i] == L'd' ? !iswdigit(line[i]) : line[i] != digits[i]) return false;
  }
  // host, process and thread id, then the fixed fields.
  size_t pos = digits.size();
  for (int field = 0; field < 3; ++field) {
    size_t bar = line.find(L" | ", pos);
    if (bar == std::wstring::npos || (field == 1 && bar == pos)) return false;
    if (field == 2) {
      if (bar == pos) return false;
      for (size_t i = pos; i < bar; ++i)
        if (!iswdigit(line[i])) return false;
    }
    pos = bar + 3;
  }
  return line.substr(pos) == L"TRQX | main | INFO | " + message + L".";
}

// The logger writes on its own threads: wait until a line shows up.
bool WaitForLine(const std::string& path, const std::wstring& text) {
  for (int i = 0; i < 600; ++i) {
    if (AnyLineContains(ReadLogLines(path), text)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Standard output sent elsewhere for one scope (the rotation writes megabytes).
class QuietStdout {
 public:
  QuietStdout() {
    fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  ~QuietStdout() {
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

TEST(OutputString, PrintsTextAsItStands) {
  testing::internal::CaptureStdout();
  OutputString(wxS("100%s"));
  OutputString(wxS("%d \u00e9"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "100%s%d \xc3\xa9");
}

// The whole life of the updater's log in one process, as the application runs it:
// the logger is configured once per process.
TEST(WZMLogger, LogLifecycle) {
  // A home folder with a non-ASCII name, and a process locale of plain C in which
  // the locale's multibyte conversion cannot express it; the library's own
  // conversions use a UTF-8 C++ locale.
  std::locale::global(std::locale("C.UTF-8"));
  std::setlocale(LC_ALL, "C");
  TempDir tmp;
  const std::string home = tmp.mkdir("h\xc3\xb6me");
  EnvGuard homeEnv("HOME", home.c_str());
  wxAppConsole::GetInstance()->SetAppName(wxS("Tavro Driver Updater"));
  const std::string dataDir = home + "/Library/Application Support/Tavro Driver Updater";
  const std::string logDir = dataDir + "/Logs";
  const std::string log = logDir + "/TRQX.log";

  // Before the logger is set up a line is only echoed.
  testing::internal::CaptureStdout();
  WriteLog(wxS("before init"), WZMLogger::WZM_LOG_INFO);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nbefore init");

  // A first start creates the user data folder and its Logs folder, asked for with mode 0777
  // and made 0755 whatever the umask.
  std::filesystem::create_directories(home + "/Library/Application Support");
  mode_t oldMask = umask(0);
  EXPECT_EQ(WZMLogger::GetLogFileDir(), wxString::FromUTF8(logDir.c_str()));
  umask(oldMask);
  for (const std::string& dir : {dataDir, logDir}) {
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0) << dir;
    EXPECT_EQ(st.st_mode & 0777, 0755u) << dir;
  }

  WZMLogger::InitializeLogger();

  // Levels, and text that looks like a format.
  // The level as a plain number: values outside the enumeration are meaningful.
  struct Level {
    int level;
    const wchar_t* name;
  };
  const Level levels[] = {{0, L"CRITICAL"}, {1, L"ERROR"}, {2, L"WARNING"}, {3, L"INFO"},
                          {4, L"DEBUG"},    {7, L"TRACE"}, {-1, L"TRACE"}};
  for (const auto& l : levels)
    WriteLog(wxString::Format("level %d", l.level), static_cast<WZMLogger::WZMLogLevel>(l.level));
  testing::internal::CaptureStdout();
  WriteLog(wxS("100% sure: %d %s %n"), WZMLogger::WZM_LOG_INFO);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n100% sure: %d %s %n");
  WriteLog(wxS("caf\u00e9 \u65e5\u672c"), WZMLogger::WZM_LOG_INFO);

  // A worker thread registers under its own name; the thread that takes its id
  // after it ended is not logged under that name.
  std::thread worker([] {
    WZMLogger::InitializeLoggerSubThread(wxS("PkgDownloader"));
    WriteLog(wxS("from the downloader"), WZMLogger::WZM_LOG_INFO);
  });
  worker.join();
  for (int i = 0; i < 4; ++i) {
    std::thread later(
        [] { WriteLog(wxS("from an unregistered thread"), WZMLogger::WZM_LOG_INFO); });
    later.join();
  }
  WriteLog(wxS("marker one"), WZMLogger::WZM_LOG_INFO);
  ASSERT_TRUE(WaitForLine(log, L"marker one")) << "the log is written in the user data folder";

  std::vector<std::wstring> lines = ReadLogLines(log);
  EXPECT_FALSE(AnyLineContains(lines, L"before init"));
  for (const auto& l : levels)
    EXPECT_TRUE(AnyLineHas(lines, L"main", l.name, L"level " + std::to_wstring(l.level)))
        << l.level;
  EXPECT_TRUE(AnyLineHas(lines, L"main", L"INFO", L"100% sure: %d %s %n"));
  EXPECT_TRUE(AnyLineHas(lines, L"main", L"INFO", L"caf\u00e9 \u65e5\u672c"));
  EXPECT_TRUE(AnyLineHas(lines, L"PkgDownloader", L"INFO", L"from the downloader"));
  EXPECT_FALSE(AnyLineContains(lines, L"from an unregistered thread"));

  // The core logger's line form: date and time, host, process, thread id, module,
  // thread name, level, message and a full stop.
  bool formed = false;
  for (const auto& l : lines) formed = formed || HasLineForm(l, L"marker one");
  EXPECT_TRUE(formed);

  // Rotation: files of at most 2 MiB, TRQX0.log the older backup, TRQX1.log the newer.
  {
    QuietStdout quiet;
    const wxString filler(wxS('x'), 2000);
    for (int i = 0; i < 1100; ++i)
      WriteLog(wxString::Format("fill %04d ", i) + filler, WZMLogger::WZM_LOG_INFO);
    WriteLog(wxS("marker two"), WZMLogger::WZM_LOG_INFO);
  }
  ASSERT_TRUE(WaitForLine(log, L"marker two"));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(logDir)) {
    names.push_back(entry.path().filename().string());
    EXPECT_LE(entry.file_size(), 2u * 1024 * 1024) << entry.path();
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"TRQX.log", "TRQX0.log", "TRQX1.log"}));
  const auto older = ReadLogLines(logDir + "/TRQX0.log");
  const auto newer = ReadLogLines(logDir + "/TRQX1.log");
  ASSERT_FALSE(older.empty());
  ASSERT_FALSE(newer.empty());
  EXPECT_LT(older.back().substr(older.back().find(L"fill ")),
            newer.front().substr(newer.front().find(L"fill ")));

  // After StopLogger a line is only echoed.
  WZMLogger::StopLogger();
  testing::internal::CaptureStdout();
  WriteLog(wxS("after stop"), WZMLogger::WZM_LOG_INFO);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nafter stop");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(AnyLineContains(ReadLogLines(log), L"after stop"));
}

}  // namespace

static ::testing::Environment* const g_wx =
    ::testing::AddGlobalTestEnvironment(new tavro::testing::WxBaseEnvironment);
