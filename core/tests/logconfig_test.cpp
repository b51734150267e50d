// The logger's optional configuration file QRNLoggerConfig.xml.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>

#include "logger_test_support.h"
#include "qrncore/qrnlogconfigdata.h"
#include "qrncore/qrnlogfileparser.h"
#include "qrncore/qrnlogger.h"
#include "qrnloggerimpl.h"

namespace {

// The two levels these tests log with. A thread registered at trace lets the info lines through.
const QRNLogger::QRNLogLevel kTrace = QRNLogger::QRN_LOG_TRACE;
const QRNLogger::QRNLogLevel kInfo = QRNLogger::QRN_LOG_INFO;

// Wraps settings in the QRNLoggerConfig and LogFile elements that the parser looks for.
std::string Config(const std::string& logFile) {
  return "<QRNLoggerConfig><LogFile>" + logFile + "</LogFile></QRNLoggerConfig>";
}

// Runs the test body with the working folder set to a fresh folder.
class InWorkingFolder : public ::testing::Test {
 protected:
  // Each test starts in a fresh empty folder. The shared configuration record is dropped so that
  // earlier tests' settings cannot leak in.
  void SetUp() override {
    ASSERT_NE(nullptr, getcwd(saved_, sizeof saved_));
    ASSERT_EQ(0, chdir(tmp_.path().c_str()));
    QRNLogConfigData::DeleteLogConfigData();
  }
  // The record is dropped again so later tests see defaults. The working folder is restored before
  // tmp_ is destroyed with the fixture.
  void TearDown() override {
    QRNLogConfigData::DeleteLogConfigData();
    ASSERT_EQ(0, chdir(saved_));
  }

