// The road of the command line against a private cupsd: the built installer program on
// its volume, the uninstaller in its bundle, the package installer stand-in beneath a
// system root, and Debian's CUPS tools. No display.
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "installer_fixture.h"
#include "platform/driver_work.h"
#include "platform/privilege.h"
#include "platform/process.h"
#include "testsupport/as_nobody.h"
#include "testsupport/private_cupsd.h"
#include "testsupport/guard_holder.h"
#include "testsupport/processes.h"
#include "testsupport/small_disk.h"
#include "testsupport/tree_snapshot.h"
#include "testsupport/wait.h"

namespace tavro::installer {
namespace {

namespace fs = std::filesystem;
using tavro::testing::CommandResult;
using tavro::testing::PrivateCupsd;
using tavro::testing::ReadFile;
using tavro::testing::ScopedEnv;
using tavro::testing::TempDir;
using tavro::testing::WriteFile;

const std::string kApp = TAVRO_INSTALLER_APP;
const std::string kProgram = kApp + "/Contents/MacOS/Tavro Printer Driver Installer";

// The queue step run in this process for the chosen server 127.0.0.11: the controller in
// English, the queue titled "print" and named "Press", and the log it writes.
struct QueueStep {
  testing::RecordingView view;
  InstallerGlobals g;
  InstallerContext context;
  std::ostringstream log;
  std::optional<InstallerController> c;

  // Its log goes to `logTo` as it is written, else to `log`.
  explicit QueueStep(std::ostream* logTo = nullptr) {
    context.appBundlePath = kApp;
    context.preferredLanguages = {"en-US"};
    context.localeIdentifier = "en_US";
    context.log = logTo != nullptr ? logTo : &log;
    c.emplace(view, g, context);
    c->ipv4NS = std::string("127.0.0.11");
    c->chosenQueueTitle = std::string("print");
    c->usersPrinterName = std::string("Press");
  }
  // Creates the queue, as the wizard's last page does.
  void Run() {
    c->Guarded([this] {
      c->SetupLanguage();
      c->CreatePrinter();
    });
  }
};

// A queue step run in a child process of its own, as a second installer beside the first:
// its log goes to `logFile` line by line as it is written. The child is ended and reaped with
// the object, so a test that fails leaves nothing running.
class QueueStepChild {
 public:
  QueueStepChild(const std::string& server, const std::string& printerName, const std::string& ip,
                 const std::string& logFile, const std::function<void(QueueStep&)>& setUp) {
    pid_ = ::fork();
    if (pid_ != 0) return;
    cupsSetServer(server.c_str());
    std::ofstream live(logFile, std::ios::binary);
    live << std::unitbuf;
    QueueStep step(&live);
    step.c->usersPrinterName = printerName;
    step.c->ipv4NS = ip;
    step.g.gExistingNames = std::string("\n");
    step.g.gExistingPpdOpts = std::string("");
    if (setUp) setUp(step);
    step.Run();
    live.close();
    ::_exit(0);
  }
  ~QueueStepChild() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
  }
  pid_t pid() const { return pid_; }
  // Waits for the child's end: its wait status.
  int Wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    return status;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

class Road : public ::testing::Test {
 protected:
  void SetUp() override {
    // The queues' lpd:// backend keeps what it is given: Debian's runs as root only. The
    // backend runs as lp under a cupsd started by root.
    ::chmod(temp_.path().c_str(), 0755);
    const std::string received = temp_.mkdir("received");
    ::chmod(received.c_str(), 0777);
    ASSERT_TRUE(tavro::testing::WriteKeepingBackend(temp_.file("lpd-backend"), received));
    if (!cupsd_.Start()) GTEST_SKIP() << "no cupsd: " << cupsd_.error();
    root_ = temp_.mkdir("root");
    tmp_ = temp_.mkdir("tmp");
    fs::create_directories(root_ + "/usr/sbin");
    fs::create_symlink(std::string(TAVRO_TOOLS_DIR) + "/installer", root_ + "/usr/sbin/installer");
    fs::create_directories(root_ + "/System/Library/CoreServices");
    WriteFile(root_ + "/System/Library/CoreServices/SystemVersion.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
              "<key>ProductName</key><string>Mac OS X</string>\n"
              "<key>ProductVersion</key><string>10.15.7</string>\n"
              "<key>ProductBuildVersion</key><string>19H15</string>\n</dict>\n</plist>\n");
    env_ = {{"CUPS_SERVER", cupsd_.server()},
            {"CUPS_ENCRYPTION", "Never"},
            {"TAVRO_SYSTEM_ROOT", root_},
            {"TAVRO_UNINSTALLER_LOG", temp_.file("uninstaller.log")},
            {"TMPDIR", tmp_},
            {"LANG", "en_US.UTF-8"}};
  }

  CommandResult Installer(const std::vector<std::string>& items) {
    std::vector<std::string> argv{kProgram};
    argv.insert(argv.end(), items.begin(), items.end());
    return tavro::testing::RunProgram(argv, env_);
  }
  std::string Ppd(const std::string& relative) const {
    return root_ + "/Library/Printers/PPDs/Contents/Resources/" + relative;
  }
  std::string UninstallerLog() const { return ReadFile(temp_.file("uninstaller.log")); }
  // How a test starts the command line itself, to act while it runs: the road's environment,
  // its output left to the test's own.
  tavro::process::Options ProgramOptions() const {
    tavro::process::Options options;
    for (const auto& [name, value] : env_) options.environment.push_back(name + "=" + value);
    options.captureOutput = false;
    return options;
  }

