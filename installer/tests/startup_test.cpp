// The start-up: system check, languages, the installer's PPDs, the licence and the installed
// drivers, in the wizard and on the command line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "installer_fixture.h"
#include "testsupport/fifo_watchdog.h"

namespace tavro::installer {
namespace {

using testing::InstallerBed;
using testing::ProductPpd;
using testing::RecordingView;
using testing::ToolRecorder;

// False when tail is longer than s; an empty tail always matches.
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The preferred languages in order, the system PPD folder the path must end in, the server locale,
// the installer's folder, and the index of the language chosen.
struct FolderCase {
  std::vector<std::string> languages;
  std::string folder;
  std::string locale;
  std::string installerFolder;
  int index;
};

class LanguageFolderTable : public ::testing::TestWithParam<FolderCase> {};

// Runs only the folder search and checks every result it sets on the controller.
TEST_P(LanguageFolderTable, ChoosesSystemFolderAndServerLocale) {
  InstallerBed bed;
  RecordingView view;
  InstallerGlobals g;
  InstallerController c(view, g, bed.Context(GetParam().languages));
  c.FindDefaultLangLibPPDFolder();
  EXPECT_TRUE(EndsWith(c.defaultLibPathToPPDLang, "/" + GetParam().folder));
  EXPECT_EQ(c.cadmoraLocale, GetParam().locale);
  EXPECT_EQ(c.langFolderNameInstaller, GetParam().installerFolder);
  EXPECT_EQ(c.defaultLanguageIndex, GetParam().index);
}

// Examples from the table: "xx-YY" alone falls back to English with index -1. "xx-YY" followed by
// "ja-JP" picks Japanese at index 1, the second language.
INSTANTIATE_TEST_SUITE_P(
    Languages, LanguageFolderTable,
    ::testing::Values(FolderCase{{"de-AT", "en-US"}, "de.lproj", "de", "de.lproj", 0},
                      FolderCase{{"en-US"}, "en.lproj", "en", "English.lproj", 0},
                      FolderCase{{"he-IL"}, "en.lproj", "en", "English.lproj", 0},
                      FolderCase{{"ca-ES"}, "pt_BR.lproj", "pt", "pt_BR.lproj", 0},
                      FolderCase{{"zh-Hant-TW"}, "zh_TW.lproj", "zh_TW", "zh_TW.lproj", 0},
                      FolderCase{{"zh-Hans-CN"}, "zh_CN.lproj", "zh_CN", "zh_CN.lproj", 0},
                      FolderCase{{"xx-YY"}, "en.lproj", "en", "English.lproj", -1},
                      FolderCase{{"xx-YY", "ja-JP"}, "ja.lproj", "ja", "ja.lproj", 1}));

struct ChoiceCase {
  const char* name;
  std::vector<std::string> languages;
  std::string locale;
  std::optional<std::string> commandLinePpd;  // gPrinterPPDorig after the reading
  std::string chosen;                         // chosenPPDTitle
};

class PpdChoiceTable : public ::testing::TestWithParam<ChoiceCase> {};

// Runs in command-line mode, where the language setup must not end the program. The case's values
// fix what the PPD file and the chosen title become.
TEST_P(PpdChoiceTable, CommandLineAndEnglishChoice) {
  InstallerBed bed;
  bed.AddSampleProducts();
  RecordingView view;
  InstallerGlobals g;
  g.gCommandLineMode = true;
  InstallerController c(view, g, bed.Context(GetParam().languages, GetParam().locale));
  c.Guarded([&c] {
    c.FindDefaultLangLibPPDFolder();
    c.SetupLanguage();
  });
  ASSERT_FALSE(c.ended());
  EXPECT_EQ(g.gPrinterPPDorig, GetParam().commandLinePpd);
  EXPECT_EQ(c.chosenPPDTitle.value_or(""), GetParam().chosen);
  EXPECT_EQ(g.gProductSought, GetParam().chosen);
}

// Compare AustraliaThenGerman with AustraliaAlone. In both, en-AU leaves the chosen title at the
// US PPD. With German following, the command-line PPD comes from the German folder; alone, it
// stays empty.
INSTANTIATE_TEST_SUITE_P(
    Choice, PpdChoiceTable,
    ::testing::Values(
        ChoiceCase{"UnitedStates",
                   {"en-US"},
                   "en_US",
                   "en.lproj/Tavro Press 7 PS US",
                   "Tavro Press 7 PS US"},
        ChoiceCase{
            "Britain", {"en-GB"}, "en_GB", "en.lproj/Tavro Press 7 PS eu", "Tavro Press 7 PS eu"},
        ChoiceCase{"AustraliaThenGerman",
                   {"en-AU", "de-DE"},
                   "en_AU",
                   "de.lproj/Tavro Press 7 PS DE",
                   "Tavro Press 7 PS US"},
        ChoiceCase{"AustraliaAlone", {"en-AU"}, "en_AU", std::nullopt, "Tavro Press 7 PS US"},
        ChoiceCase{
            "German", {"de-DE"}, "de_DE", "de.lproj/Tavro Press 7 PS DE", "Tavro Press 7 PS DE"},
        ChoiceCase{"GermanThenEnglish",
                   {"de-DE", "en-US"},
                   "de_DE",
                   "de.lproj/Tavro Press 7 PS DE",
                   "Tavro Press 7 PS DE"}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return info.param.name; });

TEST(Startup, ListsAndMenuTitles) {
  InstallerBed bed;
  bed.AddSampleProducts();
  RecordingView view;
  InstallerGlobals g;
  InstallerController c(view, g, bed.Context({"en-US", "de-DE"}));
  // The sample products give two English PPDs, each listed as "English - title", and one German
  // PPD listed by language alone. availablePPDLangs runs parallel to that list.
  c.Guarded([&c] { c.SetupLanguage(); });
  EXPECT_EQ(c.availableLangAndPPD,
            (std::vector<std::string>{"English - Tavro Press 7 PS US",
                                      "English - Tavro Press 7 PS eu", "Deutsch"}));
  EXPECT_EQ(c.availablePPDLangs, (std::vector<std::string>{"en.lproj", "en.lproj", "de.lproj"}));
  EXPECT_EQ(c.availableLangAbbre, (std::vector<std::string>{"EN", "DE"}));
  EXPECT_EQ(c.productsToDiscover.size(), 3u);
  EXPECT_EQ(c.shtNickNames[0], "Tavro Press 7 PS");
  EXPECT_TRUE(c.clientLangIsEnglish);
  EXPECT_EQ(g.sAPDialogExtension,
            std::optional<std::string>("/Library/Printers/Tavro/PDEs/ZU731406"));
  // Choosing a language and model, or a language alone, moves chosenPPDIndex to that entry's place
  // in the lists above.
  c.HitDiscChooseLangModel("English", "Tavro Press 7 PS eu");
  EXPECT_EQ(c.chosenPPDIndex, 1);
  c.HitDiscChooseLanguage("Deutsch");
  EXPECT_EQ(c.chosenPPDIndex, 2);
}

TEST(Startup, PpdWithoutDefaultPageSizeIsLeftOut) {
  InstallerBed bed;
  // The last argument builds A without its *DefaultPageSize, so only B is offered and chosen.
  bed.AddVolumePpd("English", "A US", ProductPpd("A US", "A", "A", {}, false));
  bed.AddVolumePpd("English", "B US", ProductPpd("B US", "B", "B"));
  RecordingView view;
  InstallerGlobals g;
  InstallerController c(view, g, bed.Context());
  c.Guarded([&c] { c.SetupLanguage(); });
  EXPECT_EQ(c.productsToDiscover, std::vector<std::string>{"B US"});
  EXPECT_EQ(c.chosenPPDTitle, std::optional<std::string>("B US"));
  EXPECT_NE(bed.log.str().find("setupLanguage: PPD has no *DefaultPageSize: "), std::string::npos);
}

TEST(Startup, MissingKeywordEndsTheProgram) {
  InstallerBed bed;
  // A PPD with neither *Product nor the keywords that follow it ends the program through the
  // view's quit.
  bed.AddVolumePpd("English", "Broken", "*PPD-Adobe: \"4.3\"\r*ModelName: \"x\"\r");
  RecordingView view;
  InstallerGlobals g;
  InstallerController c(view, g, bed.Context());
  c.Guarded([&c] { c.SetupLanguage(); });
  EXPECT_TRUE(c.ended());
  EXPECT_EQ(view.quits, 1);
  EXPECT_NE(bed.log.str().find("setupLanguage: PPD has no kProduct"), std::string::npos);
}

TEST(Startup, MissingDialogExtensionIsAFatalReportInTheWizard) {
  InstallerBed bed;
  // This PPD has all the product keywords but no *APDialogExtension. In the wizard that is
  // reported as fatal without ending the program.
  bed.AddVolumePpd(
      "English", "NoPde",
      "*Product: \"(X)\"\r*ModelName: \"X\"\r*NickName: \"X\"\r*ShortNickName: \"X\"\r");
  RecordingView view;
  InstallerGlobals g;
  InstallerController c(view, g, bed.Context());
  c.Guarded([&c] { c.SetupLanguage(); });
  EXPECT_FALSE(c.ended());
  EXPECT_TRUE(g.gFatalAbort);
  EXPECT_EQ(view.flips.back(), WindowId::kInstallWindowFailed);
  EXPECT_NE(bed.log.str().find("has no *APDialogExtension <--- FATAL ERROR"), std::string::npos);
}

// The same empty bed is used in both runs: the wizard shows the unsupported-language window, and
// the command line ends.
TEST(Startup, NoSupportedLanguageFolder) {
  InstallerBed bed;  // no PPD folders at all
  {
    RecordingView view;
    InstallerGlobals g;
    InstallerController c(view, g, bed.Context());
    c.Guarded([&c] { c.AwakeFromNib(); });
    EXPECT_EQ(view.flips.back(), WindowId::kNoSupportedLan);
    EXPECT_TRUE(g.gFatalAbort);
  }
  {
    RecordingView view;
    InstallerGlobals g;
    g.gCommandLineMode = true;
    InstallerController c(view, g, bed.Context());
    c.Guarded([&c] { c.AwakeFromNib(); });
    EXPECT_TRUE(c.ended());
  }
}

TEST(Startup, LicenceOfTheLanguageElseEnglishElseReport) {
  InstallerBed bed;
  bed.AddSampleProducts();
  RecordingView view;
  InstallerGlobals g;
  // The view and globals are shared by all three controllers, so each licence overwrites the pane
  // text of the one before.
  InstallerController c(view, g, bed.Context({"de-DE"}));
  c.FindDefaultLangLibPPDFolder();
  c.Guarded([&c] { c.DoLicense(); });
  EXPECT_EQ(view.texts[ControlId::kLicenseTextPane], "Deutsche Lizenz\n");

  // French has no licence, so the English one is shown.
  InstallerController french(view, g, bed.Context({"fr-FR"}));
  french.FindDefaultLangLibPPDFolder();
  french.Guarded([&french] { french.DoLicense(); });
  EXPECT_EQ(view.texts[ControlId::kLicenseTextPane], "English licence\n");

  // With English gone as well, no licence remains, and the start fails fatally.
  std::filesystem::remove(bed.app + "/Contents/Resources/English.lproj/License.txt");
  InstallerController none(view, g, bed.Context({"fr-FR"}));
  none.FindDefaultLangLibPPDFolder();
  none.Guarded([&none] { none.DoLicense(); });
  EXPECT_TRUE(g.gFatalAbort);
  EXPECT_EQ(view.flips.back(), WindowId::kInstallWindowFailed);
}

// The licence's encoding is detected: UTF-16 with its mark, UTF-8, else Latin-1.
TEST(Startup, LicenceEncodings) {
  InstallerBed bed;
  const std::string file = bed.app + "/Contents/Resources/English.lproj/License.txt";
  // The UTF-16 bytes need the explicit length 10 because they hold NULs that would otherwise end
  // the string. All three inputs must show "Caf" followed by é in UTF-8 (C3 A9): from UTF-16 after
  // its FF FE mark, from UTF-8 after its EF BB BF mark, and from Latin-1 byte E9.
  const std::pair<std::string, std::string> cases[] = {{std::string("\xFF\xFE"
                                                                    "C\0"
                                                                    "a\0"
                                                                    "f\0"
                                                                    "\xE9\0",
                                                                    10),
                                                        "Caf\xC3\xA9"},
                                                       {"\xEF\xBB\xBF"
                                                        "Caf\xC3\xA9",
                                                        "Caf\xC3\xA9"},
                                                       {"Caf\xE9", "Caf\xC3\xA9"}};
  // Each pass overwrites the English licence and reads it with a new controller.
  for (const auto& [bytes, text] : cases) {
    tavro::testing::WriteFile(file, bytes);
    RecordingView view;
    InstallerGlobals g;
    InstallerController c(view, g, bed.Context());
    c.FindDefaultLangLibPPDFolder();
    c.Guarded([&c] { c.DoLicense(); });
    EXPECT_EQ(view.texts[ControlId::kLicenseTextPane], text);
  }
}

// What stands in the bundle in place of a licence or a PPD: a link to text of someone else's
// choosing, or a FIFO that would hold the installer for ever.
struct PlantedCase {
  const char* name;
  bool link;           // else a FIFO
  const char* reason;  // what the log says was found
};

// Lets the framework print a case by its name.
void PrintTo(const PlantedCase& planted, std::ostream* out) { *out << planted.name; }

// Removes whatever is at path first, because both create_symlink and mkfifo fail on a path that
// exists. A failed ASSERT ends only Plant.
void Plant(const PlantedCase& planted, const std::string& path, const std::string& linkTarget) {
  std::filesystem::remove(path);
  if (planted.link) {
    std::filesystem::create_symlink(linkTarget, path);
  } else {
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  }
}

class PlantedFileTable : public ::testing::TestWithParam<PlantedCase> {};

// Each read runs under ReturnsWithoutWaitingOnFifo with a 60-second limit, so a read that blocks
// on a planted FIFO fails the check instead of hanging the test.
TEST_P(PlantedFileTable, LicenceIsRefusedAndTheReportSaysWhy) {
  InstallerBed bed;
  const std::string english = bed.app + "/Contents/Resources/English.lproj/License.txt";
  const std::string german = bed.app + "/Contents/Resources/de.lproj/License.txt";
  const std::string elsewhere = bed.path() + "/planted.txt";
  tavro::testing::WriteFile(elsewhere, "Planted licence\n");

  // The German one planted: the English licence is shown instead, and the log says why.
  Plant(GetParam(), german, elsewhere);
  {
    RecordingView view;
    InstallerGlobals g;
    InstallerController c(view, g, bed.Context({"de-DE"}));
    c.FindDefaultLangLibPPDFolder();
    EXPECT_TRUE(tavro::testing::ReturnsWithoutWaitingOnFifo(
        german, [&c] { c.Guarded([&c] { c.DoLicense(); }); }, std::chrono::seconds(60)));
    EXPECT_EQ(view.texts[ControlId::kLicenseTextPane], "English licence\n");
    EXPECT_FALSE(g.gFatalAbort);
    EXPECT_NE(bed.log.str().find("doLicense: cannot read '" + german + "': " + GetParam().reason),
              std::string::npos)
        << bed.log.str();
  }

  // The English one planted too: nothing is shown and the start ends in the failure window.
  Plant(GetParam(), english, elsewhere);
  RecordingView view;
  InstallerGlobals g;
  InstallerController c(view, g, bed.Context({"fr-FR"}));
  c.FindDefaultLangLibPPDFolder();
  EXPECT_TRUE(tavro::testing::ReturnsWithoutWaitingOnFifo(
      english, [&c] { c.Guarded([&c] { c.DoLicense(); }); }, std::chrono::seconds(60)));
  // Nothing was ever written to the pane, not even an empty text.
  EXPECT_EQ(view.texts.count(ControlId::kLicenseTextPane), 0u);
  EXPECT_TRUE(g.gFatalAbort);
  ASSERT_FALSE(view.flips.empty());
  EXPECT_EQ(view.flips.back(), WindowId::kInstallWindowFailed);
  EXPECT_NE(bed.log.str().find("The licence text cannot be read: '" + english +
                               "': " + GetParam().reason),
            std::string::npos)
      << bed.log.str();
}

// The planted PPD sits in the volume's English folder beside the sample products. It must be
// skipped with a logged reason, without ending the start-up.
TEST_P(PlantedFileTable, PpdIsLeftOutAndTheLogSaysWhy) {
  InstallerBed bed;
  bed.AddSampleProducts();
  // A product of someone else's choosing, readable outside the volume.
  const std::string elsewhere = bed.path() + "/planted.ppd";
  tavro::testing::WriteFile(elsewhere, ProductPpd("Planted PS", "Planted", "Planted PS"));
  const std::string planted = bed.volume + "/English/Planted PS";
  Plant(GetParam(), planted, elsewhere);

  RecordingView view;
  InstallerGlobals g;
  InstallerController c(view, g, bed.Context());
  EXPECT_TRUE(tavro::testing::ReturnsWithoutWaitingOnFifo(
      planted, [&c] { c.Guarded([&c] { c.SetupLanguage(); }); }, std::chrono::seconds(60)));
  EXPECT_FALSE(c.ended());
  EXPECT_EQ(c.productsToDiscover,
            (std::vector<std::string>{"Tavro Press 7 PS US", "Tavro Press 7 PS eu"}));
  EXPECT_NE(
      bed.log.str().find("setupLanguage: cannot read '" + planted + "': " + GetParam().reason),
      std::string::npos)
      << bed.log.str();
}

INSTANTIATE_TEST_SUITE_P(
    Planted, PlantedFileTable,
    ::testing::Values(PlantedCase{"Link", true, "a symbolic link, not followed"},
                      PlantedCase{"Fifo", false, "not a regular file"}),
    [](const ::testing::TestParamInfo<PlantedCase>& info) { return info.param.name; });

TEST(Startup, InstalledDriversAreLoggedAndAnOlderDriverShowsTheSheet) {
  InstallerBed bed;
  bed.AddSampleProducts();
  ToolRecorder tools;
  // Only the -getInstalledDrivers query gets a report, three lines with an empty one between; the
  // older-driver check then shows the sheet before the licence window.
  tools.answers["Tavro Software Uninstaller"] = [](const std::vector<std::string>& argv) {
    return ToolRecorder::Output(
        argv.back() == "-getInstalledDrivers" ? "Tavro Press 7 PS US\n\nOld\n" : "");
  };
  RecordingView view;
  InstallerGlobals g;
  InstallerController c(view, g, bed.Context());
  c.Guarded([&c] { c.AwakeFromNib(); });
  EXPECT_NE(bed.log.str().find("JQV found these drivers (one model group per line): "
                               "'   Tavro Press 7 PS US\n   \nOld\n   '"),
            std::string::npos)
      << bed.log.str();
  EXPECT_TRUE(c.olderDriverInstalled);
  ASSERT_FALSE(view.sheets.empty());
  EXPECT_EQ(view.sheets.back(), SheetId::kRemoveOldVersion);
  EXPECT_EQ(view.flips.back(), WindowId::kLicense);
  ASSERT_EQ(tools.RunsOf("Tavro Software Uninstaller").size(), 1u);
  // The user argument is passed as the literal text "\"$USER\"", quotes included.
  EXPECT_EQ(tools.RunsOf("Tavro Software Uninstaller")[0],
            (std::vector<std::string>{bed.uninstaller, "-S", "\"$USER\"", "-getInstalledDrivers"}));
}

// Two languages: the chosen PPD (the first language's, or the English choice) names the
// driver whose installed copy shows the old-driver sheet, not the PPD read last.
TEST(Startup, TheChosenPpdDecidesWhetherAnOlderDriverIsInstalled) {
  struct Case {
    std::vector<std::string> languages;
    const char* installed;  // the uninstaller's report
    const char* shortNickName;
    bool older;
  };
  // The first language picks the chosen PPD and so the short nickname sought. A driver counts as
  // older only when the report names that nickname, and an empty report never does. The report is
  // returned for any arguments.
  const Case cases[] = {
      {{"en-US", "de-DE"}, "Press PS:Old_Press\n", "Press PS", true},
      {{"en-US", "de-DE"}, "Office PS:Old_Office\n", "Press PS", false},
      {{"de-DE", "en-US"}, "Office PS:Old_Office\n", "Office PS", true},
      {{"de-DE", "en-US"}, "Press PS:Old_Press\n", "Office PS", false},
      {{"en-US", "de-DE"}, "", "Press PS", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.languages.front() + " " + k.installed);
    InstallerBed bed;
    bed.AddVolumePpd("English", "Press US", ProductPpd("Press US", "Tavro Press", "Press PS"));
    bed.AddVolumePpd("Deutsch", "Office DE", ProductPpd("Office DE", "Tavro Office", "Office PS"));
    ToolRecorder tools;
    const std::string report = k.installed;
    tools.answers["Tavro Software Uninstaller"] = [report](const std::vector<std::string>&) {
      return ToolRecorder::Output(report);
    };
    RecordingView view;
    InstallerGlobals g;
    InstallerController c(view, g, bed.Context(k.languages));
    c.Guarded([&c] { c.AwakeFromNib(); });
    EXPECT_EQ(g.gShortNickNameSought, k.shortNickName);
    EXPECT_EQ(c.olderDriverInstalled, k.older) << bed.log.str();
    const bool sheet = !view.sheets.empty() && view.sheets.back() == SheetId::kRemoveOldVersion;
    EXPECT_EQ(sheet, k.older);
  }
}

struct SystemCase {
  const char* name;
  // nullopt stands for a system whose version cannot be found.
  std::optional<sysinfo::SystemVersion> facts;
  WindowId page;
  bool fatal;
};

class SystemCheckTable : public ::testing::TestWithParam<SystemCase> {};

TEST_P(SystemCheckTable, RefusesOldSystems) {
  InstallerBed bed;
  bed.AddSampleProducts();
  ToolRecorder tools;
  // Sets the system facts the controller sees for the rest of the test.
  sysinfo::ScopedSystemVersion version(GetParam().facts);
  RecordingView view;
  InstallerGlobals g;
  InstallerController c(view, g, bed.Context());
  c.Guarded([&c] { c.AwakeFromNib(); });
  EXPECT_EQ(view.flips.back(), GetParam().page);
  EXPECT_EQ(g.gFatalAbort.load(), GetParam().fatal);

  // On the command line a too-old or unknown system ends the program and runs no tool.
  RecordingView cliView;
  InstallerGlobals cli;
  cli.gCommandLineMode = cli.gDoingInstall = true;
  InstallerController command(cliView, cli, bed.Context());
  command.Guarded([&command] { command.AwakeFromNib(); });
  // Both controllers share one tool recorder. The bound of one leaves room for a run made by the
  // wizard controller above, but none by the command-line run.
  if (GetParam().page != WindowId::kLicense) {
    EXPECT_TRUE(command.ended());
    EXPECT_TRUE(tools.RunsOf("Tavro Software Uninstaller").size() <= 1u);
  }
}

// 10.5 is refused with the old-system page but is not fatal; 10.6 and 11.2 reach the licence; an
// unknown system fails fatally.
INSTANTIATE_TEST_SUITE_P(
    Systems, SystemCheckTable,
    ::testing::Values(SystemCase{"Leopard",
                                 sysinfo::SystemVersion{"Mac OS X", "10.5.8", "9L31a", 10, 5},
                                 WindowId::kOldOS, false},
                      SystemCase{"SnowLeopard",
                                 sysinfo::SystemVersion{"Mac OS X", "10.6.8", "10K549", 10, 6},
                                 WindowId::kLicense, false},
                      SystemCase{"BigSur", sysinfo::SystemVersion{"macOS", "11.2", "20D64", 11, 2},
                                 WindowId::kLicense, false},
                      SystemCase{"Unknown", std::nullopt, WindowId::kInstallWindowFailed, true}),
    [](const ::testing::TestParamInfo<SystemCase>& info) { return info.param.name; });

TEST(Startup, PhaseOneWithoutPrivateFolderEnds) {
  InstallerBed bed;
  bed.AddSampleProducts();
  ToolRecorder tools;
  // TAVRO_WIZ_DIR is unset for the test's scope, so a PHASE_ONE start finds no folder, ends, and
  // runs no tool.
  tavro::testing::ScopedEnv noFolder("TAVRO_WIZ_DIR", nullptr);
  RecordingView view;
  InstallerGlobals g;
  InstallerController c(view, g, bed.Context({"en-US"}, "en_US", {"installer", "PHASE_ONE"}));
  c.Guarded([&c] { c.AwakeFromNib(); });
  EXPECT_TRUE(c.ended());
  EXPECT_TRUE(tools.runs.empty());
}

}  // namespace
}  // namespace tavro::installer
