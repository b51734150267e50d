// The installer's text rules without any process or file: language codes, PPD keywords,
// queue names, the CUPS tools' output forms, the saved-options text and the PPD rewrite.
// The controller, the tests and the fuzz targets share them.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/installer_state.h"

namespace tavro::installer {

// ---- languages ----

// One supported language: its code, the installer's PPD folder beside the bundle, the
// system PPD folder's language folder, the server-query locale and the name menus show.
struct LanguageRow {
  const char* code;
  const char* installerFolder;
  const char* systemFolder;
  const char* serverLocale;
  const char* nativeName;
};

// The row of a normalised code ("EN", "ZH-HANT", "PT-BR" as "PT", "NB"/"NN" as Norsk), or
// null when the code is not supported.
const LanguageRow* FindLanguage(std::string_view code);

// The language code of a macOS language identifier: the language in upper case; for
// Chinese, "-" and the script ("zh-Hans-CN" gives "ZH-HANS") or else the country
// ("zh-TW" gives "ZH-TW"). At most 63 bytes.
std::string LanguageCodeOf(std::string_view identifier);

inline constexpr int kDialetSlots = 20;
using DialetSeen = std::array<bool, kDialetSlots>;

// The code normalisation (modifyDialet:checkIfAppearedIn:withLen:): rewrites `code` to its
// slot's code and answers true the first time a slot is taken, false for an unsupported or
// repeated language, or (with `log` told) when `slotCount` is not 20.
bool modifyDialet(std::string* code, DialetSeen* seen, int slotCount,
                  const std::function<void(const std::string&)>& log = {});

// A menu title with the eleven ASCII folder names replaced by their native names.
std::string NativeMenuTitle(std::string_view title);

// The system PPD language folder ("de.lproj/") for a PPD's *LanguageVersion, or null.
const char* LanguageVersionFolder(std::string_view languageVersion);

// ---- the installer's PPDs ----

struct PpdKeywords {
  std::string product;            // *Product inside "(...)"
  std::string modelName;          // *ModelName
  std::string nickName;           // *NickName
  std::string shortNickName;      // *ShortNickName
  std::string apDialogExtension;  // the folder ending in "/PDEs/ZU" and six characters
  bool hasDefaultPageSize = false;
};

// Which keyword a PPD lacks, in the order they are looked for.
enum class PpdKeywordError {
  kNone,
  kProduct,
  kProdEnd,
  kModelName,
  kModelEnd,
  kNickName,
  kNickEnd,
  kShortNickName,
  kShortNickEnd,
  kNoAPDialogExtension,  // a fatal report, not a log line
  kNoPDEs,
};

// Finds the first occurrence of each keyword anywhere in the text.
PpdKeywordError ReadPpdKeywords(std::string_view text, PpdKeywords* out);
// The log line of a missing keyword ("setupLanguage: PPD has no kProduct", ...).
std::string PpdKeywordErrorLine(PpdKeywordError error);

// ---- queue names ----

// Clears each byte's top bit, then writes "_" for every byte that is not a digit or an
// ASCII letter.
void makeAscii(std::string* text);
// The CUPS queue name of a display name: makeAscii, then "_" in front of a leading digit.
std::string fixNumName(std::string_view name);
// The display name with each blank, "(", ")" and "." written "_".
std::string PrinterNameNoSp(std::string_view name);

// ---- the CUPS tools' output ----

// The prefix and separator of one language's "lpstat -v" device lines.
struct LpstatForm {
  const char* prefix;
  const char* separator;
};
inline constexpr int kLpstatFormCount = 22;
const std::array<LpstatForm, kLpstatFormCount>& LpstatForms();

// The row whose prefix occurs on the line and whose separator occurs after it, or -1.
int LpstatLanguageRow(std::string_view firstLine);

// One device line of the form of `row`: the queue name and the URI. False when the line
// does not begin with the row's prefix or lacks its separator.
struct DeviceLine {
  std::string queue;
  std::string uri;
};
bool ParseDeviceLine(std::string_view line, int row, DeviceLine* out);

// ---- saved options ----

// One line "<owner>: '<keyword>' '<value>'" of the saved-options text.
struct SavedOption {
  std::string owner;
  std::string keyword;
  std::string value;
};
// Every well-formed line, in order; malformed lines are skipped.
std::vector<SavedOption> ParseSavedOptions(std::string_view text);
// One line of that text for an option and its default choice.
std::string SavedOptionLine(std::string_view owner, std::string_view keyword,
                            std::string_view value);

// ---- the option rewrite of a queue's PPD copy ----

// Answers whether `value` is a choice of the option `keyword` of the PPD.
using ChoiceCheck = std::function<bool(const std::string& keyword, const std::string& value)>;

// Copies the PPD text line by line (a line ends after a line feed or a carriage return),
// changing only the default line of each option marked as installable ("*%ZUVGroup *<kw>
// ZUPPInstallableOptions/..."): its value becomes the last saved value of `owner` for that
// keyword that `isChoice` accepts. `log` receives the lines the design logs (the display
// name names the printer in them).
std::string RewritePpdOptions(std::string_view ppd, const std::vector<SavedOption>& saved,
                              const std::string& owner, const std::string& displayName,
                              const ChoiceCheck& isChoice,
                              const std::function<void(const std::string&)>& log);

// ---- the uninstaller ----

// The delete command the driver package's scripts run in phase one: the tool's path and the
// product single-quoted, "$USER" left for the shell.
std::string JqvCommandLine(const std::string& uninstallerPath, const std::string& product);

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(std::string_view text);

// A printf-style text of any length.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tavro::installer