  // No display, no language list: the command line is all there is.
  ScopedEnv display_{"DISPLAY", nullptr};
  ScopedEnv language_{"LANGUAGE", nullptr};
  ScopedEnv lcAll_{"LC_ALL", nullptr};
  ScopedEnv lcMessages_{"LC_MESSAGES", nullptr};
  TempDir temp_{"tavro-road"};
  PrivateCupsd cupsd_{[this] {
    tavro::testing::PrivateCupsdOptions options;
    options.backends["lpd"] = temp_.file("lpd-backend");
    return options;
  }()};
  std::string root_, tmp_;
  std::map<std::string, std::string> env_;
};

TEST_F(Road, InstallCreateUpdateRemove) {
  // install: the uninstaller's -d, the package, one queue.
  CommandResult install =
      Installer({"install", "serverurl=lpd://127.0.0.11/print", "printername=Office print"});
  EXPECT_EQ(install.exitStatus, 0);
  EXPECT_NE(install.output.find("\nremote installer: install serverurl=lpd://127.0.0.11/print "
                                "printername=Office print ppdpath=(null)\n\n"),
            std::string::npos)
      << install.output;
  EXPECT_NE(UninstallerLog().find("[\"-S\",\"\\\"$USER\\\"\",\"-d\",\"Tavro Press 7 PS US\"]"),
            std::string::npos)
      << UninstallerLog();
  EXPECT_TRUE(fs::exists(Ppd("en.lproj/Tavro Press 7 PS US")));
  EXPECT_TRUE(fs::exists(root_ + "/private/var/db/receipts/com.zuv.driver.ZU731406.plist"));
  EXPECT_TRUE(fs::exists(root_ + "/Library/Printers/Tavro/PDEs/ZU731406/ZU731406 (KP).plugin"));
  CommandResult devices = cupsd_.RunClient({"lpstat", "-v"});
  EXPECT_NE(devices.output.find("device for Office_print: lpd://127.0.0.11/print"),
            std::string::npos)
      << devices.output << install.output;
  // Enabled and accepting jobs, as cupsenable and cupsaccept leave a queue.
  EXPECT_NE(cupsd_.RunClient({"lpstat", "-a", "Office_print"}).output.find("accepting requests"),
            std::string::npos);
  EXPECT_NE(cupsd_.RunClient({"lpstat", "-p", "Office_print"}).output.find("enabled"),
            std::string::npos);
  CommandResult options = cupsd_.RunClient({"lpoptions", "-p", "Office_print"});
  EXPECT_NE(options.output.find("printer-is-shared=false"), std::string::npos) << options.output;
  EXPECT_NE(cupsd_.ReadQueuePpd("Office_print").find("*NickName: \"Tavro Press 7 PS US\""),
            std::string::npos);

  // create with a German PPD.
  CommandResult create = Installer({"create", "serverurl=lpd://127.0.0.12/print",
                                    "printername=Buero", "ppdpath=de.lproj/Tavro Office 2 PS"});
  EXPECT_NE(cupsd_.ReadQueuePpd("Buero").find("*NickName: \"Tavro Office 2 PS\""),
            std::string::npos)
      << create.output;

  // update keeps a default set since and the queue's own PPD; a raw queue is passed by.
  ASSERT_EQ(cupsd_.RunClient({"lpadmin", "-p", "Raw", "-E", "-v", "file:///dev/null"}).exitStatus,
            0);
  ASSERT_EQ(cupsd_.RunClient({"lpadmin", "-p", "Office_print", "-o", "Tray=Tray3"}).exitStatus, 0);
  CommandResult update = Installer({"update"});
  EXPECT_NE(update.output.find("Creating printer:"), std::string::npos) << update.output;
  std::string updated = cupsd_.ReadQueuePpd("Office_print");
  EXPECT_NE(updated.find("*DefaultTray: Tray3"), std::string::npos) << update.output;
  EXPECT_NE(updated.find("*NickName: \"Tavro Press 7 PS US\""), std::string::npos);
  EXPECT_NE(UninstallerLog().find("-getInstalledPrinters"), std::string::npos);

  // remove: only the uninstaller runs.
  fs::remove(root_ + "/private/var/db/receipts/com.zuv.driver.ZU731406.plist");
  size_t before = UninstallerLog().size();
  CommandResult remove = Installer({"remove"});
  std::string removeLog = UninstallerLog().substr(before);
  EXPECT_NE(removeLog.find("\"-d\""), std::string::npos) << remove.output;
  EXPECT_FALSE(fs::exists(root_ + "/private/var/db/receipts/com.zuv.driver.ZU731406.plist"));
  EXPECT_FALSE(fs::exists(Ppd("en.lproj/Tavro Press 7 PS US")));

  // Nothing is left in TMPDIR.
  for (const auto& entry : fs::directory_iterator(tmp_)) ADD_FAILURE() << entry.path();
}

// Descriptions with the characters a tool's quoting trips over survive create and update:
// each queue is re-created under its own name with its own description, and no other
// queue appears.
TEST_F(Road, DescriptionsOfAnyTextSurviveTheUpdate) {
  struct Case {
    std::string description, queue;
  };
  const std::vector<Case> cases = {{"Bob's printer", "Bob_s_printer"},
                                   {"Say \"hi\"", "Say__hi_"},
                                   {"Back\\slash", "Back_slash"},
                                   {"Caf\u00e9 \u5370\u5237", "CafC__e_0e_7"}};
  ASSERT_EQ(Installer({"install"}).exitStatus, 0);
  for (const Case& c : cases) {
    Installer({"create", "serverurl=lpd://127.0.0.31/print", "printername=" + c.description,
               "ppdpath=en.lproj/Tavro Press 7 PS US"});
    ASSERT_EQ(cupsd_.RunClient({"lpadmin", "-p", c.queue, "-o", "Tray=Tray3"}).exitStatus, 0)
        << c.queue << " was not created";
  }
  const std::string before = cupsd_.RunClient({"lpstat", "-v"}).output;
  CommandResult update = Installer({"update"});
  EXPECT_EQ(cupsd_.RunClient({"lpstat", "-v"}).output, before) << update.output;
  for (const Case& c : cases) {
    EXPECT_NE(update.output.find("   info        '" + c.description + "'\n   destination '" +
                                 c.queue + "'"),
              std::string::npos)
        << c.description << "\n"
        << update.output;
    EXPECT_NE(cupsd_.RunClient({"lpstat", "-l", "-p", c.queue})
                  .output.find("Description: " + c.description + "\n"),
              std::string::npos)
        << c.queue;
    EXPECT_NE(cupsd_.ReadQueuePpd(c.queue).find("*DefaultTray: Tray3"), std::string::npos)
        << c.queue;
  }
}

// An unusable TMPDIR is replaced before the queues are read: the update re-creates the
// queue instead of taking its unfetched PPD for a raw queue.
TEST_F(Road, UpdateWithAMissingTemporaryFolder) {
  ASSERT_EQ(Installer({"install", "serverurl=lpd://127.0.0.11/print", "printername=Office print"})
                .exitStatus,
            0);
  ASSERT_EQ(cupsd_.RunClient({"lpadmin", "-p", "Office_print", "-o", "Tray=Tray3"}).exitStatus, 0);
  env_["TMPDIR"] = temp_.file("missing");
  env_["XDG_RUNTIME_DIR"] = tmp_;
  CommandResult update = Installer({"update"});
  EXPECT_NE(update.output.find("destination 'Office_print'"), std::string::npos) << update.output;
  EXPECT_NE(cupsd_.ReadQueuePpd("Office_print").find("*DefaultTray: Tray3"), std::string::npos)
      << update.output;
}

TEST_F(Road, SchedulerRefusingTheSchemeIsReported) {
  ASSERT_EQ(Installer({"install"}).exitStatus, 0);
  CommandResult create = Installer({"create", "serverurl=bogus://127.0.0.11/print",
                                    "printername=Bad", "ppdpath=en.lproj/Tavro Press 7 PS US"});
  EXPECT_EQ(create.exitStatus, 1);
  EXPECT_NE(create.output.find("createPrinter: the scheduler refused the queue ("),
            std::string::npos)
      << create.output;
  EXPECT_NE(create.output.find("installer: The create failed (the scheduler refused the queue "
                               "'Bad': "),
            std::string::npos)
      << create.output;
  EXPECT_EQ(cupsd_.RunClient({"lpstat", "-v", "Bad"}).output.find("device for Bad"),
            std::string::npos);
}

// Commands that did not do what they were asked, run as a caller runs them: each ends with
// status 1 and its failing line on standard output, and no queue is made. create
// refused its PPD (a link in the system PPD folder, a missing file), update given items.
TEST_F(Road, CommandsThatDidNothingFail) {
  ASSERT_EQ(Installer({"install"}).exitStatus, 0);
  fs::create_symlink("Tavro Press 7 PS US", Ppd("en.lproj/Link1"));
  struct Case {
    std::vector<std::string> items;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{"create", "serverurl=lpd://127.0.0.11/print", "printername=Link1",
        "ppdpath=en.lproj/Link1"},
       "installer: The create failed (the PPD 'en.lproj/Link1' cannot be read: a symbolic link, "
       "not followed)\n"},
      {{"create", "serverurl=lpd://127.0.0.11/print", "printername=Gone", "ppdpath=en.lproj/Gone"},
       "installer: The create failed (the PPD 'en.lproj/Gone' cannot be read: No such file or "
       "directory)\n"},
      {{"update", "serverurl=lpd://127.0.0.11/print", "printername=Office"},
       "installer: The update failed (key/value pairs are illegal for 'update')\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items[0] + " " + c.items.back());
    const CommandResult run = Installer(c.items);
    EXPECT_EQ(run.exitStatus, 1) << run.output;
    EXPECT_NE(run.output.find("\n" + c.line), std::string::npos) << run.output;
  }
  const std::string devices = cupsd_.RunClient({"lpstat", "-v"}).output;
  for (const char* queue : {"Link1", "Gone", "Office"})
    EXPECT_EQ(devices.find(std::string("device for ") + queue), std::string::npos) << devices;
}

// The package installer stand-in's knobs: 2 MiB of output, then a failure status.
TEST_F(Road, FailingPackageInstallerCreatesNoQueue) {
  env_["TAVRO_INSTALLER_OUTPUT_BYTES"] = "2097152";
  env_["TAVRO_INSTALLER_EXIT_STATUS"] = "1";
  CommandResult install =
      Installer({"install", "serverurl=lpd://127.0.0.11/print", "printername=Office print"});
  EXPECT_EQ(install.exitStatus, 1);
  EXPECT_NE(install.output.find("the package installer failed, status 1"), std::string::npos);
  EXPECT_NE(install.output.find("installer: The install failed"), std::string::npos);
  EXPECT_EQ(cupsd_.RunClient({"lpstat", "-v"}).output.find("Office_print"), std::string::npos);
  EXPECT_FALSE(fs::exists(root_ + "/private/var/db/receipts/com.zuv.driver.ZU731406.plist"));
}

// Ctrl-C or a signal on the command line while the package installs: the package install
// it started ends with it, and so does one whose caller is killed outright.
TEST_F(Road, InterruptedInstallEndsThePackageInstallItStarted) {
  for (int signal : {SIGINT, SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal);
    // The package installer that never ends by itself, and says when it runs.
    const std::string runs = temp_.file("package-install.pid");
    fs::remove(root_ + "/usr/sbin/installer");
    WriteFile(root_ + "/usr/sbin/installer",
              "#!/bin/sh\necho $$ > '" + runs + ".tmp'\nmv '" + runs + ".tmp' '" + runs +
                  "'\nexec sleep 600\n");
    ::chmod((root_ + "/usr/sbin/installer").c_str(), 0755);
    fs::remove(runs);
    const tavro::process::Options options = ProgramOptions();
    tavro::process::Child program;
    ASSERT_TRUE(program.Start(
        {kProgram, "install", "serverurl=lpd://127.0.0.11/print", "printername=Office print"},
        options));
    ASSERT_TRUE(tavro::testing::WaitUntil([&] { return fs::exists(runs); },
                                          tavro::testing::kSignBound));
    const pid_t packageInstall = static_cast<pid_t>(std::stol(ReadFile(runs)));
    ::kill(program.pid(), signal);
    const int status = program.Wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_TRUE(tavro::testing::WaitUntil(
        [&] { return tavro::testing::ProcessEnded(packageInstall); }, tavro::testing::kSignBound))
        << "the package install went on after its command line ended";
    if (!tavro::testing::ProcessEnded(packageInstall)) ::kill(packageInstall, SIGKILL);
  }
}

// Writes `mark` as the test leaves, however it leaves: a held package's script ends on it.
struct LetEnd {
  std::string mark;
  ~LetEnd() { WriteFile(mark, ""); }
};

// A package whose preinstall runs `preinstall` (a shell text), installed by the package
// installer whatever the volume holds; its payload is `payload` beneath the system root.
std::string HoldingPackage(const std::string& root, const std::string& folder,
                           const std::string& preinstall) {
  const std::string pkg = folder + "/held.pkg";
  fs::create_directories(pkg + "/Payload/Library/Printers/Tavro");
  fs::create_directories(pkg + "/Scripts");
  WriteFile(pkg + "/PackageInfo", "identifier=com.zuv.driver.held\nversion=1.0\n");
  WriteFile(pkg + "/Payload/Library/Printers/Tavro/held", "held\n");
  WriteFile(pkg + "/Scripts/preinstall", "#!/bin/sh\n" + preinstall);
  ::chmod((pkg + "/Scripts/preinstall").c_str(), 0755);
  fs::remove(root + "/usr/sbin/installer");
  WriteFile(root + "/usr/sbin/installer", "#!/bin/sh\nexec '" + std::string(TAVRO_TOOLS_DIR) +
                                              "/installer' -pkg '" + pkg +
                                              "' -target / -verboseR\n");
  ::chmod((root + "/usr/sbin/installer").c_str(), 0755);
  return pkg;
}

// The command line killed outright while its package's preinstall runs, a preinstall that
// stops for no signal: the run it started keeps the driver guard while any process of it
// lives, so a second install beside it is refused and changes nothing; once the run is over
// the guard is free again.
TEST_F(Road, AKilledInstallsRunKeepsTheGuardUntilItsLastProcessEnds) {
  const std::string pidFile = temp_.file("preinstall.pid");
  const std::string mayEnd = temp_.file("preinstall may end");
  const std::string firstRun = temp_.file("first preinstall");
  const std::string payload = root_ + "/Library/Printers/Tavro/held";
  // Only the first run's preinstall waits; a later one goes straight on.
  HoldingPackage(root_, temp_.path(),
                 "trap '' HUP INT TERM\nmkdir '" + firstRun + "' 2>/dev/null || exit 0\n" +
                     "echo $$ > '" + pidFile + ".new'\nmv '" + pidFile + ".new' '" + pidFile +
                     "'\nuntil [ -e '" + mayEnd + "' ]; do sleep 0.1; done\n");
  const LetEnd letEnd{mayEnd};

  const tavro::process::Options options = ProgramOptions();
  tavro::process::Child program;
  ASSERT_TRUE(program.Start({kProgram, "install"}, options));
  ASSERT_TRUE(
      tavro::testing::WaitUntil([&] { return fs::exists(pidFile); }, tavro::testing::kSignBound));
  const pid_t preinstall = static_cast<pid_t>(std::stol(ReadFile(pidFile)));
  ::kill(program.pid(), SIGKILL);
  program.Wait();

  const CommandResult second = Installer({"install"});
  const bool runLived = !tavro::testing::ProcessEnded(preinstall);
  EXPECT_EQ(second.exitStatus, 1) << second.output;
  EXPECT_NE(second.output.find(
                "installer: The install failed (another program is changing the driver)\n"),
            std::string::npos)
      << second.output;
  EXPECT_TRUE(runLived) << "the first run ended before the second install could be judged";
  EXPECT_FALSE(fs::exists(payload)) << "an install ran beside the first run";

  WriteFile(mayEnd, "");
  EXPECT_TRUE(tavro::testing::WaitUntil([&] { return tavro::testing::ProcessEnded(preinstall); },
                                        tavro::testing::kSignBound));
  ScopedEnv root("TAVRO_SYSTEM_ROOT", root_.c_str());
  EXPECT_TRUE(tavro::testing::WaitUntil([] { return tavro::testing::GuardHolder().held(); },
                                        tavro::testing::kSignBound))
      << "the guard outlived the run";
  const CommandResult third = Installer({"install"});
  EXPECT_EQ(third.exitStatus, 0) << third.output;
  EXPECT_TRUE(fs::exists(payload)) << third.output;
}

// create while the driver package's run writes the PPD it names and pauses inside a line, where
// nothing is left open, for as long as the test holds it: the run holds the driver guard, so
// create is refused the driver (status 1, its failing line) and no queue is made of the part.
// Once the run has written the rest and ended, create makes its queue of the whole file.
TEST_F(Road, ACreateBesideAPackageRunWritingItsPpdMakesNoQueueOfAPart) {
  const std::string halfWritten = temp_.file("half written");
  const std::string mayEnd = temp_.file("writer may end");
  const std::string whole = tavro::installer::testing::QueuePpd("Tavro Press 7 PS US");
  const std::string cutAt = "*DefaultColorSpace: CM";
  const size_t cut = whole.find(cutAt) + cutAt.size();
  ASSERT_NE(whole.find(cutAt), std::string::npos);
  WriteFile(temp_.file("first part"), whole.substr(0, cut));
  WriteFile(temp_.file("rest"), whole.substr(cut));
  const std::string target = Ppd("en.lproj/Paused PS");
  fs::create_directories(fs::path(target).parent_path());
  // The package's script writes the PPD in two pieces and pauses between them until told.
  HoldingPackage(root_, temp_.path(),
                 "cat '" + temp_.file("first part") + "' > '" + target + "'\n: > '" + halfWritten +
                     "'\nuntil [ -e '" + mayEnd + "' ]; do sleep 0.1; done\ncat '" +
                     temp_.file("rest") + "' >> '" + target + "'\n");
  const LetEnd letEnd{mayEnd};

  const tavro::process::Options options = ProgramOptions();
  tavro::process::Child run;
  ASSERT_TRUE(run.Start({kProgram, "install"}, options));
  ASSERT_TRUE(tavro::testing::WaitUntil([&] { return fs::exists(halfWritten); },
                                        tavro::testing::kSignBound));
  const std::vector<std::string> create{"create", "serverurl=lpd://127.0.0.11/print",
                                        "printername=Paused", "ppdpath=en.lproj/Paused PS"};
  const CommandResult beside = Installer(create);
  EXPECT_EQ(beside.exitStatus, 1) << beside.output;
  EXPECT_NE(beside.output.find(
                "\ninstaller: The create failed (another program is changing the driver)\n"),
            std::string::npos)
      << beside.output;
  EXPECT_EQ(cupsd_.RunClient({"lpstat", "-v"}).output.find("device for Paused"), std::string::npos);

  WriteFile(mayEnd, "");
  EXPECT_EQ(run.Wait(), 0);
  const CommandResult after = Installer(create);
  EXPECT_EQ(after.exitStatus, 0) << after.output;
  EXPECT_NE(cupsd_.ReadQueuePpd("Paused").find("*DefaultColorSpace: CMYK"), std::string::npos)
      << "the queue has the whole PPD";
}

// A preinstall that leaves a child writing into the driver and ends (by 0 or 1): the run,
// and the driver guard, last until that child has ended, also one that left the session and
// closed every descriptor but the standard ones. Meanwhile a second install is refused and
// nobody else (the updater's Update takes the guard the same way) can take the guard; the
// install is judged only once the child has ended, by its preinstall's status.
TEST_F(Road, APreinstallsLastingChildKeepsTheRunUntilItEndsTable) {
  struct Case {
    const char* what;
    int preinstallExit;
    bool leavesSession;
  };
  const Case cases[] = {
      {"exits 0 leaving a child", 0, false},
      {"exits 1 leaving a child", 1, false},
      {"exits 0 leaving a child in a session of its own without descriptors", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir marks;
    const std::string childPid = marks.file("child.pid");
    const std::string mayEnd = marks.file("may end");
    const std::string childEnded = marks.file("child ended");
    const std::string written = root_ + "/Library/Printers/Tavro/written by the child";
    const std::string loop = "until [ -e '" + mayEnd + "' ]; do echo x >> '" + written +
                             "'; sleep 0.05; done; touch '" + childEnded + "'";
    const std::string child =
        (c.leavesSession ? "setsid /bin/sh -c \"exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; " + loop +
                               "\" </dev/null >/dev/null 2>&1 &\n"
                         : "( " + loop + " ) &\n") +
        "echo $! > '" + childPid + ".new'; mv '" + childPid + ".new' '" + childPid + "'\n";
    HoldingPackage(root_, marks.path(),
                   "mkdir -p '" + root_ + "/Library/Printers/Tavro'\n" + child + "exit " +
                       std::to_string(c.preinstallExit) + "\n");
    const LetEnd letEnd{mayEnd};
    fs::remove(root_ + "/Library/Printers/Tavro/held");

    const tavro::process::Options options = ProgramOptions();
    tavro::process::Child first;
    ASSERT_TRUE(first.Start({kProgram, "install"}, options));
    ASSERT_TRUE(tavro::testing::WaitUntil([&] { return fs::exists(childPid); },
                                          tavro::testing::kSignBound));
    const pid_t lasting = static_cast<pid_t>(std::stol(ReadFile(childPid)));

    const CommandResult second = Installer({"install"});
    EXPECT_EQ(second.exitStatus, 1) << second.output;
    EXPECT_NE(second.output.find(
                  "installer: The install failed (another program is changing the driver)\n"),
              std::string::npos)
        << second.output;
    {
      ScopedEnv root("TAVRO_SYSTEM_ROOT", root_.c_str());
      EXPECT_FALSE(tavro::testing::GuardHolder().held()) << "the guard is free beside the run";
    }
    EXPECT_FALSE(tavro::testing::ProcessEnded(lasting)) << "the child was ended for the others";

    WriteFile(mayEnd, "");
    const int status = first.Wait();
    EXPECT_TRUE(fs::exists(childEnded)) << "the install ended before its run";
    EXPECT_TRUE(tavro::testing::ProcessEnded(lasting));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == (c.preinstallExit == 0 ? 0 : 1))
        << status;
    EXPECT_EQ(fs::exists(root_ + "/Library/Printers/Tavro/held"), c.preinstallExit == 0);
    if (!tavro::testing::ProcessEnded(lasting)) ::kill(lasting, SIGKILL);
  }
}

// Ctrl-C of install while a preinstall that ignores it (and SIGTERM) runs: the program says
// that the run is being stopped and waits for the run's end, a second Ctrl-C included,
// before it ends by the signal; nothing of the run is left running behind it.
TEST_F(Road, CtrlCSaysThatTheRunStopsAndWaitsForItsEnd) {
  TempDir marks;
  const std::string pidFile = marks.file("preinstall.pid");
  const std::string mayEnd = marks.file("may end");
  const std::string said = marks.file("said");
  HoldingPackage(root_, marks.path(),
                 "trap '' HUP INT TERM\necho $$ > '" + pidFile + ".new'\nmv '" + pidFile +
                     ".new' '" + pidFile + "'\nuntil [ -e '" + mayEnd +
                     "' ]; do sleep 0.05; done\n");
  const LetEnd letEnd{mayEnd};
  const tavro::process::Options options = ProgramOptions();
  tavro::process::Child program;
  ASSERT_TRUE(program.Start(
      {"/bin/sh", "-c", "exec \"$0\" install > '" + said + "' 2>&1", kProgram}, options));
  ASSERT_TRUE(
      tavro::testing::WaitUntil([&] { return fs::exists(pidFile); }, tavro::testing::kSignBound));
  const pid_t preinstall = static_cast<pid_t>(std::stol(ReadFile(pidFile)));
  const std::string stopping = "installer: The install is being stopped: waiting for its run to end\n";
  for (int press = 0; press < 2; ++press) {
    ::kill(program.pid(), SIGINT);
    // The program says so, or ends at once.
    tavro::testing::WaitUntil(
        [&] {
          return ReadFile(said).find(stopping) != std::string::npos ||
                 tavro::testing::ProcessEnded(program.pid());
        },
        tavro::testing::kSignBound);
  }
  EXPECT_NE(ReadFile(said).find(stopping), std::string::npos) << ReadFile(said);
  WriteFile(mayEnd, "");
  const int status = program.Wait();
  EXPECT_TRUE(tavro::testing::ProcessEnded(preinstall)) << "the program ended before its run";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_NE(ReadFile(said).find("installer: The install failed (it was stopped by a signal; its "
                                "run has ended)\n"),
            std::string::npos)
      << ReadFile(said);
  if (!tavro::testing::ProcessEnded(preinstall)) ::kill(preinstall, SIGKILL);
}

// The queue step in-process: saved lines owned by the chosen server give the new queue its
// Tray and Finisher through the real scheduler.
TEST_F(Road, ServerOwnedOptionsReachTheQueue) {
  ASSERT_EQ(Installer({"install"}).exitStatus, 0);
  ScopedEnv server("CUPS_SERVER", cupsd_.server().c_str());
  // libcups took its server when the harness first asked the scheduler, before the line
  // above: this process's requests go to the test's scheduler only when told again.
  cupsSetServer(cupsd_.server().c_str());
  ScopedEnv root("TAVRO_SYSTEM_ROOT", root_.c_str());
  ScopedEnv tmpdir("TMPDIR", tmp_.c_str());
  QueueStep step;
  step.g.gExistingNames = std::string("\n");
  step.g.gExistingPpdOpts =
      std::string("127.0.0.11: 'Tray' 'Tray3'\n127.0.0.11: 'Finisher' 'Booklet'\n");
  step.Run();
  cupsSetServer(nullptr);
  std::string ppd = cupsd_.ReadQueuePpd("Press");
  EXPECT_NE(ppd.find("*DefaultTray: Tray3"), std::string::npos) << step.log.str();
  EXPECT_NE(cupsd_.RunClient({"lpstat", "-p", "Press"}).output.find("enabled"), std::string::npos)
      << step.log.str();
  EXPECT_NE(ppd.find("*DefaultFinisher: Booklet"), std::string::npos);
  for (const auto& entry : fs::directory_iterator(tmp_)) ADD_FAILURE() << entry.path();
}

// The queue step in-process: the PPD is swapped for a link to another PPD after it was read
// and checked, just before the queue is sent; the scheduler still keeps the bytes checked.
TEST_F(Road, PpdSwappedAfterTheCheckLeavesTheQueueTheCheckedBytes) {
  ASSERT_EQ(Installer({"install"}).exitStatus, 0);
  ScopedEnv server("CUPS_SERVER", cupsd_.server().c_str());
  cupsSetServer(cupsd_.server().c_str());  // as in the test above
  ScopedEnv root("TAVRO_SYSTEM_ROOT", root_.c_str());
  ScopedEnv tmpdir("TMPDIR", tmp_.c_str());
  const std::string planted = temp_.file("planted.ppd");
  WriteFile(planted, testing::QueuePpd("Planted Press"));
  QueueStep step;
  const std::ostringstream& log = step.log;
  std::string checked;
  step.c->addQueue = [&](const NewQueue& queue) {
    // The PPD the queue is made from, as the log names it just before.
    const std::string marker = "ppd-file    '";
    const size_t at = log.str().find(marker) + marker.size();
    const std::string source = log.str().substr(at, log.str().find('\'', at) - at);
    checked = ReadFile(source);
    fs::remove(source);
    fs::create_symlink(planted, source);
    return AddQueueThroughCups(queue);
  };
  step.Run();
  cupsSetServer(nullptr);
  ASSERT_FALSE(checked.empty()) << log.str();
  EXPECT_EQ(cupsd_.ReadQueuePpd("Press"), checked) << log.str();
  for (const auto& entry : fs::directory_iterator(tmp_)) ADD_FAILURE() << entry.path();
}

// The device lines come from the scheduler's queue list: a queue whose name or device URI
// holds a line break would forge another queue's line, so it is left out and logged; the
// others keep their lines in the scheduler's order.
TEST_F(Road, DeviceScanLeavesOutQueuesWithLineBreaks) {
  cupsSetServer(cupsd_.server().c_str());  // as in ServerOwnedOptionsReachTheQueue
  testing::RecordingView view;
  InstallerGlobals g;
  InstallerContext context;
  context.appBundlePath = kApp;
  std::ostringstream log;
  context.log = &log;
  InstallerController c(view, g, context);
  c.readQueueAttributes = [](std::string*) {
    QueueAttributeTable table;
    table["Good"] = {std::string("Good"), std::string("M"), std::string("lpd://127.0.0.11/print")};
    table["Evil"] = {std::string("Evil"), std::string("M"),
                     std::string("lpd://h/q\ndevice for Good: file:///etc/passwd")};
    table["Raw"] = {std::string("Raw"), std::nullopt, std::nullopt};
    return table;
  };
  c.Guarded([&c] { c.GetPrinterURLsAndLanguages(); });
  cupsSetServer(nullptr);
  EXPECT_FALSE(g.gFatalAbort) << log.str();
  EXPECT_EQ(g.gExistingURLs,
            std::optional<std::string>("device for Good: lpd://127.0.0.11/print\n"));
  EXPECT_NE(log.str().find("queue 'Evil' has a line break in its name or device URI, skipped"),
            std::string::npos)
      << log.str();
}

// A user's lpoptions is no scheduler: its Dest line for a queue, with another device and
// description, changes neither what the update reads of the queue nor what it re-creates,
// nor the uninstaller's queue report.
TEST_F(Road, UserLpoptionsForgeNoQueue) {
  ASSERT_EQ(
      Installer({"install", "serverurl=lpd://127.0.0.11/print", "printername=atkq"}).exitStatus, 0);
  const std::string devices = cupsd_.RunClient({"lpstat", "-v"}).output;
  const std::string home = temp_.mkdir("home");
  fs::create_directories(home + "/.cups");
  WriteFile(home + "/.cups/lpoptions",
            "Dest atkq device-uri=socket://198.51.100.7:9100 printer-info=Forged\n");
  env_["HOME"] = home;
  CommandResult update = Installer({"update"});
  EXPECT_NE(update.output.find("   device-uri  'lpd://127.0.0.11/print'\n   info        "
                               "'atkq'\n   destination 'atkq'"),
            std::string::npos)
      << update.output;
  EXPECT_EQ(update.output.find("Forged"), std::string::npos) << update.output;
  EXPECT_EQ(update.output.find("198.51.100.7"), std::string::npos) << update.output;
  EXPECT_EQ(cupsd_.RunClient({"lpstat", "-v"}).output, devices);
  CommandResult report =
      tavro::testing::RunProgram({kApp + "/Contents/MacOS/Tavro Software Uninstaller", "-S",
                                  "\"$USER\"", "-getInstalledPrinters"},
                                 env_);
  EXPECT_EQ(report.output, "Tavro Office 2 PS:\nTavro Press 7 PS:atkq\n");
}

// The update re-creates each queue under its own name: one whose description changed since
// is not made a second time under the new description (twice over), and one made with
// lpadmin under a name no rule gives is updated too, its defaults kept.
TEST_F(Road, UpdateKeepsEveryQueueItsOwnName) {
  ASSERT_EQ(Installer({"install", "serverurl=lpd://127.0.0.32/print", "printername=Office print"})
                .exitStatus,
            0);
  ASSERT_EQ(cupsd_.RunClient({"lpadmin", "-p", "Office_print", "-D", "Front desk"}).exitStatus, 0);
  ASSERT_EQ(cupsd_
                .AddQueue("press-7", Ppd("en.lproj/Tavro Press 7 PS US"), "lpd://127.0.0.33/print",
                          {"-D", "Press 7", "-o", "Tray=Tray3"})
                .exitStatus,
            0);
  const std::string devices = cupsd_.RunClient({"lpstat", "-v"}).output;
  for (int round = 0; round < 2; ++round) {
    CommandResult update = Installer({"update"});
    EXPECT_EQ(cupsd_.RunClient({"lpstat", "-v"}).output, devices) << update.output;
    EXPECT_NE(update.output.find("   info        'Front desk'\n   destination 'Office_print'"),
              std::string::npos)
        << update.output;
    EXPECT_NE(update.output.find("   info        'Press 7'\n   destination 'press-7'"),
              std::string::npos)
        << update.output;
  }
  EXPECT_NE(cupsd_.RunClient({"lpstat", "-l", "-p", "Office_print"})
                .output.find("Description: Front desk\n"),
            std::string::npos);
  EXPECT_NE(cupsd_.ReadQueuePpd("press-7").find("*DefaultTray: Tray3"), std::string::npos);
}

// create never takes over the queue made for another printer name that gives the same queue
// name: it says so, and the queue keeps its description and device.
TEST_F(Road, CreateDoesNotTakeOverAnotherPrintersQueue) {
  ASSERT_EQ(Installer({"install"}).exitStatus, 0);
  const std::vector<std::string> ppd = {"ppdpath=en.lproj/Tavro Press 7 PS US"};
  Installer({"create", "serverurl=lpd://127.0.0.34/print", "printername=Bob's printer", ppd[0]});
  const std::string devices = cupsd_.RunClient({"lpstat", "-v"}).output;
  ASSERT_NE(devices.find("device for Bob_s_printer: lpd://127.0.0.34/print"), std::string::npos);
  CommandResult create = Installer(
      {"create", "serverurl=lpd://127.0.0.35/print", "printername=Bob_s printer", ppd[0]});
  EXPECT_NE(create.output.find("the queue 'Bob_s_printer' is the printer 'Bob's printer'; not "
                               "replaced by the printer 'Bob_s printer'"),
            std::string::npos)
      << create.output;
  EXPECT_EQ(cupsd_.RunClient({"lpstat", "-v"}).output, devices);
  EXPECT_NE(cupsd_.RunClient({"lpstat", "-l", "-p", "Bob_s_printer"})
                .output.find("Description: Bob's printer\n"),
            std::string::npos);
  for (const auto& entry : fs::directory_iterator(tmp_)) ADD_FAILURE() << entry.path();
}

// A creation killed between the add and the requests that follow still leaves a queue that
// is enabled and accepts jobs: the add itself made it so.
TEST_F(Road, CreateCutAfterTheAddLeavesAQueueThatTakesJobs) {
  ASSERT_EQ(Installer({"install"}).exitStatus, 0);
  ScopedEnv server("CUPS_SERVER", cupsd_.server().c_str());
  ScopedEnv root("TAVRO_SYSTEM_ROOT", root_.c_str());
  ScopedEnv tmpdir("TMPDIR", tmp_.c_str());
  QueueStepChild cut(cupsd_.server(), "Press", "127.0.0.11", temp_.file("cut.log"),
                     [](QueueStep& step) {
                       step.c->startQueue = [](const std::string&) { ::raise(SIGKILL); };
                     });
  const int status = cut.Wait();
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  const std::string printers = cupsd_.RunClient({"lpstat", "-p", "Press"}).output;
  EXPECT_NE(printers.find("enabled"), std::string::npos) << printers;
  const std::string accepting = cupsd_.RunClient({"lpstat", "-a", "Press"}).output;
  EXPECT_NE(accepting.find("Press accepting requests"), std::string::npos) << accepting;
}

// Two installers at once on two printer names that give one queue name, the first held in
// its add: the second waits for it, then finds the first one's queue and is refused, as when
// it runs later; the queue stays the first printer's.
TEST_F(Road, TwoCreatesOfOneQueueNameAtOnceRefuseTheSecond) {
  ASSERT_EQ(Installer({"install"}).exitStatus, 0);
  ScopedEnv server("CUPS_SERVER", cupsd_.server().c_str());
  ScopedEnv root("TAVRO_SYSTEM_ROOT", root_.c_str());
  ScopedEnv tmpdir("TMPDIR", tmp_.c_str());
  int holding[2], go[2];
  ASSERT_EQ(::pipe2(holding, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  QueueStepChild first(
      cupsd_.server(), "Bob's printer", "127.0.0.21", temp_.file("first.log"),
      [&](QueueStep& step) {
        step.c->addQueue = [&](const NewQueue& queue) {
          char byte = 'h';
          if (::write(holding[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1) ::_exit(3);
          return AddQueueThroughCups(queue);
        };
      });
  ::close(holding[1]);
  ::close(go[0]);
  char byte = 0;
  ASSERT_EQ(::read(holding[0], &byte, 1), 1) << "the first installer never reached its add";
  QueueStepChild second(cupsd_.server(), "Bob_s printer", "127.0.0.22", temp_.file("second.log"),
                        [](QueueStep& step) { step.c->queueLockWait = std::chrono::minutes(10); });
  // The second runs until it ends or says it waits for the first to finish its add.
  EXPECT_TRUE(tavro::testing::WaitUntil(
      [&] {
        return tavro::testing::ProcessEnded(second.pid()) ||
               ReadFile(temp_.file("second.log")).find("waiting for the queue lock") !=
                   std::string::npos;
      },
      std::chrono::seconds(120)));
  ASSERT_EQ(::write(go[1], &byte, 1), 1);
  ::close(go[1]);
  ::close(holding[0]);
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_EQ(second.Wait(), 0);
  const std::string firstLog = ReadFile(temp_.file("first.log"));
  const std::string secondLog = ReadFile(temp_.file("second.log"));
  EXPECT_EQ(firstLog.find("reportAndAbort"), std::string::npos) << firstLog;
  EXPECT_NE(secondLog.find("the queue 'Bob_s_printer' is the printer 'Bob's printer'; not "
                           "replaced by the printer 'Bob_s printer'"),
            std::string::npos)
      << secondLog;
  EXPECT_EQ(cupsd_.RunClient({"lpstat", "-v"}).output,
            "device for Bob_s_printer: lpd://127.0.0.21/print\n");
  EXPECT_NE(cupsd_.RunClient({"lpstat", "-l", "-p", "Bob_s_printer"})
                .output.find("Description: Bob's printer\n"),
            std::string::npos);
}

// install and update while another program holds the driver guard: nothing of the driver
// is touched, and the caller sees a failure (status 1, the failing line), not a success.
TEST_F(Road, InstallAndUpdateBesideAHeldGuardFail) {
  ScopedEnv root("TAVRO_SYSTEM_ROOT", root_.c_str());
  tavro::testing::GuardHolder holder;
  ASSERT_TRUE(holder.held());
  for (const char* command : {"install", "update"}) {
    SCOPED_TRACE(command);
    CommandResult run = Installer({command});
    EXPECT_EQ(run.exitStatus, 1) << run.output;
    EXPECT_NE(run.output.find(std::string("installer: The ") + command +
                              " failed (another program is changing the driver)\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(UninstallerLog().find("\"-d\""), std::string::npos) << UninstallerLog();
    EXPECT_FALSE(fs::exists(root_ + "/private/var/db/receipts/com.zuv.driver.ZU731406.plist"));
  }
}

// The updater's install of a driver patch cut in its package's preinstall (its backup and
// its record left), then this program's install: the install finishes or undoes the cut
// work first, under the guard, and keeps the same record for its own run, so the updater's
// next start keeps the driver the install put in place, and the way back is the updater's
// earlier backup, whole.
TEST_F(Road, InstallAfterACutUpdaterInstallIsKeptByTheNextStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "the backup belongs to root: needs root";
  ScopedEnv root("TAVRO_SYSTEM_ROOT", root_.c_str());
  const std::string package = std::string(TAVRO_INSTALLER_APP) + "/../OSX installer.pkg";
  const std::string payload = package + "/Payload/Library/Printers/Tavro/PDEs/ZU731406";
  const std::string driver = root_ + "/Library/Printers/Tavro/PDEs/ZU731406";
  const std::string plugin = driver + "/ZU731406 (KP).plugin";
  // A driver of the package's own shape, each file saying which version it is.
  auto lay = [&](const std::string& version) {
    fs::remove_all(driver);
    for (const auto& [name, kind] : tavro::testing::TreeSnapshot(payload)) {
      if (kind == "d") {
        fs::create_directories(driver + "/" + name);
      } else {
        fs::create_directories(fs::path(driver + "/" + name).parent_path());
        WriteFile(driver + "/" + name, version + " " + name);
      }
    }
    return tavro::testing::TreeSnapshot(driver);
  };
  privilege::Handle rights = privilege::Acquire();
  ASSERT_NE(rights, nullptr);
  const auto earlier = lay("6.1.0");
  ASSERT_TRUE(driver_work::TakeBackup(rights, plugin));
  lay("6.2.0");
  // The updater's run: its backup with its record, the record naming its patch, and its
  // preinstall cut after changing the driver half-way.
  ASSERT_TRUE(driver_work::BackUpBeforeInstall(rights, plugin));
  ASSERT_TRUE(driver_work::NameInstallPackage(rights, plugin, package));
  WriteFile(driver + "/ZU731406 (KP).plugin", "half of a preinstall");
  ASSERT_TRUE(driver_work::WorkWasCut(plugin));

  const CommandResult run = Installer({"install"});
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  const auto installed = tavro::testing::TreeSnapshot(payload);
  EXPECT_EQ(tavro::testing::TreeSnapshot(driver), installed);
  EXPECT_TRUE(fs::exists(root_ + "/private/var/db/receipts/com.zuv.driver.ZU731406.plist"));
  EXPECT_FALSE(driver_work::AnyWorkWasCut()) << "the install left no record of either run";

  // The updater's next start.
  EXPECT_TRUE(driver_work::RecoverEveryCutWork(rights, {plugin}));
  EXPECT_EQ(tavro::testing::TreeSnapshot(driver), installed) << "the install is kept";
  const std::string backup = driver_work::BackupFolder();
  EXPECT_EQ(tavro::testing::TreeSnapshot(backup + "/ZU731406"), earlier);
  EXPECT_TRUE(driver_work::BackupStatusComplete("ZU731406"));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(backup)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"RESULT_ZU731406", "ZU731406"}));
  privilege::Release(rights);
}

// The scheduler's PPD folder full: create fails where its caller sees it, and no queue is
// left.
TEST_F(Road, CreateWithTheSchedulersPpdFolderFullFails) {
  ASSERT_EQ(Installer({"install"}).exitStatus, 0);
  const std::string ppds = cupsd_.serverRoot() + "/ppd";
  tavro::testing::SmallDisk disk(ppds, "64k");
  if (!disk.why().empty()) GTEST_SKIP() << disk.why();
  ASSERT_EQ(
      tavro::testing::RunProgram({"/bin/sh", "-c", tavro::testing::FillLine(ppds)}).exitStatus, 0);
  CommandResult create = Installer({"create", "serverurl=lpd://127.0.0.11/print",
                                    "printername=Full", "ppdpath=en.lproj/Tavro Press 7 PS US"});
  EXPECT_EQ(create.exitStatus, 1) << create.output;
  EXPECT_NE(create.output.find("installer: The create failed (the scheduler refused the queue "
                               "'Full': Unable to copy PPD file - No space left on device)\n"),
            std::string::npos)
      << create.output;
  EXPECT_EQ(cupsd_.RunClient({"lpstat", "-v"}).output.find("Full"), std::string::npos);
}

// Another user (nobody) holds, shared or alone, every lock file and folder beneath the run
// folder that it can open, for as long as the test runs: none of them is the installers'
// queue lock, and root's create and install go on. (The system root folder itself is the
// driver guard's, whose own tests hold it.)
std::string LockWhatNobodyCanIn(const std::string& runFolder) {
  std::string held;
  std::vector<std::string> paths{fs::path(runFolder).parent_path().string(), runFolder};
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(runFolder, ec)) paths.push_back(entry.path());
  for (const std::string& path : paths) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 || ::flock(fd, LOCK_SH | LOCK_NB) == 0)
      held += path + "\n";
  }
  return held;
}

