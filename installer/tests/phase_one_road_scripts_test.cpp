// The driver package's phase-one scripts, opened as a user opens the package: the package
// installer stand-in runs them around the payload, and a scripted wizard stands where the
// installer program starts, doing with the markers what the wizard does. The real program
// plays the wizard in the windowed road; here the scripts' own behaviour is at stake.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "installer/installer_text.h"
#include "testsupport/file_util.h"
#include "testsupport/private_cupsd.h"
#include "testsupport/temp_dir.h"

namespace tavro::installer {
namespace {

namespace fs = std::filesystem;
using tavro::testing::CommandResult;
using tavro::testing::ReadFile;
using tavro::testing::WriteFile;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kApp = TAVRO_INSTALLER_APP;
const std::string kPackage = fs::path(kApp).parent_path().string() + "/OSX installer.pkg";
const std::string kUninstaller = kApp + "/Contents/MacOS/Tavro Software Uninstaller";
const std::string kPde = "/Library/Printers/Tavro/PDEs/ZU731406";
const std::string kReceipt = "/private/var/db/receipts/com.zuv.driver.ZU731406.plist";

// Plays the wizard as FAKE_PLAN says (its delete line is the file FAKE_DELETE_LINE) and records
// what it meets in FAKE_RECORD. It waits for the done marker until FAKE_STOP appears (a package
// that failed after the choice never writes it, and the wizard's own wait has no end).
const char kScriptedWizard[] = R"sh(#!/bin/sh
exec >/dev/null 2>&1
rec=$FAKE_RECORD
w=$TAVRO_WIZ_DIR
echo "args: $*" >>"$rec"
echo "folder: $(stat -c %a "$w") $(stat -c %u "$w")" >>"$rec"
echo "folder path: $w" >>"$rec"
if [ -L "$w" ]; then echo "folder is a link" >>"$rec"; fi
if [ -e "$w/zuv_wiz_install_done" ]; then echo "done before start" >>"$rec"; fi
case $FAKE_PLAN in
  end) exit 0 ;;
  quit) : >"$w/zuv_wiz_finish_fail"; exit 0 ;;
  driver-only) : >"$w/zuv_wiz_install_drvr_only"; exit 0 ;;
esac
if [ -n "${FAKE_DELETE_AS_LINK:-}" ]; then
  ln -s "$FAKE_DELETE_LINE" "$w/zuv_wiz_jqv_delete"
else
  cat "$FAKE_DELETE_LINE" >"$w/zuv_wiz_jqv_delete"
fi
: >"$w/zuv_wiz_install"
if [ "$FAKE_PLAN" = quit-waiting ]; then
  sleep 0.5
  : >"$w/zuv_wiz_finish_fail"
  exit 0
fi
last=
while [ ! -f "$w/zuv_wiz_install_done" ]; do
  if [ -f "$FAKE_STOP" ]; then exit 0; fi
  n=0
  for f in tavrocupsfilter about.png wrln10.framework/Versions/A/wrln10 "ZU731406 (KP).plugin" \
      BM_Help/en/Output/1UpPerfectBinding.html Help/en/Output/MacDriverHelp.htm; do
    if [ -f "$FAKE_PDE/$f" ]; then n=$((n + 1)); fi
  done
  if [ "$n" != "$last" ]; then echo "probes: $n" >>"$rec"; last=$n; fi
  sleep 0.02
done
echo "done seen" >>"$rec"
echo "done ctime: $(stat -c %.9Z "$w/zuv_wiz_install_done")" >>"$rec"
rm "$w/zuv_wiz_install_done"
: >"$w/zuv_wiz_finish_success"
)sh";

class PhaseOneScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.mkdir("root");
    tmp_ = temp_.mkdir("tmp");
    wizard_ = temp_.file("wizard");
    WriteFile(wizard_, kScriptedWizard);
    fs::permissions(wizard_, fs::perms::owner_all);
    env_ = {{"TAVRO_SYSTEM_ROOT", root_},
            {"TAVRO_INSTALLER_OPENED_BY_USER", "1"},
            {"TAVRO_PHASE_ONE_WIZARD", wizard_},
            {"TAVRO_UNINSTALLER_LOG", temp_.file("uninstaller.log")},
            {"TMPDIR", tmp_},
            {"FAKE_RECORD", temp_.file("record")},
            {"FAKE_STOP", temp_.file("stop")},
            {"FAKE_PDE", root_ + kPde},
            {"FAKE_DELETE_LINE", Line(DeleteLine("Tavro Press 7"))}};
  }
  void TearDown() override {
    // A scripted wizard still waiting ends now.
    WriteFile(temp_.file("stop"), "");
  }

  // The wizard's delete line for `product`, with its zero byte.
  static std::string DeleteLine(const std::string& product) {
    return JqvCommandLine(kUninstaller, product) + std::string(1, '\0');
  }

  // A file holding `bytes`, for the scripted wizard to write as its delete line.
  std::string Line(const std::string& bytes) {
    const std::string path = temp_.file("line" + std::to_string(++lines_));
    WriteFile(path, bytes);
    return path;
  }

  // Opens the package; the knobs and the plan go in with the environment.
  CommandResult Open(const std::string& plan, std::map<std::string, std::string> extra = {}) {
    std::map<std::string, std::string> env = env_;
    env["FAKE_PLAN"] = plan;
    for (auto& [name, value] : extra) env[name] = value;
    return tavro::testing::RunProgram({std::string(TAVRO_TOOLS_DIR) + "/installer", "-pkg",
                                       kPackage, "-target", "/", "-verboseR"},
                                      env);
  }

  std::string Record() const { return ReadFile(temp_.file("record")); }
  std::string UninstallerLog() const { return ReadFile(temp_.file("uninstaller.log")); }
  bool Installed() const { return fs::exists(root_ + kReceipt); }

  tavro::testing::TempDir temp_{"tavro-phase-one"};
  std::string root_, tmp_, wizard_;
  std::map<std::string, std::string> env_;
  int lines_ = 0;
};

