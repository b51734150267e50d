// The entry: argv to standard output and to the globals, for every form of command line.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "installer/installer_entry.h"
#include "installer_fixture.h"

namespace tavro::installer {
namespace {

// One row of the argv table: items are appended after a fixed program name, proceeds is the
// expected return of ParseInstallerArguments, commandLine the expected gCommandLineMode
// afterwards, and stdoutText the exact and complete text expected on the stream.
struct ArgvCase {
  const char* name;
  std::vector<std::string> items;  // after the program name
  bool proceeds;
  bool commandLine;
  const char* stdoutText;
};

// Builds a value of n 'x' bytes so the length limit can be probed on both sides of the boundary.
std::string Long(size_t n) { return std::string(n, 'x'); }

class EntryTable : public ::testing::TestWithParam<ArgvCase> {};

TEST_P(EntryTable, PrintsAndDecides) {
  const ArgvCase& c = GetParam();
  // The parser is handed the whole argv, with the program name at index 0, so the items under test
  // start at index 1 as they would in a real launch.
  std::vector<std::string> args{"installer"};
  args.insert(args.end(), c.items.begin(), c.items.end());
  InstallerGlobals g;
  std::ostringstream out;
  // Fresh globals and a fresh stream per case, so the output and the flag checked below come from
  // this one parse alone.
  EXPECT_EQ(ParseInstallerArguments(args, &g, out), c.proceeds);
  EXPECT_EQ(out.str(), c.stdoutText);
  // The wizard forms (no item, PKG_MODE, PHASE_TWO, a -psn_ item, and PHASE_ONE even when refused)
  // leave the flag false; any other first item sets it true, including an unknown command such as
  // 'Install'.
  EXPECT_EQ(g.gCommandLineMode.load(), c.commandLine);
}

// The banner a bare 'remove' prints: each key not given shows as "(null)", wrapped in blank lines.
const char kRemove[] =
    "\nremote installer: remove serverurl=(null) printername=(null) ppdpath=(null)\n\n";

// The banner appears only once every item has been read: syntax errors in an item (CapitalKey,
// NoKey, NoEquals) print the error alone. Keys match case-sensitively, a value is everything after
// the first '=' (ValueWithEquals), and a repeated key keeps its last value and still counts as one
// key.
INSTANTIATE_TEST_SUITE_P(
    Argv, EntryTable,
    ::testing::Values(
        ArgvCase{"NoArgument", {}, true, false, ""},
        ArgvCase{"PkgMode", {"PKG_MODE"}, true, false, ""},
        ArgvCase{"PhaseTwo", {"PHASE_TWO"}, true, false, ""},
        ArgvCase{"Psn", {"-psn_0_12345"}, true, false, ""},
        ArgvCase{"PhaseOneEmptyValue",
                 {"PHASE_ONE", "serverurl="},
                 false,
                 false,
                 "error: no value after argv key 'serverurl=' \n"},
        ArgvCase{"UnknownCommand",
                 {"Install"},
                 false,
                 true,
                 "error: unexpected command 'Install' in argv \n"
                 "       valid commands are 'create' and 'install' and 'remove' and 'update' \n"},
        ArgvCase{"RemoveAlone", {"remove"}, true, true, kRemove},
        ArgvCase{"RemoveWithItem",
                 {"remove", "printername=x"},
                 false,
                 true,
                 "\nremote installer: remove serverurl=(null) printername=x ppdpath=(null)\n\n"
                 "error: key/value pairs are illegal for 'remove' \n"
                 "installer: The remove failed (key/value pairs are illegal for 'remove')\n"},
        ArgvCase{
            "UpdateWithItem",
            {"update", "ppdpath=en.lproj/X"},
            false,
            true,
            "\nremote installer: update serverurl=(null) printername=(null) ppdpath=en.lproj/X\n\n"
            "error: key/value pairs are illegal for 'update' \n"
            "installer: The update failed (key/value pairs are illegal for 'update')\n"},
        ArgvCase{
            "InstallAlone",
            {"install"},
            true,
            true,
            "\nremote installer: install serverurl=(null) printername=(null) ppdpath=(null)\n\n"},
        ArgvCase{
            "InstallUrlOnly",
            {"install", "serverurl=lpd://h/q"},
            false,
            true,
            "\nremote installer: install serverurl=lpd://h/q printername=(null) ppdpath=(null)\n\n"
            "error: 'serverurl=<url>' and 'printername=<name>' are both required for 'install' \n"},
        ArgvCase{
            "InstallNameAndPpd",
            {"install", "printername=P", "ppdpath=a/b"},
            false,
            true,
            "\nremote installer: install serverurl=(null) printername=P ppdpath=a/b\n\n"
            "error: 'serverurl=<url>' and 'printername=<name>' are both required for 'install' \n"},
        ArgvCase{"InstallAllThree",
                 {"install", "serverurl=u", "printername=P", "ppdpath=a/b"},
                 true,
                 true,
                 "\nremote installer: install serverurl=u printername=P ppdpath=a/b\n\n"},
        ArgvCase{"CreateBoth",
                 {"create", "serverurl=u", "printername=P"},
                 true,
                 true,
                 "\nremote installer: create serverurl=u printername=P ppdpath=(null)\n\n"},
        ArgvCase{
            "CreateAlone",
            {"create"},
            false,
            true,
            "\nremote installer: create serverurl=(null) printername=(null) ppdpath=(null)\n\n"
            "error: 'serverurl=<url>' and 'printername=<name>' are both required for 'create' \n"},
        ArgvCase{
            "CreateNameOnly",
            {"create", "printername=P"},
            false,
            true,
            "\nremote installer: create serverurl=(null) printername=P ppdpath=(null)\n\n"
            "error: 'serverurl=<url>' and 'printername=<name>' are both required for 'create' \n"},
        ArgvCase{"ValueWithEquals",
                 {"create", "serverurl=ipp://h/q?a=b", "printername=x=y"},
                 true,
                 true,
                 "\nremote installer: create serverurl=ipp://h/q?a=b printername=x=y "
                 "ppdpath=(null)\n\n"},
        ArgvCase{"CapitalKey",
                 {"create", "SERVERURL=u"},
                 false,
                 true,
                 "error: unexpected key=value 'SERVERURL=u' in argv \n"
                 "       valid keys are 'ppdpath=' and 'printername=' and 'serverurl=' \n"},
        ArgvCase{"NoKey", {"create", "=u"}, false, true, "error: no key in argv item '=u' \n"},
        ArgvCase{"NoEquals",
                 {"create", "serverurl"},
                 false,
                 true,
                 "error: no '=' after argv key 'serverurl' \n"},
        ArgvCase{
            "SameKeyTwiceCountsOnce",
            {"create", "printername=a", "printername=b"},
            false,
            true,
            "\nremote installer: create serverurl=(null) printername=b ppdpath=(null)\n\n"
            "error: 'serverurl=<url>' and 'printername=<name>' are both required for 'create' \n"}),
    [](const ::testing::TestParamInfo<ArgvCase>& info) { return info.param.name; });

// 1023 bytes is the longest value accepted; 1024 is refused.
TEST(Entry, ValueLengthLimitIs1023Bytes) {
  InstallerGlobals g;
  std::ostringstream out;
  EXPECT_TRUE(ParseInstallerArguments({"i", "create", "serverurl=" + Long(1023), "printername=p"},
                                      &g, out));
  // The serverurl value lands in gPrinterURL whole, not truncated.
  EXPECT_EQ(g.gPrinterURL->size(), 1023u);
  std::ostringstream out2;
  // Only the length error is printed, with no banner and no complaint about the missing
  // printername, so the length check ends parsing while the item is read.
  EXPECT_FALSE(ParseInstallerArguments({"i", "create", "serverurl=" + Long(1024)}, &g, out2));
  EXPECT_EQ(out2.str(), "argv value is too long (>= 1024 bytes): '" + Long(1024) + "' \n");
}

TEST(Entry, FlagsAndGlobalsAfterParsing) {
  InstallerGlobals g;
  // Seeded with a stale value to show that a successful parse resets it.
  g.gExistingNames = std::string("stale");
  std::ostringstream out;
  ASSERT_TRUE(ParseInstallerArguments({"i", "install", "serverurl=lpd://127.0.0.11/print",
                                       "printername=Office", "ppdpath=de.lproj/X"},
                                      &g, out));
  EXPECT_TRUE(g.gDoingInstall);
  EXPECT_FALSE(g.gDoingCreate || g.gDoingRemove || g.gDoingUpdate);
  // For 'install', a ppdpath item is kept as gPrinterPPDorig and marks ppdPathGiven.
  EXPECT_EQ(g.gPrinterPPDorig, std::optional<std::string>("de.lproj/X"));
  EXPECT_TRUE(g.ppdPathGiven);
  // After parsing, gExistingNames is emptied while gExistingLangs holds an empty string, not
  // nullopt; the two are reset differently.
  EXPECT_FALSE(g.gExistingNames.has_value());
  EXPECT_EQ(g.gExistingLangs, std::optional<std::string>(""));
}

TEST(Entry, ItemsOfTheWizardFormsAreKeptButNoPpdOrig) {
  InstallerGlobals g;
  std::ostringstream out;
  // The wizard forms still take key=value items: ppdpath goes to gPrinterPPD but, unlike
  // 'install', leaves gPrinterPPDorig unset.
  ASSERT_TRUE(ParseInstallerArguments({"i", "PKG_MODE", "ppdpath=en.lproj/X"}, &g, out));
  EXPECT_EQ(g.gPrinterPPD, std::optional<std::string>("en.lproj/X"));
  EXPECT_FALSE(g.gPrinterPPDorig.has_value());
}

// A command line the entry refuses did nothing it asked for: status 1, its error lines the
// whole of standard output (no start-up ran).
struct RefusedCase {
  const char* name;
  std::vector<std::string> items;
  // Only the tail of the output is compared, because the banner before it differs from case to
  // case.
  const char* lastLine;
};
class RefusedCommandTable : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedCommandTable, EndsWithStatusOne) {
  const RefusedCase& c = GetParam();
  installer::testing::InstallerBed bed;
  std::vector<std::string> args{"i"};
  args.insert(args.end(), c.items.begin(), c.items.end());
  std::ostringstream out;
  // Streaming the output into the failure message shows what the entry printed when the status is
  // wrong.
  EXPECT_EQ(RunInstaller(args, bed.Context(), out), 1) << out.str();
  const std::string said = out.str();
  // Guards the substr below: if the output were shorter than the expected tail, size minus length
  // would wrap and substr would throw.
  ASSERT_GE(said.size(), std::string(c.lastLine).size()) << said;
  EXPECT_EQ(said.substr(said.size() - std::string(c.lastLine).size()), c.lastLine) << said;
  // The bed's log holds no "Creating printer", so a refused command stops before any printer work
  // begins.
  EXPECT_EQ(bed.log.str().find("Creating printer"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Refused, RefusedCommandTable,
    ::testing::Values(
        RefusedCase{"UpdateWithItems",
                    {"update", "serverurl=lpd://127.0.0.11/print", "printername=Office"},
                    "error: key/value pairs are illegal for 'update' \n"
                    "installer: The update failed (key/value pairs are illegal for 'update')\n"},
        RefusedCase{"RemoveWithItem",
                    {"remove", "ppdpath=en.lproj/X"},
                    "error: key/value pairs are illegal for 'remove' \n"
                    "installer: The remove failed (key/value pairs are illegal for 'remove')\n"},
        RefusedCase{
            "UnknownCommand",
            {"bogus"},
            "       valid commands are 'create' and 'install' and 'remove' and 'update' \n"},
        RefusedCase{"CreateWithoutServer",
                    {"create", "printername=P"},
                    "error: 'serverurl=<url>' and 'printername=<name>' are both required for "
                    "'create' \n"},
        RefusedCase{"ItemWithoutValue",
                    {"install", "serverurl="},
                    "error: no value after argv key 'serverurl=' \n"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

// The first run passes a wizard callback; the second passes none, and both must end with status 0.
TEST(Entry, WizardFormsEndWithStatusZeroAndWizardWithoutViewDoesNothing) {
  installer::testing::InstallerBed bed;
  std::ostringstream out;
  bool wizardRan = false;
  EXPECT_EQ(RunInstaller({"i"}, bed.Context(), out,
                         [&wizardRan](InstallerGlobals& g, InstallerContext) {
                           // Set only if the callback ran and saw the wizard form, with
                           // gCommandLineMode false.
                           wizardRan = !g.gCommandLineMode;
                         }),
            0);
  EXPECT_TRUE(wizardRan);
  // Without a callback, a -psn_ launch also returns 0.
  EXPECT_EQ(RunInstaller({"i", "-psn_0_1"}, bed.Context(), out), 0);
}

// The program that runs the commands hands the wizard forms to the wizard's program beside
// it; a bundle without that program says so and ends with status 0, like every path.
TEST(Entry, WizardFormWithoutTheWizardProgramSaysWhy) {
  namespace fs = std::filesystem;
  // A throwaway bundle holds only the command program, so the wizard program it looks for beside
  // itself is absent.
  tavro::testing::TempDir temp("tavro-entry");
  const std::string app = std::string(TAVRO_INSTALLER_APP);
  const std::string macos = temp.path() + "/I.app/Contents/MacOS";
  fs::create_directories(macos);
  // Copies the built program under the same name into the throwaway bundle's MacOS directory.
  fs::copy_file(app + "/Contents/MacOS/Tavro Printer Driver Installer",
                macos + "/Tavro Printer Driver Installer");
  // Links the real Frameworks directory into the throwaway bundle at the same relative place, so
  // the copied program runs as it would in the built bundle.
  fs::create_directory_symlink(app + "/Contents/Frameworks",
                               temp.path() + "/I.app/Contents/Frameworks");
  process::Options options;
  // Standard error is captured because that is where the missing-wizard message goes.
  options.captureError = true;
  const process::Result result =
      process::Run({macos + "/Tavro Printer Driver Installer", "PKG_MODE"}, options);
  // Checked first, since the exit code and error text mean nothing if the process never launched.
  ASSERT_TRUE(result.started);
  EXPECT_EQ(result.exitCode(), 0);
  // The message names the full path it tried, built from the running program's own directory plus
  // the " Wizard" suffix.
  EXPECT_NE(result.error.find("The wizard cannot start: '" + macos +
                              "/Tavro Printer Driver Installer Wizard'"),
            std::string::npos)
      << result.error;
}

}  // namespace
}  // namespace tavro::installer