TEST_F(Road, AnotherUserHoldingWhatItCanOpenDelaysNoCreateAndNoInstall) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's locks beside root's run need root";
  // A first queue leaves the lock file behind, where the other user could reach it.
  ASSERT_EQ(
      Installer({"install", "serverurl=lpd://127.0.0.11/print", "printername=First"}).exitStatus,
      0);
  for (const std::string& folder : {root_, root_ + "/var", root_ + "/var/run"})
    ::chmod(folder.c_str(), 0755);
  const std::string runFolder = root_ + "/var/run";
  ASSERT_FALSE(fs::is_empty(runFolder));
  tavro::testing::NobodyHolding nobody([&] { return LockWhatNobodyCanIn(runFolder); });
  ASSERT_TRUE(nobody.answered()) << "the holder never became nobody";
  for (const auto& entry : fs::directory_iterator(runFolder))
    EXPECT_EQ(nobody.held().find(entry.path().string() + "\n"), std::string::npos)
        << "another user holds " << entry.path();
  // Held, it would keep root's run waiting: nothing more to see then.
  if (HasFailure()) return;
  CommandResult create = Installer({"create", "serverurl=lpd://127.0.0.12/print",
                                    "printername=Second", "ppdpath=en.lproj/Tavro Press 7 PS US"});
  EXPECT_EQ(create.exitStatus, 0) << create.output;
  CommandResult install =
      Installer({"install", "serverurl=lpd://127.0.0.13/print", "printername=Third"});
  EXPECT_EQ(install.exitStatus, 0) << install.output;
  const std::string devices = cupsd_.RunClient({"lpstat", "-v"}).output;
  EXPECT_NE(devices.find("device for Second: lpd://127.0.0.12/print"), std::string::npos)
      << devices;
  EXPECT_NE(devices.find("device for Third: lpd://127.0.0.13/print"), std::string::npos) << devices;
}

}  // namespace
}  // namespace tavro::installer