// The ends of phase one: what the package does with each choice of the wizard.
TEST_F(PhaseOneScripts, EachChoiceOfTheWizardEndsThePackageItsWay) {
  struct Case {
    std::string plan;
    int status;           // the package installer's exit status
    bool installed;       // the payload went in (receipt written)
    bool uninstallerRan;  // the delete line ran
    bool doneSeen;        // the scripts told the wizard the package was done
    std::string said;     // a line the scripts wrote
  };
  const std::vector<Case> cases = {
      {"install", 0, true, true, true, "The install was successful."},
      {"driver-only", 0, true, false, false, "the driver alone is installed"},
      {"quit", 1, false, false, false, "the user quit the installer"},
      {"end", 1, false, false, false, "the installer ended without a choice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plan);
    fs::remove_all(root_);
    fs::create_directories(root_);
    fs::remove(temp_.file("record"));
    fs::remove(temp_.file("uninstaller.log"));
    const CommandResult run = Open(c.plan);
    EXPECT_EQ(run.exitStatus, c.status) << run.output;
    EXPECT_THAT(run.output, HasSubstr(c.said));
    EXPECT_EQ(Installed(), c.installed);
    EXPECT_EQ(UninstallerLog().find("\"-d\"") != std::string::npos, c.uninstallerRan)
        << UninstallerLog();
    EXPECT_EQ(Record().find("done seen") != std::string::npos, c.doneSeen) << Record();
    // The wizard was started for phase one, on a folder nobody else may enter.
    EXPECT_THAT(Record(), HasSubstr("args: PHASE_ONE\nfolder: 700 " + std::to_string(::getuid())));
    EXPECT_THAT(Record(), Not(HasSubstr("link")));
    // The package installer's folders lie in the TMPDIR it was given, and go with its end.
    EXPECT_THAT(Record(), HasSubstr("\nfolder path: " + tmp_ + "/"));
    for (const auto& entry : fs::directory_iterator(tmp_)) ADD_FAILURE() << entry.path();
  }
}

// The delete line runs as the text says: the uninstaller gets the product as one argument
// and the user from $USER, whatever quotes or substitutions the product name holds.
TEST_F(PhaseOneScripts, DeleteLineReachesTheUninstallerAsItsArgumentsExactly) {
  const std::string canary = temp_.file("canary");
  const std::vector<std::string> products = {
      "Tavro Press 7",
      "Press 7's $(touch " + canary + ") `touch " + canary + "` \"x\" ; touch " + canary,
      "a\\b  $USER *",
  };
  for (const std::string& product : products) {
    SCOPED_TRACE(product);
    fs::remove(temp_.file("uninstaller.log"));
    const CommandResult run =
        Open("install", {{"FAKE_DELETE_LINE", Line(DeleteLine(product))}, {"USER", "printadmin"}});
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    std::string quoted;
    for (char ch : product) {
      if (ch == '"' || ch == '\\') quoted += '\\';
      quoted += ch;
    }
    EXPECT_EQ(UninstallerLog(), "[\"-S\",\"printadmin\",\"-d\",\"" + quoted + "\"]\n");
    EXPECT_FALSE(fs::exists(canary));
  }
}

// A delete line that is not one command text ended by one zero byte, or a marker that is a
// link, stops the package before any file is written.
TEST_F(PhaseOneScripts, DamagedDeleteLineStopsThePackage) {
  const std::string canary = temp_.file("canary");
  struct Case {
    const char* what;
    std::string line;
    bool asLink;
  };
  const std::vector<Case> cases = {
      {"no zero byte", JqvCommandLine(kUninstaller, "Tavro Press 7"), false},
      {"text after the zero byte",
       JqvCommandLine(kUninstaller, "P") + std::string(1, '\0') + "touch " + canary, false},
      {"empty", "", false},
      {"zero byte alone", std::string(1, '\0'), false},
      // A well-formed line, but the marker is a link to it: someone else's file.
      {"marker is a link", DeleteLine("Tavro Press 7"), true},
  };
  for (const auto& [what, line, asLink] : cases) {
    SCOPED_TRACE(what);
    std::map<std::string, std::string> extra = {{"FAKE_DELETE_LINE", Line(line)}};
    if (asLink) extra["FAKE_DELETE_AS_LINK"] = "1";
    const CommandResult run = Open("install", extra);
    EXPECT_EQ(run.exitStatus, 1) << run.output;
    EXPECT_FALSE(Installed());
    EXPECT_FALSE(fs::exists(temp_.file("uninstaller.log")));
    EXPECT_FALSE(fs::exists(canary));
    WriteFile(temp_.file("stop"), "");
  }
}

// The package installer's command line (the wizard's own package run) has no phase one.
TEST_F(PhaseOneScripts, CommandLineInstallStartsNoWizard) {
  env_.erase("TAVRO_INSTALLER_OPENED_BY_USER");
  const CommandResult run = Open("install");
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_TRUE(Installed());
  EXPECT_FALSE(fs::exists(temp_.file("record")));
}

// Closing the wizard while it waits: the package ends failed and never writes the done
// marker, without waiting out the delay.
TEST_F(PhaseOneScripts, QuitDuringTheWaitFailsThePackage) {
  const CommandResult run = Open("quit-waiting", {{"TAVRO_PHASE_ONE_DONE_DELAY_MS", "60000"}});
  EXPECT_EQ(run.exitStatus, 1) << run.output;
  EXPECT_THAT(run.output, HasSubstr("the user quit the installer before the package was done"));
  EXPECT_THAT(Record(), Not(HasSubstr("done seen")));
  // The payload went in before the wait; the old driver was removed first.
  EXPECT_THAT(UninstallerLog(), HasSubstr("\"-d\""));
}

// A file's status-change time (ctime), in nanoseconds since the epoch.
long long ChangedAtNs(const struct stat& st) {
  return static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
}

// The knobs: a done marker left beforehand, and the six progress files coming back one by
// one before the done marker. The scripted wizard looks every 20 ms, but on a loaded machine
// it may sleep through a step: what it sees rises from none to all six, and all six stand
// before the done marker. That each file came back on its own step is judged from the files
// themselves: moving a file back sets its ctime, and the wizard notes the done marker's.
TEST_F(PhaseOneScripts, KnobsShapeWhatTheWizardSees) {
  CommandResult early = Open("install", {{"TAVRO_PHASE_ONE_DONE_EARLY", "1"}});
  EXPECT_EQ(early.exitStatus, 0) << early.output;
  EXPECT_THAT(Record(), HasSubstr("done before start"));

  fs::remove_all(root_);
  fs::create_directories(root_);
  fs::remove(temp_.file("record"));
  constexpr long long kStepMs = 250;
  CommandResult stepped =
      Open("install", {{"TAVRO_PHASE_ONE_PROBE_STEP_MS", std::to_string(kStepMs)}});
  EXPECT_EQ(stepped.exitStatus, 0) << stepped.output;
  std::vector<int> seen;
  std::istringstream record(Record());
  bool doneAfterSix = false;
  long long doneAtNs = 0;
  for (std::string line; std::getline(record, line);) {
    if (line.rfind("probes: ", 0) == 0) seen.push_back(std::stoi(line.substr(8)));
    if (line == "done seen") doneAfterSix = !seen.empty() && seen.back() == 6;
    if (line.rfind("done ctime: ", 0) == 0) {
      const std::string stamp = line.substr(12);
      const size_t dot = stamp.find('.');
      ASSERT_NE(dot, std::string::npos) << line;
      doneAtNs =
          std::stoll(stamp.substr(0, dot)) * 1000000000LL + std::stoll(stamp.substr(dot + 1));
    }
  }
  // Six put-backs in the wizard's order, then the done marker, each a step after the one
  // before: the package sleeps a step before each, so load can only stretch a gap. Half a
  // step leaves room for the coarse clock the file times are taken from.
  ASSERT_GT(doneAtNs, 0) << Record();
  const std::vector<std::string> probes = {"tavrocupsfilter",
                                           "about.png",
                                           "wrln10.framework/Versions/A/wrln10",
                                           "ZU731406 (KP).plugin",
                                           "BM_Help/en/Output/1UpPerfectBinding.html",
                                           "Help/en/Output/MacDriverHelp.htm"};
  std::vector<long long> backAtNs;
  for (const std::string& probe : probes) {
    struct stat st {};
    ASSERT_EQ(::stat((root_ + kPde + "/" + probe).c_str(), &st), 0) << probe;
    backAtNs.push_back(ChangedAtNs(st));
  }
  backAtNs.push_back(doneAtNs);
  for (size_t i = 1; i < backAtNs.size(); ++i) {
    EXPECT_GE(backAtNs[i] - backAtNs[i - 1], kStepMs * 1000000LL / 2)
        << (i < probes.size() ? probes[i] : std::string("the done marker")) << " came "
        << (backAtNs[i] - backAtNs[i - 1]) / 1000000 << " ms after " << probes[i - 1];
  }
  // Before the files were taken away the wizard may have seen some of the payload; from the
  // moment none was left, the counts only rise.
  const auto none = std::find(seen.rbegin(), seen.rend(), 0);
  ASSERT_NE(none, seen.rend()) << "the files were never all taken away\n" << Record();
  EXPECT_TRUE(std::adjacent_find(none.base() - 1, seen.end(), std::greater_equal<int>()) ==
              seen.end())
      << "the counts rise once none is left\n"
      << Record();
  EXPECT_TRUE(doneAfterSix) << Record();
  // Every file is back in place at the end.
  EXPECT_TRUE(fs::exists(root_ + kPde + "/Help/en/Output/MacDriverHelp.htm"));

  // A knob that is not a number counts as none.
  fs::remove(temp_.file("record"));
  CommandResult odd = Open("install", {{"TAVRO_PHASE_ONE_DONE_DELAY_MS", "1; touch x"}});
  EXPECT_EQ(odd.exitStatus, 0) << odd.output;
}

// The real installer program without a display ends without a choice: the package ends
// failed instead of waiting for ever, and says what the program said.
TEST_F(PhaseOneScripts, ProgramWithoutDisplayFailsThePackage) {
  env_.erase("TAVRO_PHASE_ONE_WIZARD");
  env_["DISPLAY"] = "";
  env_["WAYLAND_DISPLAY"] = "";
  const CommandResult run = Open("unused");
  EXPECT_EQ(run.exitStatus, 1) << run.output;
  EXPECT_THAT(run.output, HasSubstr("the installer ended with status 0"));
  EXPECT_FALSE(Installed());
}

}  // namespace
}  // namespace tavro::installer