  tavro::testing::TempDir tmp_;
  char saved_[4096];
};

// result is the parser's return value: 63 when the file is accepted, 59 when refused. The last
// three fields are the record's expected contents afterwards.
struct FileCase {
  const char* what;
  std::string document;
  int result;
  const wchar_t* name;  // expected record afterwards
  std::uint64_t maxSize;
  std::uint32_t backups;
};

// 0x100000 bytes is 1 MiB, the size kept when no MaxFileSize is applied.
const std::uint64_t kDefaultSize = 0x100000;

class LogConfigFile : public InWorkingFolder, public ::testing::WithParamInterface<FileCase> {};

// The parser fills the shared record returned by GetLogConfigData. A file never sets the folder.
TEST_P(LogConfigFile, ParsesIntoRecord) {
  const FileCase& c = GetParam();
  tavro::testing::WriteFile("settings.xml", c.document);
  QRNLogFileParser parser(QRNString(L"settings.xml"));
  EXPECT_EQ(c.result, parser.ParseLogConfigFile()) << c.what;
  QRNLogConfigData* record = QRNLogConfigData::GetLogConfigData();
  EXPECT_EQ(std::wstring(c.name), std::wstring(record->m_logFileName)) << c.what;
  EXPECT_EQ(c.maxSize, record->m_maxFileSize) << c.what;
  EXPECT_EQ(c.backups, record->m_backupCount) << c.what;
  EXPECT_TRUE(record->m_logFolder.empty()) << c.what;
}

// MaxFileSize is in MiB, shifted left by 20 bits into 64 bits. Leading blanks are skipped and
// reading stops at the first non-digit. BackupCount above 2, or negative, ends at 2. The top
// element matches in any case; inner ones do not. A refused document leaves every value at its
// default, including valid ones.
INSTANTIATE_TEST_SUITE_P(
    Documents, LogConfigFile,
    ::testing::Values(
        FileCase{"all three settings",
                 Config("<FileName>app</FileName><MaxFileSize>5</MaxFileSize>"
                        "<BackupCount>1</BackupCount>"),
                 63, L"app", 5ull << 20, 1},
        FileCase{"backup count capped", Config("<BackupCount>7</BackupCount>"), 63, L"",
                 kDefaultSize, 2},
        FileCase{"negative backup count", Config("<BackupCount>-1</BackupCount>"), 63, L"",
                 kDefaultSize, 2},
        FileCase{"number counts up to its last digit", Config("<MaxFileSize> 3MB</MaxFileSize>"),
                 63, L"", 3ull << 20, 2},
        FileCase{"size without digits", Config("<MaxFileSize>big</MaxFileSize>"), 63, L"", 0, 2},
        FileCase{"negative size wraps", Config("<MaxFileSize>-1</MaxFileSize>"), 63, L"",
                 static_cast<std::uint64_t>(-1) << 20, 2},
        FileCase{"size in 64 bits", Config("<MaxFileSize>8192</MaxFileSize>"), 63, L"",
                 8192ull << 20, 2},
        FileCase{"empty elements", Config("<FileName/><MaxFileSize/><BackupCount/>"), 63, L"",
                 kDefaultSize, 2},
        FileCase{"top element in other case",
                 "<qrnloggerCONFIG><LogFile><FileName>x</FileName></LogFile></qrnloggerCONFIG>", 63,
                 L"x", kDefaultSize, 2},
        FileCase{"config element inside another",
                 "<Settings><QRNLoggerConfig><LogFile><BackupCount>0</BackupCount></LogFile>"
                 "</QRNLoggerConfig><Other/></Settings>",
                 63, L"", kDefaultSize, 0},
        FileCase{"inner elements are case-sensitive",
                 "<QRNLoggerConfig><logfile><FileName>x</FileName></logfile></QRNLoggerConfig>", 63,
                 L"", kDefaultSize, 2},
        FileCase{"setting names are case-sensitive",
                 Config("<filename>x</filename><BackupCount>1</BackupCount>"), 63, L"",
                 kDefaultSize, 1},
        FileCase{"no expected elements", "<Other><LogFile/></Other>", 63, L"", kDefaultSize, 2},
        FileCase{"name leading out of the folder",
                 Config("<FileName>../app</FileName><BackupCount>1</BackupCount>"), 59, L"",
                 kDefaultSize, 2},
        FileCase{"name with a folder", Config("<FileName>sub/app</FileName>"), 59, L"",
                 kDefaultSize, 2},
        FileCase{"absolute name", Config("<FileName>/tmp/app</FileName>"), 59, L"", kDefaultSize,
                 2},
        FileCase{"unmatched end tag (a warning)",
                 "<QRNLoggerConfig><LogFile><BackupCount>1</BackupCount></QRNLoggerConfig>", 59,
                 L"", kDefaultSize, 2},
        FileCase{"unknown entity", Config("<FileName>a&bogus;</FileName>"), 59, L"", kDefaultSize,
                 2},
        FileCase{"empty file", "", 59, L"", kDefaultSize, 2}));

// A missing file is refused the same way as a bad one, and the defaults stay.
TEST_F(InWorkingFolder, MissingFileIsRefused) {
  QRNLogFileParser parser(QRNString(L"absent.xml"));
  EXPECT_EQ(59, parser.ParseLogConfigFile());
  EXPECT_EQ(kDefaultSize, QRNLogConfigData::GetLogConfigData()->m_maxFileSize);
}

// The logger reads the file from the working folder when it is built.
TEST_F(InWorkingFolder, LoggerAppliesFileFromWorkingFolder) {
  // QRNLoggerConfig.xml in the working folder is read when QRNLoggerImpl is constructed, before
  // any other call.
  tavro::testing::WriteFile("QRNLoggerConfig.xml",
                            Config("<FileName>app</FileName><MaxFileSize>0</MaxFileSize>"
                                   "<BackupCount>1</BackupCount>"));
  {
    QRNLoggerImpl logger;
    QRNLogConfigData* record = QRNLogConfigData::GetLogConfigData();
    EXPECT_EQ(L"app", std::wstring(record->m_logFileName));
    ASSERT_EQ(63, logger.RegisterThread(1, L"M", L"T", kTrace));
    ASSERT_EQ(63, logger.Log(kInfo, QRNString(L"first")));
    ASSERT_EQ(63, logger.Log(kInfo, QRNString(L"second")));
  }
  // A limit of 0 rotates before every line, into app0.log only.
  std::vector<std::wstring> current = LogLines(tmp_.file("app.log"));
  std::vector<std::wstring> backup = LogLines(tmp_.file("app0.log"));
  ASSERT_EQ(1u, current.size());
  ASSERT_EQ(1u, backup.size());
  EXPECT_EQ(L"second", MessageOf(current[0]));
  EXPECT_EQ(L"first", MessageOf(backup[0]));
  // With a backup count of 1 only app0.log is kept; a second backup never appears.
  EXPECT_FALSE(FileExists(tmp_.file("app1.log")));
}

// SetConfigurations, called after construction, replaces whatever the file set. The log lands in
// mine.log, and app.log is never made.
TEST_F(InWorkingFolder, SetConfigurationsOverridesFile) {
  tavro::testing::WriteFile("QRNLoggerConfig.xml", Config("<FileName>app</FileName>"));
  {
    QRNLoggerImpl logger;
    ASSERT_EQ(63, logger.SetConfigurations(L"mine", QRNString(WidePath(tmp_)), 1, 2));
    ASSERT_EQ(63, logger.RegisterThread(1, L"M", L"T", kTrace));
    ASSERT_EQ(63, logger.Log(kInfo, QRNString(L"x")));
  }
  EXPECT_TRUE(FileExists(tmp_.file("mine.log")));
  EXPECT_FALSE(FileExists(tmp_.file("app.log")));
}

TEST_F(InWorkingFolder, FileElsewhereLeavesNoTrace) {
  // The file is only looked for in the working folder itself. A copy in a subfolder leaves the
  // name empty.
  ASSERT_EQ(0, mkdir("elsewhere", 0700));
  tavro::testing::WriteFile("elsewhere/QRNLoggerConfig.xml", Config("<FileName>app</FileName>"));
  QRNLoggerImpl logger;
  EXPECT_TRUE(QRNLogConfigData::GetLogConfigData()->m_logFileName.empty());
}

// The file is refused because its name leads out of the folder. Every setting falls back to its
// default, so the log uses the default name inside the working folder.
TEST_F(InWorkingFolder, RefusedNameKeepsLogInsideFolder) {
  ASSERT_EQ(0, mkdir("inner", 0700));
  ASSERT_EQ(0, chdir("inner"));
  tavro::testing::WriteFile("QRNLoggerConfig.xml",
                            Config("<FileName>../escaped</FileName><BackupCount>1</BackupCount>"));
  {
    QRNLoggerImpl logger;
    // The whole file is refused, not only the name.
    EXPECT_EQ(2u, QRNLogConfigData::GetLogConfigData()->m_backupCount);
    ASSERT_EQ(63, logger.RegisterThread(1, L"M", L"T", kTrace));
    ASSERT_EQ(63, logger.Log(kInfo, QRNString(L"x")));
  }
  ASSERT_EQ(0, chdir(".."));
  EXPECT_FALSE(FileExists(tmp_.file("escaped.log")));
  std::string process = program_invocation_short_name;
  // The default name is the process name cut to 8 characters, matching the rule checked with the
  // empty-name configuration.
  EXPECT_TRUE(FileExists(tmp_.file("inner/" + process.substr(0, 8) + ".log")));
}

}  // namespace
