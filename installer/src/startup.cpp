// The installer's start-up: system check, the user's language, the installer's own PPDs,
// the licence text and the installed drivers; then the licence, phase one or the command.
#include <dirent.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "installer/installer_controller.h"
#include "installer/installer_text.h"
#include "installer/wiz_markers.h"
#include "platform/paths.h"
#include "platform/sysinfo.h"
#include "read_at_most.h"

#ifndef TAVRO_INSTALLER_VERSION
// The version shown in the window when the build defines none.
#define TAVRO_INSTALLER_VERSION "0"
#endif

namespace tavro::installer {

namespace {

constexpr const char* kSupportURL = "https://support.tavro.example/";

// The entries of a folder, sorted by name as the Mac's file systems list them; hidden
// entries (a Finder's .DS_Store) are no PPDs. Empty when the folder cannot be read.
std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  // readdir gives no fixed order, hence the sort below. The sort is byte-wise, so upper-case names
  // come before lower-case ones.
  while (struct dirent* entry = ::readdir(dir)) {
    // This also skips "." and "..".
    if (entry->d_name[0] == '.') continue;
    names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// The licence's text in UTF-8, its encoding detected: UTF-16 with a byte-order mark,
// UTF-8 (a mark dropped), else Latin-1.
std::string DecodeText(const std::string& bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  const char* from = nullptr;
  if (n >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
    from = "UTF-16";  // iconv reads the byte-order mark
  } else if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    return bytes.substr(3);
  } else if (IsValidUtf8(bytes)) {
    return bytes;
  } else {
    from = "ISO-8859-1";
  }
  iconv_t cd = ::iconv_open("UTF-8", from);
  // If the converter cannot be opened, the raw bytes are returned unchanged.
  if (cd == reinterpret_cast<iconv_t>(-1)) return bytes;
  // Twice the input covers both cases: a Latin-1 byte becomes at most 2 UTF-8 bytes, and 2 UTF-16
  // bytes become at most 3. The 16 bytes are spare.
  std::string out(n * 2 + 16, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = n;
  char* dst = out.data();
  size_t outLeft = out.size();
  ::iconv(cd, &in, &inLeft, &dst, &outLeft);
  ::iconv_close(cd);
  // The result of iconv is not checked: on a bad sequence the conversion stops, and what was
  // converted up to then is kept.
  out.resize(out.size() - outLeft);
  return out;
}

// The system's version number as the old version call gave it: 0x1068 for 10.6.8.
int MacVersionNumber(const sysinfo::SystemVersion& facts) {
  int bugfix = 0;
  size_t second = facts.productVersion.find('.');
  if (second != std::string::npos) {
    size_t third = facts.productVersion.find('.', second + 1);
    if (third != std::string::npos) bugfix = std::atoi(facts.productVersion.c_str() + third + 1);
  }
  if (facts.major > 10) return 0x10FF;
  int minor = std::clamp(facts.minor, 0, 15);
  bugfix = std::clamp(bugfix, 0, 15);
  int major = facts.major == 10 ? 0x10 : std::clamp(facts.major, 0, 9);
  return (major << 8) | (minor << 4) | bugfix;
}

// An empty or one-letter code never matches.
bool StartsWithEnglish(const std::string& code) { return code.compare(0, 2, "EN") == 0; }

}  // namespace

void InstallerController::CheckPkgPhaseOne() {
  // Phase one is on only when the first argument after the program's name is exactly "PHASE_ONE".
  PKGPhaseOneEnabled = context_.arguments.size() > 1 && context_.arguments[1] == "PHASE_ONE";
}

void InstallerController::AwakeFromNib() {
  CheckPkgPhaseOne();
  if (PKGPhaseOneEnabled) {
    markers::WizardFolder folder = markers::WizardFolder::FromEnvironment();
    if (!folder.valid()) {
      // Without its private folder the package's scripts and the wizard cannot reach each
      // other; running on would install nothing and leave the package waiting for ever.
      Log(Format("awakeFromNib: PHASE_ONE without a usable %s folder ('%s': %s), exit",
                 markers::kFolderVariable, folder.path().c_str(), folder.error().c_str()));
      EndProgram();
    }
  }
  view_.SetText(ControlId::kZuvSupportURLField, kSupportURL);
  ControlState hidden;
  hidden.visible = false;
  view_.SetControl(ControlId::kIpAddrServerNoPrintersFound, hidden);
  view_.SetControl(ControlId::kIpAddrServerScrollView, hidden);
  view_.SetControl(ControlId::kInstallerBarberPole, hidden);
  installableOptionsString.clear();
  g.gFatalAbort = false;
  g.gNetDiscoverActive = false;
  g.gAbortNetActEnable = false;
  g.gAbortNetActivity = false;

  // System check.
  std::optional<sysinfo::SystemVersion> facts = sysinfo::ReadSystemVersion();
  // Stays empty when the system facts cannot be read.
  g.operatingSystemVersionString =
      facts ? "Version " + facts->productVersion + " (Build " + facts->buildVersion + ")" : "";
  Log("operatingSystemVersionString " + g.operatingSystemVersionString);
  // A version string containing "10.1" skips the numeric check altogether.
  if (g.operatingSystemVersionString.find("10.1") == std::string::npos) {
    if (!facts || facts->major < 0) {
      ReportAndAbort("awakeFromNib: Gestalt() != noErr:", -1);
      Log("CFA");
      return;
    }
    int number = MacVersionNumber(*facts);
    Log(Format("Gestalt MacVersion 0x%x", number));
    // Because bugfix is clamped to F, 0x105F is the highest value that any 10.5.x can give, so
    // every 10.5 release and every older one exits.
    if (number <= 0x105F) {
      Log(Format("MacVersion 0x%x, must exit ", number));
      if (g.gCommandLineMode) EndProgram();
      FlipWindow(WindowId::kOldOS);
      return;
    }
  }

  installDriverOnlyFlag = false;
  addingAnotherPrinter = false;
  chosenPrinterTitle.reset();
  serverName.reset();
  defaultLanguageIndex = -1;
  // Order matters here. This call sets langFolderNameInstaller, which DoLicense needs.
  // SetupLanguage may set gFatalAbort, which the check below acts on.
  FindDefaultLangLibPPDFolder();
  SetupLanguage();
  if (g.gFatalAbort) {
    Log("CFA");
    return;
  }
  abortingAction = false;
  requestedSearchType = 0;
  ControlState transparent;
  transparent.opacity = 0.0;
  view_.SetControl(ControlId::kInstallWindowDoneButton, transparent);
  view_.SetText(ControlId::kInstallWindowDoneButton, "");
  Log("awakeFromNib: 10.14 fix active");
  // Cleared so that DoLicense, which returns early once the text is set, reads the text again.
  licenseTextString.reset();
  DoLicense();
  if (g.gFatalAbort) {
    Log("CFA");
    return;
  }
  view_.SetText(ControlId::kVersionString, TAVRO_INSTALLER_VERSION);

  // Installed drivers, as the uninstaller lists them.
  process::Result drivers =
      RunVolumeTool(UninstallerPath(), {"-S", "\"$USER\"", "-getInstalledDrivers"});
  if (g.gFatalAbort) {
    Log("CFA");
    return;
  }
  const std::string& output = drivers.output;
  if (!output.empty()) {
    // Each line of the output gets a three-space indent, added after a newline unless the
    // character before that newline was also a newline. For example, "A\nB" becomes "   A\n   B".
    std::string indented = "   ";
    for (size_t i = 0; i < output.size(); ++i) {
      indented.push_back(output[i]);
      if (output[i] == '\n' && (i == 0 || output[i - 1] != '\n')) indented += "   ";
    }
    Log("JQV found these drivers (one model group per line): '" + indented + "'");
  }
  // A plain substring match of either nickname. An empty nickname is skipped, since it would match
  // any output.
  olderDriverInstalled =
      (!g.gShortNickNameSought.empty() &&
       output.find(g.gShortNickNameSought) != std::string::npos) ||
      (!g.gNickNameSought.empty() && output.find(g.gNickNameSought) != std::string::npos);

  agreedWithLicense = false;
  // The licence buttons stay disabled until the old-version sheet is answered; HitOldVersionUpdate
  // and HitOldVersionContinue enable them again.
  if (olderDriverInstalled) {
    ControlState disabled;
    disabled.enabled = false;
    view_.SetControl(ControlId::kLicenseWindowCancel, disabled);
    view_.SetControl(ControlId::kLicenseWindowContinue, disabled);
  }
  // Phase one agrees automatically. Without an older driver it goes straight on; with one, the
  // sheet decides.
  if (PKGPhaseOneEnabled) {
    HitLicenseAgree();
    if (!olderDriverInstalled) HitOldVersionContinue();
  } else if (!g.gCommandLineMode) {
    FlipWindow(WindowId::kLicense);
  }
  if (!g.gCommandLineMode && olderDriverInstalled) {
    view_.ShowSheet(SheetId::kRemoveOldVersion,
                    PKGPhaseOneEnabled ? WindowId::kDiscvrServers : WindowId::kLicense);
  }
  // The command runs only after the language, licence and driver checks above.
  if (g.gCommandLineMode) RunCommandLineCommand();
}

void InstallerController::FindDefaultLangLibPPDFolder() {
  chosenPPDTitle.reset();
  clientLangIsEnglish = false;
  DialetSeen seen{};
  bool englishSeen = false;
  const LanguageRow* found = nullptr;
  std::string lastCode;
  for (size_t i = 0; i < context_.preferredLanguages.size(); ++i) {
    std::string code = LanguageCodeOf(context_.preferredLanguages[i]);
    // The result of modifyDialet is ignored here, whereas SetupLanguage skips the language when it
    // returns false.
    modifyDialet(&code, &seen, kDialetSlots, [this](const std::string& line) { Log(line); });
    // English variants collapse to "EN", and only the first of them counts.
    if (StartsWithEnglish(code)) {
      if (englishSeen) continue;
      englishSeen = true;
      code = "EN";
    }
    // lastCode is the found language's code when one is found, because of the break; otherwise it
    // is the last preferred language's code. cadmoraLocale is taken from it.
    lastCode = code;
    if (const LanguageRow* row = FindLanguage(code)) {
      found = row;
      defaultLanguageIndex = static_cast<int>(i);
      break;
    }
  }
  std::string folder = found ? found->systemFolder : "en.lproj";
  const LanguageRow* last = FindLanguage(lastCode);
  cadmoraLocale = last ? last->serverLocale : "en";
  langFolderNameLibrary = folder;
  // The installer's English folder has its own name, unlike the library's "en.lproj".
  langFolderNameInstaller = folder == "en.lproj" ? "English.lproj" : folder;
  defaultLibPathToPPDLang = "/Library/Printers/PPDs/Contents/Resources/" + folder;
}

// True only when the mark's first occurrence sits at the entry's last two characters. For example,
// with en_US, "ModelUS" gives true, but "USModelUS" gives false because the first "US" is at 0.
// en_US is checked before en_GB.
bool InstallerController::LocaleRuleTakes(const std::string& entry) const {
  auto endsWithFirst = [&entry](const char* mark) {
    size_t at = entry.find(mark);
    return at != std::string::npos && at + 2 == entry.size();
  };
  const std::string& id = context_.localeIdentifier;
  if (id.find("en_US") != std::string::npos) return endsWithFirst("US");
  if (id.find("en_GB") != std::string::npos) return endsWithFirst("eu");
  return false;
}

// Works in two passes: the first lists each supported language's PPD folder, the second reads
// every PPD in those folders.
void InstallerController::SetupLanguage() {
  chosenPPDTitle.reset();
  const std::string root = PackageFolder();
  availableLangAndPPD.clear();
  availableLangAbbre.clear();
  availablePPDLangs.clear();
  availablePPDNames.clear();
  availablePPDPaths.clear();
  productsToDiscover.clear();
  productNames.clear();
  shtNickNames.clear();
  clientLangIsEnglish = false;
  englishCandidateFirst_.clear();
  englishCandidateEnglish_.clear();
  englishCandidateLocale_.clear();
  DialetSeen seen{};
  bool englishSeen = false;
  std::vector<const LanguageRow*> pathRows;
  // The keywords of each listed PPD (first of its name), for the chosen one at the end.
  std::map<std::string, PpdKeywords> listedKeywords;

  for (size_t i = 0; i < context_.preferredLanguages.size(); ++i) {
    std::string code = LanguageCodeOf(context_.preferredLanguages[i]);
    if (!modifyDialet(&code, &seen, kDialetSlots, [this](const std::string& l) { Log(l); })) {
      continue;
    }
    if (StartsWithEnglish(code)) {
      if (englishSeen) continue;
      englishSeen = true;
      code = "EN";
      // The client counts as English only when English is the first preferred language.
      if (i == 0) clientLangIsEnglish = true;
    }
    const LanguageRow* row = FindLanguage(code);
    if (row == nullptr) {
      Log("Language '" + code + "' is not supported.");
      continue;
    }
    std::string folder = root + "/" + row->installerFolder;
    std::vector<std::string> entries = FolderEntries(folder);
    for (const std::string& entry : entries) {
      availablePPDLangs.push_back(row->systemFolder);
      availablePPDNames.push_back(entry);
      // In command-line mode the first qualifying PPD is recorded. Any entry qualifies for a
      // non-English language; for English, only an entry that the locale rule takes.
      if (g.gCommandLineMode && !g.gPrinterPPDorig) {
        bool english = std::strcmp(row->code, "EN") == 0;
        if (!english || LocaleRuleTakes(entry)) {
          malstrcpy(&g.gPrinterPPDorig, std::string(row->systemFolder) + "/" + entry);
        }
      }
      // A folder with several PPDs lists one "folder - entry" title for each. A folder with one
      // PPD lists just the folder's name, in the step below. HitDiscChooseLanguage and
      // HitDiscChooseLangModel match these titles.
      if (entries.size() > 1) {
        availableLangAndPPD.push_back(std::string(row->installerFolder) + " - " + entry);
      }
    }
    if (!entries.empty()) {
      availableLangAbbre.push_back(code);
      if (entries.size() == 1) availableLangAndPPD.push_back(row->installerFolder);
      availablePPDPaths.push_back(folder);
      pathRows.push_back(row);
    }
  }

  // With no PPD folder, the unsupported-language window is shown and gFatalAbort stops
  // AwakeFromNib.
  if (availablePPDPaths.empty()) {
    Log("setupLanguage: no PPD folder for the user's languages beside the installer");
    if (g.gCommandLineMode) EndProgram();
    ControlState justified;
    view_.SetControl(ControlId::kInstallFailedNonSupportLan, justified);
    FlipWindow(WindowId::kNoSupportedLan);
    g.gFatalAbort = true;
    Log("CFA");
    return;
  }

  for (size_t p = 0; p < availablePPDPaths.size(); ++p) {
    const std::string& folder = availablePPDPaths[p];
    bool englishFolder = std::strcmp(pathRows[p]->code, "EN") == 0;
    Log("For PPD folder: '" + folder + "' ");
    for (const std::string& entry : FolderEntries(folder)) {
      Log("   For PPD file: '" + entry + "' ");
      std::string path = folder + "/" + entry;
      std::string text;
      std::string why;
      if (!ReadAtMost(path, kPpdReadLimit, &text, &why)) {
        Log("setupLanguage: cannot read '" + path + "': " + why);
        continue;
      }
      // Warns when the text comes within about 1 KiB of kPpdReadLimit.
      if (text.size() + 1024 > kPpdReadLimit + 1) {
        Log("setupLanguage: The PPD is getting dangerously large! ");
      }
      if (text.empty()) continue;
      PpdKeywords keywords;
      PpdKeywordError error = ReadPpdKeywords(text, &keywords);
      // A missing *APDialogExtension aborts with a report; any other keyword error ends the
      // program.
      if (error == PpdKeywordError::kNoAPDialogExtension) {
        ReportAndAbort3s("Fatal error: PPD '", path, "' has no *APDialogExtension");
        return;
      }
      if (error != PpdKeywordError::kNone) {
        Log(PpdKeywordErrorLine(error));
        EndProgram();
      }
      // These globals are overwritten by every PPD read; the chosen PPD's values replace them
      // after the loop.
      g.gProductSought = keywords.product;
      g.gNickNameSought = keywords.nickName;
      g.gShortNickNameSought = keywords.shortNickName;
      g.gPrinterModelSought = keywords.modelName;
      malstrcpy(&g.sAPDialogExtension, keywords.apDialogExtension);
      Log("      Product sought:       '" + g.gProductSought + "' ");
      Log("      NickName sought:      '" + g.gNickNameSought + "' ");
      Log("      ShortNickName sought: '" + g.gShortNickNameSought + "' ");
      Log("      Model sought:         '" + g.gPrinterModelSought + "' ");
      // A PPD without *DefaultPageSize is logged but never becomes a candidate.
      if (!keywords.hasDefaultPageSize) {
        Log("setupLanguage: PPD has no *DefaultPageSize: ");
        continue;
      }
      if (englishCandidateFirst_.empty()) englishCandidateFirst_ = entry;
      if (englishFolder && englishCandidateEnglish_.empty()) englishCandidateEnglish_ = entry;
      if (englishFolder && englishCandidateLocale_.empty() && LocaleRuleTakes(entry)) {
        englishCandidateLocale_ = entry;
      }
      // PPDs are kept once per file name. The first language's copy supplies the keywords, and the
      // first PPD listed becomes the default title.
      if (std::find(productsToDiscover.begin(), productsToDiscover.end(), entry) ==
          productsToDiscover.end()) {
        productsToDiscover.push_back(entry);
        productNames.push_back(keywords.product);
        shtNickNames.push_back(keywords.shortNickName);
        listedKeywords.emplace(entry, keywords);
        if (!chosenPPDTitle) malstrcpy(&chosenPPDTitle, entry);
      }
    }
  }
  // The English choice: the PPD that the locale's rule takes, else the first English one,
  // else the first one read.
  if (!englishCandidateLocale_.empty()) {
    malstrcpy(&string_US, englishCandidateLocale_);
  } else if (!englishCandidateEnglish_.empty()) {
    malstrcpy(&string_US, englishCandidateEnglish_);
  } else if (!englishCandidateFirst_.empty()) {
    malstrcpy(&string_US, englishCandidateFirst_);
  }
  // For an English user, the English choice overrides the first PPD listed.
  if (clientLangIsEnglish && string_US) chosenPPDTitle = string_US;
  // The product sought becomes the chosen PPD's file name, not its product keyword.
  g.gProductSought = chosenPPDTitle.value_or(std::string());
  // The chosen PPD names the driver sought, its nicknames included: the installed-driver
  // check compares them, and the PPD read last (the last language's) would find another
  // product's driver, or miss this one's.
  if (chosenPPDTitle) {
    const auto chosen = listedKeywords.find(*chosenPPDTitle);
    if (chosen != listedKeywords.end()) {
      g.gNickNameSought = chosen->second.nickName;
      g.gShortNickNameSought = chosen->second.shortNickName;
      g.gPrinterModelSought = chosen->second.modelName;
    }
  }
  // The chosen PPD's index in the per-PPD lists, for the queue that the wizard creates.
  for (size_t i = 0; chosenPPDTitle && i < availablePPDNames.size(); ++i) {
    if (availablePPDNames[i] == *chosenPPDTitle) {
      chosenPPDIndex = static_cast<int>(i);
      break;
    }
  }
}

void InstallerController::DoLicense() {
  // The licence is read at most once for each time licenseTextString is cleared.
  if (licenseTextString) return;
  std::string resources = context_.appBundlePath + "/Contents/Resources/";
  std::string bytes;
  std::string why;
  const std::string own = resources + langFolderNameInstaller + "/License.txt";
  // Reads are capped at 16 << 20 bytes, which is 16,777,216.
  if (!ReadAtMost(own, 16 << 20, &bytes, &why)) {
    // A language without its own licence takes the English one; anything else is worth a line.
    if (errno != ENOENT) Log("doLicense: cannot read '" + own + "': " + why);
    const std::string english = resources + "English.lproj/License.txt";
    if (!ReadAtMost(english, 16 << 20, &bytes, &why)) {
      // errno is saved before the report, whose own calls may change it.
      const int error = errno;
      ReportAndAbort("The licence text cannot be read: '" + english + "': " + why, error);
      return;
    }
  }
  malstrcpy(&licenseTextString, DecodeText(bytes));
  view_.SetText(ControlId::kLicenseTextPane, *licenseTextString);
}

// ---- licence window, old-driver sheet, language choice ----

void InstallerController::DoDiscNetworkPrintersSetup() {
  // A hook replaces the default window flip when one is set.
  if (discoverySetupHook) {
    discoverySetupHook();
  } else {
    FlipWindow(WindowId::kDiscvrServers);
  }
  if (g.gFatalAbort) {
    Log("CFAE");
    EndProgram();
  }
}

void InstallerController::DoDiscNetworkPrintersAction() {
  if (discoveryActionHook) discoveryActionHook();
}

void InstallerController::WatchForBonjourHang() {
  if (watchForBonjourHangHook) watchForBonjourHangHook();
}

// Without agreement, only the agreement sheet is shown.
void InstallerController::HitLicenseContinue() {
  if (agreedWithLicense) {
    DoDiscNetworkPrintersSetup();
    DoDiscNetworkPrintersAction();
    WatchForBonjourHang();
  } else {
    view_.ShowSheet(SheetId::kLicenseAgreement, WindowId::kLicense);
  }
}

void InstallerController::HitLicenseReadLicense() { view_.EndSheet(SheetId::kLicenseAgreement, 0); }

// Existing queues are read before the discovery setup. Phase one stops after the setup, and an
// update goes straight to installing.
void InstallerController::HitLicenseAgree() {
  agreedWithLicense = true;
  ReadExistingQueues();
  if (g.gFatalAbort) {
    Log("CFA");
    return;
  }
  DoDiscNetworkPrintersSetup();
  if (PKGPhaseOneEnabled) return;
  if (g.gDoingUpdate) {
    InstallCadmoraAndDriver();
    return;
  }
  DoDiscNetworkPrintersAction();
  WatchForBonjourHang();
}

void InstallerController::HitOldVersionCancel() { MyExitFail(); }

// In phase one, the wait for installation is left to the hook. Otherwise the licence buttons are
// enabled again and the sheet ends with code 1.
void InstallerController::HitOldVersionUpdate() {
  g.gDoingUpdate = true;
  if (PKGPhaseOneEnabled) {
    if (phaseOneAwaitInstallHook) phaseOneAwaitInstallHook();
    return;
  }
  ControlState enabled;
  enabled.enabled = true;
  view_.SetControl(ControlId::kLicenseWindowCancel, enabled);
  view_.SetControl(ControlId::kLicenseWindowContinue, enabled);
  view_.EndSheet(SheetId::kRemoveOldVersion, 1);
}

void InstallerController::HitOldVersionContinue() {
  if (PKGPhaseOneEnabled) {
    DoDiscNetworkPrintersAction();
    WatchForBonjourHang();
  }
  ControlState enabled;
  enabled.enabled = true;
  view_.SetControl(ControlId::kLicenseWindowCancel, enabled);
  view_.SetControl(ControlId::kLicenseWindowContinue, enabled);
  view_.EndSheet(SheetId::kRemoveOldVersion, 1);
}

// Titles are compared in their native menu form. With no match, chosenPPDIndex keeps its old
// value.
void InstallerController::HitDiscChooseLanguage(const std::string& selectedTitle) {
  g.gPrinterPPD.reset();
  for (size_t i = 0; i < availableLangAndPPD.size(); ++i) {
    if (NativeMenuTitle(availableLangAndPPD[i]) == selectedTitle) {
      chosenPPDIndex = static_cast<int>(i);
      return;
    }
  }
}

// The language alone sets the index first. A "language - model" title, when one exists, then
// overrides it.
void InstallerController::HitDiscChooseLangModel(const std::string& languageTitle,
                                                 const std::string& modelTitle) {
  g.gPrinterPPD.reset();
  HitDiscChooseLanguage(languageTitle);
  std::string wanted = languageTitle + " - " + modelTitle;
  for (size_t i = 0; i < availableLangAndPPD.size(); ++i) {
    if (NativeMenuTitle(availableLangAndPPD[i]) == wanted) {
      chosenPPDIndex = static_cast<int>(i);
      return;
    }
  }
}

// ---- the command line's command ----

void InstallerController::RunCommandLineCommand() {
  // Runs in a fixed order: install or remove, then printer creation, then update, and always ends
  // the program.
  if (g.gDoingRemove || g.gDoingInstall) {
    InstallCadmoraAndDriver();
    if (g.gFatalAbort) EndProgram();
  }
  if ((g.gDoingInstall && g.gPrinterURL && !g.gPrinterURL->empty()) || g.gDoingCreate) {
    usersPrinterName = g.gPrinterName;
    CreatePrinter();
  }
  if (g.gDoingUpdate) {
    ReadExistingQueues();
    if (!g.gFatalAbort) InstallCadmoraAndDriver();
    if (!g.gFatalAbort) CreateProductsPrinters(std::nullopt);
  }
  EndProgram();
}

}  // namespace tavro::installer
