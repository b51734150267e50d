#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/app.h>
#include <wx/image.h>
#include <wx/intl.h>
#include <wx/mstream.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/wzmutilities.h"
#include "platform/paths.h"
#include "testsupport/file_util.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wx_base_environment.h"

namespace {

using EnvGuard = tavro::testing::ScopedEnv;
using tavro::foundation::GetDomainNameFromHostName;
using tavro::foundation::GetLocaleForOnlineHelpFromCanonicalName;
using tavro::testing::ReadFile;
using tavro::testing::TempDir;
using tavro::testing::WriteFile;

TEST(Locale, LanguageToLocaleTable) {
  struct Case {
    int language;
    const char* locale;
    int width;
  };
  const Case cases[] = {
      {wxLANGUAGE_ENGLISH, "en", 150},
      {wxLANGUAGE_ENGLISH_UK, "en", 150},
      {wxLANGUAGE_SPANISH, "es", 200},
      {wxLANGUAGE_SPANISH_MODERN, "es", 200},
      {wxLANGUAGE_ITALIAN, "it", 245},
      {wxLANGUAGE_JAPANESE, "ja", 200},
      {wxLANGUAGE_DUTCH, "nl", 200},
      {wxLANGUAGE_PORTUGUESE_BRAZILIAN, "pt_BR", 200},
      {wxLANGUAGE_PORTUGUESE, "en", 150},
      {wxLANGUAGE_CHINESE_SIMPLIFIED, "zh_CN", 200},
      {wxLANGUAGE_GERMAN, "de", 200},
      {wxLANGUAGE_FRENCH, "fr", 200},
      {wxLANGUAGE_CZECH, "cs", 200},
      {wxLANGUAGE_POLISH, "pl", 260},
      {wxLANGUAGE_KOREAN, "ko", 200},
      {wxLANGUAGE_RUSSIAN, "ru", 245},
      {wxLANGUAGE_TURKISH, "tr", 200},
      {wxLANGUAGE_CHINESE, "zh_TW", 200},
      {wxLANGUAGE_CHINESE_TRADITIONAL, "zh_TW", 200},
      {wxLANGUAGE_SWEDISH, "en", 150},
      {-1, "en", 150},
      {999999, "en", 150},
  };
  for (const auto& c : cases) {
    SetCurrentWZMLocale(wxLANGUAGE_GERMAN);  // something else first
    SetCurrentWZMLocale(c.language);
    EXPECT_EQ(GetCurrentWZMLocale(), wxString(c.locale)) << c.language;
    EXPECT_EQ(GetButtonWidthForCurrentLanguage(), c.width) << c.language;
  }
}

TEST(Locale, LocaleToLanguageTable) {
  struct Case {
    const char* locale;
    int language;
  };
  const Case cases[] = {
      {"en", wxLANGUAGE_ENGLISH},
      {"es", wxLANGUAGE_SPANISH},
      {"it", wxLANGUAGE_ITALIAN},
      {"ja", wxLANGUAGE_JAPANESE},
      {"nl", wxLANGUAGE_DUTCH},
      {"pt_BR", wxLANGUAGE_PORTUGUESE_BRAZILIAN},
      {"zh_CN", wxLANGUAGE_CHINESE_SIMPLIFIED},
      {"de", wxLANGUAGE_GERMAN},
      {"fr", wxLANGUAGE_FRENCH},
      {"cs", wxLANGUAGE_CZECH},
      {"pl", wxLANGUAGE_POLISH},
      {"ru", wxLANGUAGE_RUSSIAN},
      {"tr", wxLANGUAGE_TURKISH},
      {"zh_TW", wxLANGUAGE_CHINESE_TRADITIONAL},
      {"ko", wxLANGUAGE_KOREAN},
      {"DE", wxLANGUAGE_ENGLISH},
      {"pt", wxLANGUAGE_ENGLISH},
      {"", wxLANGUAGE_ENGLISH},
  };
  for (const auto& c : cases) EXPECT_EQ(GetLocaleForLanguage(c.locale), c.language) << c.locale;
  // Every locale the updater can set maps back to a language that gives it again.
  for (const auto& c : cases) {
    if (c.language == wxLANGUAGE_ENGLISH && std::string(c.locale) != "en") continue;
    SetCurrentWZMLocale(GetLocaleForLanguage(c.locale));
    EXPECT_EQ(GetCurrentWZMLocale(), wxString(c.locale));
  }
}

TEST(Locale, UnsetLocaleReadsAsEnglish) {
  currentWZMLocale.clear();
  EXPECT_EQ(GetCurrentWZMLocale(), wxS("en"));
  EXPECT_EQ(currentWZMLocale, wxS("en"));
}

TEST(ControlIds, StartAt6070AndGrow) {
  ID_DYNAMIC_HIGHEST = -1;
  EXPECT_EQ(GetDynamicControlId(), 6070);
  EXPECT_EQ(GetDynamicControlId(), 6071);
  EXPECT_EQ(GetDynamicControlId(), 6072);
  SetDynamicControlIdStartingValue(7000);
  EXPECT_EQ(GetDynamicControlId(), 7001);
  SetDynamicControlIdStartingValue(-1);
  EXPECT_EQ(GetDynamicControlId(), 6070);
  EXPECT_TRUE(GetNewGUID().empty());
}

TEST(Paths, DirectoryForFileTable) {
  struct Case {
    const char* path;
    const char* dir;
  };
  const Case cases[] = {
      {"/a/b/c.txt", "/a/b"}, {"c.txt", ""}, {"/a\\/b", "/a"},      {"/c.txt", ""},
      {"/a/b/", "/a/b"},      {"", ""},      {"C:\\dir\\file", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(GetDirectoryForFile(c.path), wxString(c.dir)) << c.path;
}

TEST(Paths, ExecutableFolders) {
  // Four levels above ".../Tavro Driver Updater.app/Contents/MacOS/Tavro Driver Updater"
  // is the folder that holds the bundle; here, whatever holds the test program.
  std::string exe = tavro::paths::ExecutablePath();
  std::filesystem::path expected(exe);
  for (int i = 0; i < 4; ++i) expected = expected.parent_path();
  EXPECT_EQ(GetWZMExecutablePath(), wxString::FromUTF8(expected.string().c_str()));
  EXPECT_EQ(GetCurrentExecutableDir(), wxS("")) << "a path without backslashes";
}

TEST(Dates, ISO8601Table) {
  struct Case {
    wxDateTime when;
    const char* text;
  };
  const Case cases[] = {
      {wxDateTime(1, wxDateTime::Mar, 2016, 14, 5, 9), "2016-03-01T14:05:09"},
      {wxDateTime(31, wxDateTime::Dec, 1999, 23, 59, 59, 999), "1999-12-31T23:59:59"},
      {wxDateTime(5, wxDateTime::Jan, 2024, 0, 0, 0), "2024-01-05T00:00:00"},
      {wxDateTime(), ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GetISO6801FormatFromDate(c.when), wxString(c.text)) << c.text;
}

TEST(Domain, HostNameTable) {
  struct Case {
    const char* host;
    const char* domain;
  };
  const Case cases[] = {
      {"pc1.example.com", "example.com"},
      {"pc1.sub.example.com", "sub.example.com"},
      {"pc1.corp.zuv.example", "pc1.corp.zuv.example"},
      {"localhost", ""},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GetDomainNameFromHostName(c.host), wxString(c.domain)) << c.host;
  // The machine's own name: whatever it is, the answer is derived from it without a message.
  EXPECT_EQ(GetDomainName(), GetDomainNameFromHostName(wxGetFullHostName()));
}

TEST(OnlineHelp, LocaleTable) {
  struct Case {
    const char* canonical;
    const char* site;
  };
  const Case cases[] = {
      {"da_DK", "da-dk"}, {"fr_FR", "fr-fr"}, {"fr_CA", "fr-fr"}, {"it_IT", "it-it"},
      {"de_DE", "de-de"}, {"es_ES", "es-es"}, {"nl_NL", "nl-nl"}, {"nb_NO", "no-no"},
      {"sv_SE", "sv-se"}, {"fi_FI", "fi-fi"}, {"pl_PL", "pl-pl"}, {"ru_RU", "ru-ru"},
      {"pt_PT", "pt-br"}, {"pt_BR", "pt-br"}, {"cs_CZ", "cs-cz"}, {"ja_JP", "ja-jp"},
      {"tr_TR", "tr-tr"}, {"ko_KR", "ko-kr"}, {"zh_CN", "zh-cn"}, {"zh_TW", "zh-tw"},
      {"zh_HK", "en-us"}, {"zh", "en-us"},    {"en_GB", "en-us"}, {"el_GR", "en-us"},
      {"", "en-us"},      {"de", "de-de"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GetLocaleForOnlineHelpFromCanonicalName(c.canonical), wxString(c.site))
        << c.canonical;
  EXPECT_TRUE(GetOnlineHelpURL().StartsWith(wxS("http://")));
  EXPECT_TRUE(GetOnlineHelpURL().EndsWith(wxS("/tavrodrivermac/6.2/") + GetLocaleForOnlineHelp()));
}

TEST(SoftwareManager, NeedsInstallTable) {
  TempDir root;
  EnvGuard rootEnv("TAVRO_SYSTEM_ROOT", root.path().c_str());
  auto products = [](std::vector<int> workflows) {
    std::vector<Product> list;
    for (int w : workflows) {
      Product p;
      p.SetInstallationWorkflow(w);
      list.push_back(p);
    }
    return list;
  };
  struct Case {
    std::vector<int> workflows;
    bool managerPresent;
    bool needs;
  };
  const Case cases[] = {
      {{}, false, false}, {{1, 1}, false, false}, {{1, 3}, false, true},
      {{2}, false, true}, {{1, 3}, true, false},  {{0}, false, true},
  };
  const std::string manager = tavro::paths::SoftwareManagerApplicationPath();
  for (const auto& c : cases) {
    std::filesystem::remove_all(tavro::paths::ApplicationsDirectory());
    if (c.managerPresent) std::filesystem::create_directories(manager);
    std::vector<Product> list = products(c.workflows);
    EXPECT_EQ(CheckIfWZMNeedsInstallOrUninstall(&list), c.needs)
        << c.workflows.size() << c.managerPresent;
  }
  EXPECT_FALSE(CheckIfWZMNeedsInstallOrUninstall(nullptr));
}

TEST(UserData, PatchExtractFolderIsCreated) {
  TempDir home;
  EnvGuard homeEnv("HOME", home.path().c_str());
  wxAppConsole::GetInstance()->SetAppName(wxS("Tavro Driver Updater"));
  const std::string want =
      home.path() + "/Library/Application Support/Tavro Driver Updater/PatchExtract";
  EXPECT_EQ(GetPatchExtractDirectory(), wxString::FromUTF8(want.c_str()));
  EXPECT_TRUE(std::filesystem::is_directory(want));
}

// The launch agent's path comes from the system root, which may hold any character: it
// reaches launchctl as one argument, whatever the shell would make of it.
TEST(LaunchAgent, LoadAndUnloadPassThePathAsOneWord) {
  TempDir tmp;
  const std::string root = tmp.mkdir("root it's $(touch x) `y` \"z\"");
  const std::string bin = tmp.mkdir("bin");
  const std::string calls = tmp.file("calls");
  ASSERT_TRUE(
      WriteFile(bin + "/launchctl",
                "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" >> \"$CALLS\"\necho >> \"$CALLS\"\n"));
  ASSERT_EQ(chmod((bin + "/launchctl").c_str(), 0755), 0);
  EnvGuard path("PATH", (bin + ":" + std::getenv("PATH")).c_str());
  EnvGuard callsEnv("CALLS", calls.c_str());
  EnvGuard rootEnv("TAVRO_SYSTEM_ROOT", root.c_str());

  EXPECT_EQ(AddScheduleTask(), 0);
  EXPECT_EQ(DeleteScheduleTask(), 0);
  const std::string agent = root + "/Library/LaunchAgents/com.zuv.trqx.plist";
  EXPECT_EQ(ReadFile(calls), "3|load|-w|" + agent + "|\n3|unload|-w|" + agent + "|\n");
  EXPECT_FALSE(std::filesystem::exists("x"));
}

// The one operation of the Windows build that does something here: a log line.
TEST(WindowsBuild, InstallWZMOnlyLogs) {
  testing::internal::CaptureStdout();
  InstallWZM();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nWill install WZM.");
}

// A 2x1 PNG made by the toolkit itself, then read back through the memory loaders.
TEST(Images, MemoryImages) {
  wxImage::AddHandler(new wxPNGHandler);
  wxImage source(2, 1);
  source.SetRGB(0, 0, 255, 0, 0);
  source.SetRGB(1, 0, 0, 0, 255);
  wxMemoryOutputStream out;
  ASSERT_TRUE(source.SaveFile(out, wxBITMAP_TYPE_PNG));
  std::vector<unsigned char> png(out.GetSize());
  out.CopyTo(png.data(), png.size());

  wxImage image = LoadMemoryImage(png.data(), static_cast<int>(png.size()));
  ASSERT_TRUE(image.IsOk());
  EXPECT_EQ(image.GetWidth(), 2);
  EXPECT_EQ(image.GetRed(0, 0), 255);
  EXPECT_EQ(image.GetBlue(1, 0), 255);

  wxBitmap bitmap = LoadMemoryBitmap(png.data(), static_cast<int>(png.size()));
  ASSERT_TRUE(bitmap.IsOk());
  EXPECT_EQ(bitmap.GetSize(), wxSize(2, 1));
  wxBitmap sized = LoadMemoryBitmapOfSize(png.data(), static_cast<int>(png.size()), wxSize(4, 3));
  ASSERT_TRUE(sized.IsOk());
  EXPECT_EQ(sized.GetSize(), wxSize(4, 3));

  unsigned char junk[] = "not an image at all";
  EXPECT_FALSE(LoadMemoryImage(junk, sizeof junk).IsOk());
  EXPECT_FALSE(LoadMemoryImage(nullptr, 10).IsOk());
  EXPECT_FALSE(LoadMemoryBitmap(junk, sizeof junk).IsOk());
  EXPECT_FALSE(LoadMemoryBitmapOfSize(junk, sizeof junk, wxSize(4, 4)).IsOk());
}

}  // namespace

static ::testing::Environment* const g_wx =
    ::testing::AddGlobalTestEnvironment(new tavro::testing::WxBaseEnvironment);
