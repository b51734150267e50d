// The driver package's phase-one scripts, opened as a user opens the package: the package
// installer stand-in runs them around the payload, and a scripted wizard stands where the
// installer program starts, doing with the markers what the wizard does. The real program
// plays the wizard in the windowed road; here the scripts' own behaviour is at stake.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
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
# Counts the progress files that stand, as the wizard measures its progress.
count() {
  n=0
  for f in tavrocupsfilter about.png wrln10.framework/Versions/A/wrln10 "ZU731406 (KP).plugin" \
      BM_Help/en/Output/1UpPerfectBinding.html Help/en/Output/MacDriverHelp.htm; do
    if [ -f "$FAKE_PDE/$f" ]; then n=$((n + 1)); fi
  done
}
# Each new count goes down with the record's size as the look began: whatever the record
# held by then (the package's steps, where it logs them there) happened before the look.
last=
while [ ! -f "$w/zuv_wiz_install_done" ]; do
  if [ -f "$FAKE_STOP" ]; then exit 0; fi
  from=$(stat -c %s "$rec")
  count
  if [ "$n" != "$last" ]; then echo "probes: $n from $from" >>"$rec"; last=$n; fi
  sleep 0.02
done
echo "done seen" >>"$rec"
count
echo "probes at done: $n" >>"$rec"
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

// The six progress files the wizard probes, beneath the print dialog extension's folder, in
// the order it probes them.
const std::vector<std::string> kProbes = {"tavrocupsfilter",
                                          "about.png",
                                          "wrln10.framework/Versions/A/wrln10",
                                          "ZU731406 (KP).plugin",
                                          "BM_Help/en/Output/1UpPerfectBinding.html",
                                          "Help/en/Output/MacDriverHelp.htm"};

// One line of the record, and where it starts and ends (past its newline) in the file.
struct RecordLine {
  std::string text;
  size_t start = 0, end = 0;
};

std::vector<RecordLine> Lines(const std::string& record) {
  std::vector<RecordLine> lines;
  for (size_t at = 0; at < record.size();) {
    size_t newline = record.find('\n', at);
    if (newline == std::string::npos) newline = record.size() - 1;
    lines.push_back({record.substr(at, newline - at), at, newline + 1});
    at = newline + 1;
  }
  return lines;
}

// The package's own steps in the record, in order. A pause that took `stepMs` or more reads
// "waited a step"; a shorter one keeps its time.
std::vector<std::string> PackageSteps(const std::vector<RecordLine>& lines, long stepMs) {
  std::vector<std::string> steps;
  for (const RecordLine& line : lines) {
    if (line.text.rfind("package: ", 0) != 0) continue;
    std::string step = line.text.substr(9);
    if (step.rfind("waited ", 0) == 0 && std::stol(step.substr(7)) >= stepMs)
      step = "waited a step";
    steps.push_back(step);
  }
  return steps;
}

// The knobs shape what the package does to the files the wizard watches, and so what it
// sees. The package keeps its own account of each step in the wizard's record (the step-log
// knob), each pause with the time it took by the kernel's clock, and it is judged by that:
// a loaded machine can only stretch a pause, never make a step seem to wait. The scripted
// wizard looks every 20 ms, but a loaded machine may let it sleep through any step; each
// look it took is judged against the package's steps around it.
TEST_F(PhaseOneScripts, KnobsShapeWhatTheWizardSees) {
  // The pauses the tests ask for are whole tens of milliseconds: the clock counts in tens,
  // so a pause that took its time reads at least that long.
  constexpr long kStepMs = 250;
  const std::string record = temp_.file("record");
  env_["TAVRO_PHASE_ONE_STEP_LOG"] = record;

  struct Case {
    const char* what;
    std::map<std::string, std::string> knobs;
    std::vector<std::string> steps;
    bool doneBeforeStart;
  };
  const std::vector<Case> cases = {
      {"done marker left early",
       {{"TAVRO_PHASE_ONE_DONE_EARLY", "1"}},
       {"left the done marker before the wizard started", "wrote the done marker"},
       true},
      // A knob that is not a number counts as none.
      {"delay that is no number",
       {{"TAVRO_PHASE_ONE_DONE_DELAY_MS", "1; touch x"}},
       {"wrote the done marker"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(record);
    const CommandResult run = Open("install", c.knobs);
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(PackageSteps(Lines(Record()), kStepMs), c.steps) << Record();
    EXPECT_EQ(Record().find("done before start") != std::string::npos, c.doneBeforeStart)
        << Record();
  }

  // The progress files: all six taken away after the payload, then each put back after a
  // step of its own, in the wizard's order, and a step more before the delay and the done
  // marker.
  fs::remove_all(root_);
  fs::create_directories(root_);
  fs::remove(record);
  const CommandResult stepped =
      Open("install", {{"TAVRO_PHASE_ONE_PROBE_STEP_MS", std::to_string(kStepMs)},
                       {"TAVRO_PHASE_ONE_DONE_DELAY_MS", std::to_string(kStepMs)}});
  EXPECT_EQ(stepped.exitStatus, 0) << stepped.output;
  const std::vector<RecordLine> lines = Lines(Record());
  std::vector<std::string> expected;
  for (const std::string& probe : kProbes) expected.push_back("took away " + probe);
  for (const std::string& probe : kProbes) {
    expected.push_back("waited a step");
    expected.push_back("put back " + probe);
  }
  expected.push_back("waited a step");
  expected.push_back("waited a step");  // the delay
  expected.push_back("wrote the done marker");
  EXPECT_EQ(PackageSteps(lines, kStepMs), expected) << Record();

  // What the wizard saw. A look that began once every file was away counts at least the
  // files put back before it began, and at most those put back before it wrote its count
  // and the one whose move may have ended before the package logged it; from there on its
  // counts only rise. On the done marker it finds all six.
  size_t allAway = 0;
  for (const RecordLine& line : lines)
    if (line.text.rfind("package: took away ", 0) == 0) allAway = line.end;
  auto putBackBefore = [&](size_t at) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const RecordLine& l) {
      return l.end <= at && l.text.rfind("package: put back ", 0) == 0;
    }));
  };
  int previous = 0;
  for (const RecordLine& line : lines) {
    int count = 0;
    size_t from = 0;
    if (std::sscanf(line.text.c_str(), "probes: %d from %zu", &count, &from) != 2) continue;
    if (allAway == 0 || from < allAway) continue;
    SCOPED_TRACE(line.text);
    EXPECT_GE(count, putBackBefore(from)) << Record();
    EXPECT_LE(count, std::min(putBackBefore(line.start) + 1, 6)) << Record();
    EXPECT_GE(count, previous) << "the counts rise once none is left\n" << Record();
    previous = count;
  }
  EXPECT_THAT(Record(), HasSubstr("\ndone seen\nprobes at done: 6\n"));
  // Every file is back in place at the end.
  for (const std::string& probe : kProbes) EXPECT_TRUE(fs::exists(root_ + kPde + "/" + probe));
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
