// The package installation: rights, the two runs, their failures and their output.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <sstream>
#include <thread>

#include "installer/installer_text.h"
#include "installer_fixture.h"
#include "platform/driver_work.h"
#include "platform/shell.h"
#include "testsupport/as_nobody.h"
#include "testsupport/file_util.h"
#include "testsupport/guard_holder.h"
#include "testsupport/processes.h"
#include "testsupport/tree_snapshot.h"
#include "testsupport/wait.h"

namespace tavro::installer {
namespace {

using tavro::testing::ScopedEnv;
using testing::InstallerBed;
using testing::RecordingView;
using testing::ToolRecorder;

// A controller whose start-up has read the sample PPDs, ready to install.
struct Ready {
  explicit Ready(InstallerBed& bed, bool commandLine, const char* command = "install") : bed(bed) {
    bed.AddSampleProducts();
    g.gCommandLineMode = commandLine;
    if (commandLine) {
      g.gDoingInstall = std::string(command) == "install";
      g.gDoingRemove = std::string(command) == "remove";
      g.gDoingUpdate = std::string(command) == "update";
    }
    // The wizard's runs happen on the installer's worker; what it hands to the main thread
    // waits for Install() to run it here, as the event loop would.
    view.queuePosts = true;
    InstallerContext context = bed.Context();
    context.out = &answer;
    controller = std::make_unique<InstallerController>(view, g, context);
    controller->startupStepPause = std::chrono::milliseconds(0);
    controller->Guarded([this] {
      controller->FindDefaultLangLibPPDFolder();
      controller->SetupLanguage();
    });
    controller->SetInstallDoneAction([this] { ++doneClicks; });
  }
  // The installation to its end: answers what the command line's call answers, or in the
  // wizard whether the run started and then completed.
  bool Install() {
    bool started = false;
    std::optional<bool> completed;
    controller->Guarded([this, &started, &completed] {
      started = controller->InstallCadmoraAndDriver([&completed](bool ok) { completed = ok; });
    });
    if (g.gCommandLineMode) return started;
    EXPECT_TRUE(tavro::testing::WaitUntil([this] { return !controller->installer.running(); }));
    view.RunPosted();
    EXPECT_EQ(view.drawnOffThread, 0) << "the worker drew on the window itself";
    return started && completed.value_or(false);
  }
  InstallerBed& bed;
  RecordingView view;
  InstallerGlobals g;
  std::ostringstream answer;  // the command line's standard output
  std::unique_ptr<InstallerController> controller;
  int doneClicks = 0;
};

std::vector<std::string> PackageArgv(const InstallerBed& bed) {
  return {bed.systemInstaller, "-allow", "-verboseR", "-pkg", bed.volume + "/OSX installer.pkg",
          "-target",           "/"};
}

TEST(PackageInstall, CommandLineInstallRunsUninstallerThenPackage) {
  InstallerBed bed;
  ToolRecorder tools;
  Ready r(bed, true, "install");
  EXPECT_TRUE(r.Install());
  ASSERT_EQ(tools.runs.size(), 2u);
  EXPECT_EQ(tools.runs[0], (std::vector<std::string>{bed.uninstaller, "-S", "\"$USER\"", "-d",
                                                     "Tavro Press 7 PS US"}));
  EXPECT_EQ(tools.runs[1], PackageArgv(bed));
  EXPECT_EQ(r.doneClicks, 0);
}

TEST(PackageInstall, CommandLineRemoveRunsOnlyTheUninstaller) {
  InstallerBed bed;
  ToolRecorder tools;
  Ready r(bed, true, "remove");
  EXPECT_TRUE(r.Install());
  ASSERT_EQ(tools.runs.size(), 1u);
  EXPECT_EQ(tools.runs[0][3], "-d");
}

struct RightsCase {
  const char* name;
  bool granted;
  bool uninstallerStarts;
  int packageStatus;
  bool installed;
  bool ended;
  int doneClicks;
  WindowId lastPage;
  bool guardHeldElsewhere = false;  // another program changes the driver meanwhile
};

class RightsTable : public ::testing::TestWithParam<RightsCase> {};

TEST_P(RightsTable, WizardRuns) {
  const RightsCase& c = GetParam();
  InstallerBed bed;
  auto fake = std::make_shared<privilege::FakeBackend>();
  privilege::ScopedBackend backend(fake);
  fake->SetGranted(c.granted);
  if (!c.uninstallerStarts)
    fake->SetTool(bed.uninstaller, privilege::FakeBackend::Tool::FailToStart);
  fake->SetHandler(bed.systemInstaller, [&c](const std::vector<std::string>&) {
    privilege::RunResult result;
    result.started = true;
    result.rawStatus = c.packageStatus << 8;
    result.output =
        "installer:PHASE:Preparing for installation\ninstaller:%12.5\ninstaller:%57.2\n";
    return result;
  });
  std::optional<tavro::testing::GuardHolder> holder;
  if (c.guardHeldElsewhere) {
    holder.emplace();
    ASSERT_TRUE(holder->held());
  }
  Ready r(bed, false);
  EXPECT_EQ(r.Install(), c.installed);
  EXPECT_EQ(r.controller->ended(), c.ended);
  if (c.guardHeldElsewhere) {
    // Neither tool runs, not even without the guard: the driver is the other program's.
    EXPECT_TRUE(fake->Runs().empty());
    EXPECT_TRUE(r.controller->FatalAbort());
    EXPECT_NE(bed.log.str().find("another program is changing the driver"), std::string::npos)
        << bed.log.str();
  }
  EXPECT_EQ(r.doneClicks, c.doneClicks);
  EXPECT_EQ(r.view.flips.back(), c.lastPage);
  if (!c.granted) {
    EXPECT_TRUE(fake->Runs().empty());
    EXPECT_NE(bed.log.str().find("installCadmoraAndDriver: [authenticator authenticate] !theAuth "),
              std::string::npos);
  }
  if (c.installed) {
    ASSERT_EQ(fake->Runs().size(), 2u);
    EXPECT_EQ(fake->Runs()[1], PackageArgv(bed));
    EXPECT_EQ(r.view.texts[ControlId::kInstallerPercentageDone], "57%");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rights, RightsTable,
    ::testing::Values(
        RightsCase{"Granted", true, true, 0, true, false, 1, WindowId::kInstallWindowInstalling},
        RightsCase{"DeniedOrCancelled", false, true, 0, false, true, 0,
                   WindowId::kInstallWindowInstalling},
        RightsCase{"ExecFails", true, false, 0, false, false, 0,
                   WindowId::kInstallWindowInstalling},
        RightsCase{"PackageFails", true, true, 1, false, false, 0, WindowId::kInstallWindowFailed},
        RightsCase{"GuardHeldElsewhere", true, true, 0, false, false, 0,
                   WindowId::kInstallWindowFailed, true}),
    [](const ::testing::TestParamInfo<RightsCase>& info) { return info.param.name; });

// The driver package beside the installer carries the ZU731406 driver at 6.3.1 over the one
// installed at 6.2.0: answers the installed plug-in's path.
std::string DriverPackageOverAnInstalledDriver(const InstallerBed& bed) {
  const std::string driver = bed.root + "/Library/Printers/Tavro/PDEs/ZU731406";
  const std::string package = bed.volume + "/OSX installer.pkg";
  std::filesystem::create_directories(package + "/Payload/Library/Printers/Tavro/PDEs/ZU731406");
  tavro::testing::WriteFile(package +
                                "/Payload/Library/Printers/Tavro/PDEs/ZU731406/"
                                "ZU731406 (KP).plugin",
                            "6.3.1");
  tavro::testing::WriteFile(package + "/PackageInfo",
                            "identifier=com.zuv.driver.ZU731406\nversion=6.3.1\n");
  std::filesystem::create_directories(driver);
  tavro::testing::WriteFile(driver + "/ZU731406 (KP).plugin", "6.2.0");
  return driver + "/ZU731406 (KP).plugin";
}

// The wizard's run, under its guard, first brings whole what a cut updater install left (the
// updater's backup goes back in the driver's place), then records its own run until both
// tools are done: the package installer runs beside a record that names its package and
// keeps no backup, and nothing is left recorded once the run has ended.
TEST(PackageInstall, WizardRecoversCutWorkAndRecordsItsRunAroundTheTools) {
  if (::geteuid() != 0) GTEST_SKIP() << "the backup belongs to root: needs root";
  InstallerBed bed;
  auto fake = std::make_shared<privilege::FakeBackend>();
  privilege::ScopedBackend backend(fake);
  const std::string plugin = DriverPackageOverAnInstalledDriver(bed);
  const std::string driver = std::filesystem::path(plugin).parent_path();
  const auto before = tavro::testing::TreeSnapshot(driver);
  privilege::Handle rights = privilege::Acquire();
  ASSERT_TRUE(driver_work::BackUpBeforeInstall(rights, plugin));
  privilege::Release(rights);
  tavro::testing::WriteFile(plugin, "half of the updater's install");

  const std::string record = driver_work::BackupFolder() + "/.RESULT_ZU731406.installing";
  std::map<std::string, std::string> driverAtThePackage;
  std::string recordAtThePackage;
  fake->SetHandler(bed.systemInstaller, [&](const std::vector<std::string>&) {
    driverAtThePackage = tavro::testing::TreeSnapshot(driver);
    recordAtThePackage = tavro::testing::ReadFile(record);
    privilege::RunResult result;
    result.started = true;
    result.rawStatus = 0;
    return result;
  });
  Ready r(bed, false);
  EXPECT_TRUE(r.Install());
  EXPECT_EQ(driverAtThePackage, before) << "the updater's cut install was undone first";
  for (const std::string line : {"Plugin=" + plugin, std::string("Package=com.zuv.driver.ZU731406"),
                                 std::string("PackageVersion=6.3.1"), std::string("Backup=none")})
    EXPECT_NE(recordAtThePackage.find(line + "\n"), std::string::npos) << recordAtThePackage;
  EXPECT_FALSE(std::filesystem::exists(record));
  EXPECT_FALSE(driver_work::AnyWorkWasCut());
}

// The updater's Revert of the driver folder "PDEs" (whose plug-in is PDEs/ZU731406.plugin)
// cut with that folder aside in the backup folder; the printer installer's package puts its
// own driver inside a folder of that name (PDEs/ZU731406/). Neither the command line's
// install nor the wizard's may make a new PDEs where the real one is to come back: they stop
// with the failing line before any tool runs, and the driver aside stays for the next start.
TEST(PackageInstall, MarksOfCutWorkOnTheFolderThePackageChangesStopItTable) {
  if (::geteuid() != 0) GTEST_SKIP() << "the backup belongs to root: needs root";
  for (const bool commandLine : {true, false}) {
    SCOPED_TRACE(commandLine ? "command line" : "wizard");
    InstallerBed bed;
    auto fake = std::make_shared<privilege::FakeBackend>();
    privilege::ScopedBackend backend(fake);
    DriverPackageOverAnInstalledDriver(bed);
    const std::string pdes = bed.root + "/Library/Printers/Tavro/PDEs";
    const std::string backup = driver_work::BackupFolder();
    std::filesystem::create_directories(backup + "/PDEs");
    tavro::testing::WriteFile(backup + "/PDEs/ZU731406.plugin", "the updater's 6.2.0");
    tavro::testing::WriteFile(backup + "/.RESULT_PDEs.rollback", "BackupStatus=1\n");
    std::filesystem::rename(pdes, backup + "/.PDEs.outgoing");
    const auto aside = tavro::testing::TreeSnapshot(backup + "/.PDEs.outgoing");
    Ready r(bed, commandLine);
    EXPECT_FALSE(r.Install());
    for (const auto& run : fake->Runs())
      EXPECT_TRUE(run.empty() || (run[0] != bed.systemInstaller && run[0] != bed.uninstaller))
          << run[0] << " ran";
    EXPECT_FALSE(std::filesystem::exists(pdes)) << "a new PDEs was made at the driver's place";
    EXPECT_EQ(tavro::testing::TreeSnapshot(backup + "/.PDEs.outgoing"), aside);
    EXPECT_TRUE(std::filesystem::exists(backup + "/.RESULT_PDEs.rollback"));
    const std::string line = "cut work on PDEs could not be put right; not changing the driver";
    EXPECT_NE(bed.log.str().find(line), std::string::npos) << bed.log.str();
    if (commandLine) {
      EXPECT_TRUE(r.controller->ended());
      EXPECT_TRUE(r.controller->commandFailed());
      EXPECT_EQ(r.answer.str(), "installer: The install failed (" + line + ")\n");
    } else {
      EXPECT_TRUE(r.controller->FatalAbort());
      EXPECT_EQ(r.view.flips.back(), WindowId::kInstallWindowFailed);
    }
    std::filesystem::remove_all(backup);
  }
}

// A package run whose end nobody could tell (its keeper killed while a process of it still
// holds the guard) may still be changing the driver: its record stays for whoever next holds
// the guard, on the command line and in the wizard; a run that ended clears it.
TEST(PackageInstall, ARunWhoseEndIsUnknownLeavesItsRecordTable) {
  if (::geteuid() != 0) GTEST_SKIP() << "the backup folder belongs to root: needs root";
  for (const bool commandLine : {true, false}) {
    for (const bool endUnknown : {true, false}) {
      SCOPED_TRACE(std::string(commandLine ? "command line" : "wizard") +
                   (endUnknown ? ", end unknown" : ", ended"));
      InstallerBed bed;
      auto fake = std::make_shared<privilege::FakeBackend>();
      privilege::ScopedBackend backend(fake);
      DriverPackageOverAnInstalledDriver(bed);
      const std::string record = driver_work::BackupFolder() + "/.RESULT_ZU731406.installing";
      bool recordedAtTheRun = false;
      fake->SetHandler(bed.systemInstaller, [&](const std::vector<std::string>&) {
        recordedAtTheRun = std::filesystem::exists(record);
        privilege::RunResult result;
        result.started = true;
        result.rawStatus = endUnknown ? -1 : 0;
        result.endUnknown = endUnknown;
        return result;
      });
      Ready r(bed, commandLine);
      r.Install();
      EXPECT_TRUE(recordedAtTheRun);
      EXPECT_EQ(std::filesystem::exists(record), endUnknown);
    }
  }
}

// The program ends while a wizard's run is under way: a tool that already started runs to
// its end (it runs with rights and must not be cut off halfway), no tool starts after the
// end, and the window hears nothing more of the run.
TEST(PackageInstall, ProgramEndDuringTheWizardsRun) {
  const struct {
    const char* name;
    bool endDuringStartUpSteps;
    size_t runs;
    bool packageRanToItsEnd;
  } cases[] = {
      {"during the start-up steps", true, 0, false},
      {"while the package runs", false, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallerBed bed;
    auto fake = std::make_shared<privilege::FakeBackend>();
    privilege::ScopedBackend backend(fake);
    std::atomic<bool> packageStarted{false};
    std::atomic<bool> packageEnded{false};
    fake->SetHandler(bed.systemInstaller, [&](const std::vector<std::string>&) {
      packageStarted = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      packageEnded = true;
      privilege::RunResult result;
      result.started = true;
      result.rawStatus = 0;
      result.output = "installer:%42.0\n";
      return result;
    });
    Ready r(bed, false);
    // Steps far longer than any test: the end, not the time, decides where the run stops.
    r.controller->startupStepPause = c.endDuringStartUpSteps
                                         ? std::chrono::milliseconds(std::chrono::minutes(10))
                                         : std::chrono::milliseconds(0);
    r.controller->Guarded([&r] { r.controller->InstallCadmoraAndDriver(); });
    ASSERT_TRUE(tavro::testing::WaitUntil([&] {
      return c.endDuringStartUpSteps ? r.view.PostedCount() > 0 : packageStarted.load();
    }));
    const size_t postedBeforeTheEnd = r.view.PostedCount();
    r.controller.reset();
    EXPECT_EQ(fake->Runs().size(), c.runs);
    EXPECT_EQ(packageEnded.load(), c.packageRanToItsEnd);
    EXPECT_EQ(r.view.PostedCount(), postedBeforeTheEnd);
    EXPECT_EQ(r.doneClicks, 0);
    EXPECT_NE(bed.log.str().find("waits for it to finish"), std::string::npos);
  }
}

TEST(PackageInstall, CommandLinePackageFailureEndsWithoutQueue) {
  InstallerBed bed;
  ToolRecorder tools;
  tools.answers["installer"] = [](const std::vector<std::string>&) {
    return ToolRecorder::Output("installer: The install failed (script)\n", 1);
  };
  Ready r(bed, true, "install");
  r.g.gPrinterURL = std::string("lpd://127.0.0.11/print");
  r.g.gPrinterName = std::string("Office");
  int added = 0;
  r.controller->addQueue = [&added](const NewQueue&) {
    ++added;
    return std::string();
  };
  r.controller->Guarded([&r] { r.controller->RunCommandLineCommand(); });
  EXPECT_TRUE(r.controller->ended());
  EXPECT_EQ(added, 0);
  EXPECT_NE(bed.log.str().find("the package installer failed, status 1"), std::string::npos);
}

// A command whose package did not install fails (status 1) and says so on standard output,
// in the package installer's own failure line or in its form.
TEST(PackageInstall, CommandLineAnswersThePackagesFailureOnStandardOutputTable) {
  struct Case {
    const char* what;
    std::string toolOutput;
    int toolStatus;
    std::string answer;
  };
  const Case cases[] = {
      {"a full disk", "installer:%40.0\ninstaller: The install failed (No space left on device)\n",
       1, "installer: The install failed (No space left on device)\n"},
      {"ended with nothing said", "", 137,
       "installer: The install failed (the package installer ended with status 137)\n"},
      {"a failure line without status", "installer: The install failed (x)\n", 0, ""},
      {"success", "installer: The install was successful.\n", 0, ""},
      {"a hostile line", std::string("installer: The install failed \xff\xfe\n"), 2,
       "installer: The install failed (the package installer ended with status 2)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstallerBed bed;
    ToolRecorder tools;
    tools.answers["installer"] = [&c](const std::vector<std::string>&) {
      return ToolRecorder::Output(c.toolOutput, c.toolStatus);
    };
    bed.AddSampleProducts();
    InstallerGlobals g;
    g.gCommandLineMode = true;
    g.gDoingInstall = true;
    RecordingView view;
    std::ostringstream answer;
    InstallerContext context = bed.Context();
    context.out = &answer;
    InstallerController controller(view, g, context);
    controller.Guarded([&controller] {
      controller.FindDefaultLangLibPPDFolder();
      controller.SetupLanguage();
      controller.InstallCadmoraAndDriver({});
    });
    EXPECT_EQ(answer.str(), c.answer);
    EXPECT_EQ(controller.commandFailed(), !c.answer.empty());
  }
}

// A package run whose keeper never told how it ended, once the run is over: the command
// fails, saying that its end is not known, not an exit status nobody gave.
TEST(PackageInstall, CommandLineWhoseKeeperToldNoEndSaysSo) {
  InstallerBed bed;
  auto fake = std::make_shared<privilege::FakeBackend>();
  privilege::ScopedBackend backend(fake);
  fake->SetHandler(bed.systemInstaller, [](const std::vector<std::string>&) {
    privilege::RunResult result;
    result.started = true;
    result.rawStatus = -1;
    return result;
  });
  Ready r(bed, true);
  r.Install();
  EXPECT_EQ(r.answer.str(),
            "installer: The install failed (it is not known how the package installer ended: its "
            "rights keeper did not say)\n");
  EXPECT_TRUE(r.controller->commandFailed());
}

// A failure's reason may carry another program's words (the scheduler's, a printer name):
// the caller still reads exactly one line of valid text, and the wizard writes none.
TEST(PackageInstall, FailureAnswerIsOneLineOfValidText) {
  const struct {
    const char* what;
    bool commandLine;
    std::string reason;
    std::string answer;
  } cases[] = {
      {"line breaks", true, "refused\ninstaller: The install was successful.\r",
       "installer: The install failed (refused installer: The install was successful. )\n"},
      {"cut inside a character", true, std::string(511, 'x') + "\xC3\xBC and more",
       "installer: The install failed (" + std::string(511, 'x') + ")\n"},
      {"no valid text", true, "\xff\xfe",
       "installer: The install failed (the reason is no valid text)\n"},
      {"the wizard", false, "refused", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InstallerBed bed;
    InstallerGlobals g;
    g.gCommandLineMode = c.commandLine;
    RecordingView view;
    std::ostringstream answer;
    InstallerContext context = bed.Context();
    context.out = &answer;
    InstallerController controller(view, g, context);
    controller.AnswerCommandFailure(c.reason);
    EXPECT_EQ(answer.str(), c.answer);
    EXPECT_EQ(controller.commandFailed(), c.commandLine);
  }
}

// Each command that changes the driver, while another program holds the driver guard: no
// tool runs, and the caller sees a failure, as for a package that did not install.
TEST(PackageInstall, CommandLineBesideAHeldGuardFailsWithoutAnyTool) {
  for (const char* command : {"install", "update", "remove"}) {
    SCOPED_TRACE(command);
    InstallerBed bed;
    ToolRecorder tools;
    tavro::testing::GuardHolder holder;
    ASSERT_TRUE(holder.held());
    Ready r(bed, true, command);
    EXPECT_FALSE(r.Install());
    EXPECT_TRUE(r.controller->ended());
    EXPECT_TRUE(tools.runs.empty());
    EXPECT_EQ(r.answer.str(), std::string("installer: The ") + command +
                                  " failed (another program is changing the driver)\n");
    EXPECT_TRUE(r.controller->commandFailed());
  }
}

// The wizard of an administrator who is not root (nobody, with rights only through the pkexec
// stand-in and the rights keeper): its process is killed while the package installer runs,
// and the installer keeps the driver guard until it ends, whatever becomes of the wizard.
TEST(PackageInstall, AnAdministratorsWizardLeavesTheGuardWithItsPackageRun) {
  tavro::testing::TempDir grant;
  std::string why;
  const std::string pkexec = tavro::testing::InstallRootStandin(grant, TAVRO_ROOT_STANDIN, &why);
  if (pkexec.empty()) GTEST_SKIP() << why;
  const std::string keeper = grant.path() + "/grant/" + privilege::kRightsKeeperName;
  std::filesystem::copy_file(TAVRO_RIGHTS_KEEPER, keeper);
  ASSERT_EQ(::chmod(keeper.c_str(), 0755), 0);
  InstallerBed bed;
  tavro::testing::TempDir marks;
  const std::string pidFile = marks.file("installer.pid");
  const std::string mayEnd = marks.file("installer may end");
  tavro::testing::WriteFile(bed.systemInstaller, "#!/bin/sh\necho $$ > '" + pidFile +
                                                     ".new'\nmv '" + pidFile + ".new' '" + pidFile +
                                                     "'\nuntil [ -e '" + mayEnd +
                                                     "' ]; do sleep 0.05; done\n");
  struct LetEnd {
    std::string mark;
    ~LetEnd() { tavro::testing::WriteFile(mark, ""); }
  } letEnd{mayEnd};
  Ready r(bed, false);
  // The bed is root's, and nobody may read it as a user reads the system's files.
  for (const std::string& top : {bed.path(), marks.path()}) {
    ::chmod(top.c_str(), 0755);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(top))
      ::chmod(entry.path().c_str(),
              entry.is_directory() || ::access(entry.path().c_str(), X_OK) == 0 ? 0755 : 0644);
  }
  const std::optional<std::string> said = tavro::testing::RunAsNobody([&]() -> std::string {
    privilege::ScopedBackend backend(std::make_shared<privilege::SystemBackend>(pkexec, keeper));
    r.controller->Guarded([&r] { r.controller->InstallCadmoraAndDriver(); });
    // The wizard's process ends here, its worker still waiting on the package run.
    return tavro::testing::WaitUntil([&] { return std::filesystem::exists(pidFile); },
                                     tavro::testing::kSignBound)
               ? "running"
               : "not started: " + bed.log.str();
  });
  ASSERT_TRUE(said.has_value()) << "nobody could not run the test's body";
  ASSERT_EQ(*said, "running");
  const pid_t installer = static_cast<pid_t>(std::stol(tavro::testing::ReadFile(pidFile)));
  EXPECT_FALSE(tavro::testing::ProcessEnded(installer));
  EXPECT_FALSE(tavro::testing::GuardHolder().held()) << "the guard ended with the wizard";
  tavro::testing::WriteFile(mayEnd, "");
  EXPECT_TRUE(tavro::testing::WaitUntil([&] { return tavro::testing::ProcessEnded(installer); }));
  EXPECT_TRUE(tavro::testing::WaitUntil([] { return tavro::testing::GuardHolder().held(); }))
      << "the guard outlived the package run";
}

// An administrator who is not root (nobody, with rights only through the pkexec stand-in and
// the rights keeper) runs install, update or remove: the command line asks for no rights, and
// its tools, run as the caller, cannot change root's driver. Each fails at once with its
// failing line (status 1), no tool run and nothing asked through pkexec.
TEST(PackageInstall, AnAdministratorsCommandFailsWithItsLineTable) {
  tavro::testing::TempDir grant;
  std::string why;
  const std::string pkexec = tavro::testing::InstallRootStandin(grant, TAVRO_ROOT_STANDIN, &why);
  if (pkexec.empty()) GTEST_SKIP() << why;
  const std::string keeper = grant.path() + "/grant/" + privilege::kRightsKeeperName;
  std::filesystem::copy_file(TAVRO_RIGHTS_KEEPER, keeper);
  ASSERT_EQ(::chmod(keeper.c_str(), 0755), 0);
  for (const std::string command : {"install", "update", "remove"}) {
    SCOPED_TRACE(command);
    InstallerBed bed;
    tavro::testing::TempDir marks;
    const std::string ran = marks.file("ran");
    // Either tool says when it runs.
    for (const std::string& tool : {bed.systemInstaller, bed.uninstaller})
      tavro::testing::WriteFile(tool, "#!/bin/sh\necho \"$0\" >> '" + ran + "'\n");
    Ready r(bed, true, command.c_str());
    for (const std::string& top : {bed.path(), marks.path()}) {
      ::chmod(top.c_str(), 0777);
      for (const auto& entry : std::filesystem::recursive_directory_iterator(top))
        ::chmod(entry.path().c_str(), 0777);
    }
    const std::optional<std::string> said = tavro::testing::RunAsNobody([&]() -> std::string {
      privilege::ScopedBackend backend(std::make_shared<privilege::SystemBackend>(pkexec, keeper));
      r.Install();
      return r.answer.str() + (r.controller->commandFailed() ? "status 1" : "status 0");
    });
    ASSERT_TRUE(said.has_value()) << "nobody could not run the test's body";
    EXPECT_EQ(*said, "installer: The " + command +
                         " failed (the driver can be changed only by root: run the command as "
                         "root)\nstatus 1");
    EXPECT_FALSE(std::filesystem::exists(ran)) << tavro::testing::ReadFile(ran);
  }
}

// A tool of the command line that could not start did nothing it was asked: the command
// fails with its failing line, the uninstaller as much as the package installer, and nothing
// runs after it.
TEST(PackageInstall, CommandLineToolThatCannotStartFailsTheCommandTable) {
  for (const bool uninstaller : {true, false}) {
    SCOPED_TRACE(uninstaller ? "the uninstaller" : "the package installer");
    InstallerBed bed;
    auto fake = std::make_shared<privilege::FakeBackend>();
    privilege::ScopedBackend backend(fake);
    const std::string tool = uninstaller ? bed.uninstaller : bed.systemInstaller;
    fake->SetTool(tool, privilege::FakeBackend::Tool::FailToStart);
    fake->SetTool(uninstaller ? bed.systemInstaller : bed.uninstaller,
                  privilege::FakeBackend::Tool::DoNothing);
    Ready r(bed, true, "install");
    r.Install();
    EXPECT_EQ(r.answer.str(), "installer: The install failed (cannot start '" + tool + "')\n");
    EXPECT_TRUE(r.controller->commandFailed());
    EXPECT_TRUE(r.controller->ended());
    EXPECT_EQ(fake->Runs().size(), uninstaller ? 1u : 2u)
        << "a tool ran after one that could not start";
  }
}

// Real children: a package installer that writes 2 MiB must neither block nor be cut.
TEST(PackageInstall, TwoMebibytesOfOutputDoNotHang) {
  InstallerBed bed;
  tavro::testing::WriteFile(bed.systemInstaller,
                            "#!/bin/sh\nhead -c 2097152 /dev/zero | tr '\\0' 'x'\n"
                            "echo\necho 'installer:%77.0'\nexit 0\n");
  auto fake = std::make_shared<privilege::FakeBackend>();
  privilege::ScopedBackend backend(fake);
  {
    Ready r(bed, true, "install");
    EXPECT_TRUE(r.Install());
  }
  Ready wizard(bed, false);
  EXPECT_TRUE(wizard.Install());
  EXPECT_EQ(wizard.view.texts[ControlId::kInstallerPercentageDone], "77%");
  EXPECT_NE(bed.log.str().find("kcBufLen too small"), std::string::npos);
}

TEST(PackageInstall, UnwritableTmpdirFallsBack) {
  InstallerBed bed;
  ToolRecorder tools;
  ScopedEnv tmpdir("TMPDIR", (bed.path() + "/no-such-folder").c_str());
  ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  Ready r(bed, true, "install");
  EXPECT_TRUE(r.Install());
  EXPECT_STREQ(std::getenv("TMPDIR"), "/tmp");
  EXPECT_EQ(tools.runs.size(), 2u);
}

TEST(PackageInstall, MissingSystemInstallerEnds) {
  InstallerBed bed;
  ToolRecorder tools;
  std::filesystem::remove(bed.systemInstaller);
  Ready r(bed, true, "install");
  r.Install();
  EXPECT_TRUE(r.controller->ended());
  EXPECT_TRUE(tools.runs.empty());
  EXPECT_NE(bed.log.str().find("installSomething: fileExistsAtPath '" + bed.systemInstaller +
                               "' failure"),
            std::string::npos);
}

TEST(PackageInstall, ToolWritableByOthersNeverRunsWithRights) {
  InstallerBed bed;
  ToolRecorder tools;
  ::chmod(bed.uninstaller.c_str(), 0777);
  auto fake = std::make_shared<privilege::FakeBackend>();
  privilege::ScopedBackend backend(fake);
  Ready r(bed, false);
  EXPECT_FALSE(r.Install());
  EXPECT_TRUE(fake->Runs().empty());
  EXPECT_TRUE(r.g.gFatalAbort);
  EXPECT_EQ(r.view.flips.back(), WindowId::kInstallWindowFailed);
}

// The delete line that phase one leaves for the package's scripts, run by "sh -c" as they
// run it, with the real uninstaller of the bundle: the tool gets exactly its arguments
// (its call log shows them) and nothing in the product name runs.
TEST(PackageInstall, DeleteLineRunsNothingOfTheProductName) {
  InstallerBed bed;
  std::string tool =
      std::string(TAVRO_INSTALLER_APP) + "/Contents/MacOS/Tavro Software Uninstaller";
  ASSERT_TRUE(std::filesystem::exists(tool));
  std::string record = bed.path() + "/argv.log";
  ScopedEnv log("TAVRO_UNINSTALLER_LOG", record.c_str());
  ScopedEnv user("USER", "alice");
  std::string product = "x'y $(touch " + bed.path() + "/F) `touch " + bed.path() + "/G` (KP);";
  std::string line = JqvCommandLine(tool, product);
  shell::RunSilently(line);
  EXPECT_EQ(tavro::testing::ReadFile(record), "[\"-S\",\"alice\",\"-d\",\"x'y $(touch " +
                                                  bed.path() + "/F) `touch " + bed.path() +
                                                  "/G` (KP);\"]\n");
  EXPECT_FALSE(std::filesystem::exists(bed.path() + "/F"));
  EXPECT_FALSE(std::filesystem::exists(bed.path() + "/G"));
}

}  // namespace
}  // namespace tavro::installer
