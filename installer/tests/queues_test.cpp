// Existing queues and queue creation, with the CUPS tools recorded instead of run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <tuple>

#include "installer/installer_text.h"
#include "installer_fixture.h"
#include "held_child.h"
#include "platform/privilege.h"
#include "platform/queue_lock.h"
#include "read_at_most.h"
#include "testsupport/as_nobody.h"
#include "testsupport/fifo_watchdog.h"
#include "testsupport/guard_holder.h"
#include "testsupport/wait.h"

namespace tavro::installer {
namespace {

using tavro::testing::ReadFile;
using tavro::testing::ScopedEnv;
using tavro::testing::TempDir;
using tavro::testing::WriteFile;
using testing::ChildEnd;
using testing::EnterOwnMountNamespace;
using testing::HeldCall;
using testing::InstallerBed;
using testing::QueuePpd;
using testing::RecordingView;
using testing::RunInChild;
using testing::ToolRecorder;

// A bed whose system PPD folder holds the driver package's PPDs, and a controller that has
// read the volume's PPDs; the queues it adds are recorded instead of sent to a scheduler,
// each queue's PPD kept as it was when the queue was added.
struct QueueBed {
  explicit QueueBed(bool commandLine, const char* command = "create",
                    std::vector<std::string> languages = {"en-US"})
      : tmpdir("TMPDIR", tmp.path().c_str()) {
    bed.AddSampleProducts();
    bed.AddSystemPpd("en.lproj", "Tavro Press 7 PS US", QueuePpd("Tavro Press 7 PS US"));
    bed.AddSystemPpd("en.lproj", "Tavro Press 7 PS eu", QueuePpd("Tavro Press 7 PS eu"));
    bed.AddSystemPpd("de.lproj", "Tavro Press 7 PS DE", QueuePpd("Tavro Press 7 PS DE", "German"));
    g.gCommandLineMode = commandLine;
    if (commandLine) {
      g.gDoingCreate = std::string(command) == "create";
      g.gDoingInstall = std::string(command) == "install";
      g.gDoingUpdate = std::string(command) == "update";
    }
    InstallerContext context = bed.Context(languages, "en_US");
    context.out = &answer;
    controller = std::make_unique<InstallerController>(view, g, context);
    controller->addQueue = [this](const NewQueue& queue) {
      if (beforeAdd) beforeAdd();
      added.push_back(queue);
      addedPpds.push_back(ReadFile(queue.ppdPath));
      return refusal;
    };
    controller->startQueue = [this](const std::string& queue) { started.push_back(queue); };
    controller->readQueueAttributes = [this](std::string* error) {
      if (!unreachable.empty()) {
        *error = unreachable;
        return QueueAttributeTable();
      }
      return held;
    };
    // A queue's defaults now: those of heldDefaults, else as the update read them.
    controller->readQueueDefaults = [this](const std::string& queue, QueueDefaults* out) {
      if (defaultsRead != QueueDefaultsRead::kRead) {
        out->error = "Not Found";
        return defaultsRead;
      }
      auto it = heldDefaults.find(queue);
      if (it != heldDefaults.end()) {
        out->optionLines = it->second;
        return QueueDefaultsRead::kRead;
      }
      for (const SavedOption& option : ParseSavedOptions(g.gExistingPpdOpts.value_or(""))) {
        if (option.owner == queue)
          out->optionLines += SavedOptionLine(queue, option.keyword, option.value);
      }
      return QueueDefaultsRead::kRead;
    };
    controller->Guarded([this] {
      controller->FindDefaultLangLibPPDFolder();
      controller->SetupLanguage();
    });
  }
  void Run(const std::function<void()>& action) { controller->Guarded(action); }

  InstallerBed bed;
  TempDir tmp{"tavro-tmpdir"};
  ScopedEnv tmpdir;
  ToolRecorder tools;
  RecordingView view;
  InstallerGlobals g;
  std::unique_ptr<InstallerController> controller;
  std::vector<NewQueue> added;
  std::vector<std::string> addedPpds;
  std::function<void()> beforeAdd;   // runs as the queue is handed over, before it is recorded
  std::string refusal;               // the scheduler's answer to an added queue: empty takes it
  std::vector<std::string> started;  // queues enabled and accepting
  QueueAttributeTable held;          // the queues the scheduler holds
  std::map<std::string, std::string> heldDefaults;  // a queue's option lines changed since
  std::string unreachable;  // set: the scheduler cannot be asked for its queues, this is why
  QueueDefaultsRead defaultsRead = QueueDefaultsRead::kRead;  // how a queue's PPD is read now
  std::ostringstream answer;                        // the command line's standard output
};

// ---- existing queues ----

TEST(ExistingQueues, ReportDescriptionsAndNames) {
  QueueBed q(true, "update");
  q.tools.answers["Tavro Software Uninstaller"] = [](const std::vector<std::string>&) {
    return ToolRecorder::Output("\n\nTavro Press 7 PS:Office,Office2\nTavro Press 7 PS 2:Other\n");
  };
  int reads = 0;
  q.controller->readQueueAttributes = [&reads](std::string*) {
    ++reads;
    QueueAttributeTable table;
    table["office"] = {std::string("Office desc"), std::string("Tavro Press 7 PS US"),
                       std::nullopt};
    table["Office2"] = {std::string("Office2 desc"), std::string("Tavro Press 7 PS US"),
                        std::nullopt};
    return table;
  };
  q.Run([&q] {
    q.controller->GetExistingPrinters();
    q.controller->GetPrinterNamesPPDsOptions();
  });
  // One read for all queues, names matched as CUPS matches them (ignoring case); no tool.
  EXPECT_EQ(reads, 1);
  EXPECT_TRUE(q.tools.RunsOf("lpoptions").empty());
  EXPECT_EQ(q.g.gExistingNames,
            std::optional<std::string>("\nOffice:Office desc\nOffice2:Office2 desc\n"));
  EXPECT_EQ(q.g.gExistingPPDs, std::optional<std::string>(
                                   "\nOffice:Tavro Press 7 PS US\nOffice2:Tavro Press 7 PS US\n"));
  EXPECT_NE(q.bed.log.str().find(
                "JQV found these printers:\n   \nTavro Press 7 PS (ShortNickName):\n      "
                "Office\n      Office2\n   Tavro Press 7 PS 2 (ShortNickName):\n      Other\n   "),
            std::string::npos)
      << q.bed.log.str();
}

// What a description may hold reaches the names text whole; a queue CUPS does not know
// adds nothing; one without a description ends its list.
TEST(ExistingQueues, DescriptionsAreTakenWhole) {
  QueueBed q(true, "update");
  q.g.gExistingPrinters = std::string("Tavro Press 7 PS:Bob_s_printer,Gone,Plain,NoInfo,After\n");
  q.controller->readQueueAttributes = [](std::string*) {
    QueueAttributeTable table;
    table["Bob_s_printer"] = {std::string("Bob's \"best\" \\ Caf\u00e9"), std::string("M 'x'"),
                              std::nullopt};
    table["Plain"] = {std::string("Plain"), std::nullopt, std::nullopt};
    table["NoInfo"] = {std::nullopt, std::string("M"), std::nullopt};
    table["After"] = {std::string("After"), std::string("M"), std::nullopt};
    return table;
  };
  q.Run([&q] { q.controller->GetPrinterNamesPPDsOptions(); });
  EXPECT_EQ(q.g.gExistingNames, std::optional<std::string>(
                                    "\nBob_s_printer:Bob's \"best\" \\ Caf\u00e9\nPlain:Plain\n"));
  EXPECT_EQ(q.g.gExistingPPDs, std::optional<std::string>("\nBob_s_printer:M 'x'\n"));
}

TEST(ExistingQueues, DescriptionWithLineBreakIsSkipped) {
  QueueBed q(true, "update");
  q.g.gExistingPrinters = std::string("Tavro Press 7 PS:Evil\n");
  q.controller->readQueueAttributes = [](std::string*) {
    QueueAttributeTable table;
    table["Evil"] = {std::string("x\nOffice:forged"), std::string("M"), std::nullopt};
    return table;
  };
  q.Run([&q] { q.controller->GetPrinterNamesPPDsOptions(); });
  EXPECT_EQ(q.g.gExistingNames, std::optional<std::string>("\n"));
}

// The update's re-creation under every lpstat language form.
class LpstatFormTable : public ::testing::TestWithParam<int> {};

TEST_P(LpstatFormTable, RecreatesEachQueueOnceWithItsOwnPpd) {
  const int row = GetParam();
  const LpstatForm& form = LpstatForms()[row];
  auto line = [&form](const std::string& queue, const std::string& uri) {
    return std::string(form.prefix) + queue + form.separator + uri + "\n";
  };
  QueueBed q(true, "update");
  q.g.gExistingPrinters = std::string("Tavro Press 7 PS:Office,Office2,Gone,Null\n");
  q.g.gExistingNames = std::string("\nOffice:Office\nOffice2:Office2\nNull:Null\n");
  q.g.gExistingPPDs =
      std::string("\nOffice:Tavro Press 7 PS US\nOffice2:Tavro Press 7 PS DE\nNull:x\n");
  q.g.gExistingLangs = std::string("Office:English\nOffice2:German\nNull:English\n");
  q.g.gExistingPpdOpts = std::string("Office: 'Tray' 'Tray3'\nOffice2: 'Finisher' 'Booklet'\n");
  q.g.gExistingURLs = line("Office2", "lpd://127.0.0.12/print") +
                      line("Office", "lpd://127.0.0.11/print") + line("Null", "///dev/null");
  q.held["Office"] = {std::string("Office"), std::nullopt, std::string("lpd://127.0.0.11/print")};
  q.held["Office2"] = {std::string("Office2"), std::nullopt,
                       std::string("lpd://127.0.0.12/print")};
  q.Run([&q] { q.controller->CreateProductsPrinters(std::nullopt); });
  ASSERT_FALSE(q.controller->ended()) << q.bed.log.str();
  const auto& runs = q.added;
  ASSERT_EQ(runs.size(), 2u) << q.bed.log.str();
  // Each queue once, with its own description, URI and language folder.
  std::string tray = "*DefaultTray: Tray3\r";
  for (size_t i = 0; i < 2; ++i) {
    const NewQueue& queue = runs[i];
    bool office = queue.name == "Office";
    EXPECT_EQ(queue.description, office ? "Office" : "Office2");
    EXPECT_EQ(queue.deviceUri, office ? "lpd://127.0.0.11/print" : "lpd://127.0.0.12/print");
    EXPECT_EQ(q.addedPpds[i].find("*NickName: \"Tavro Press 7 PS DE\"") != std::string::npos,
              !office);
    EXPECT_EQ(q.addedPpds[i].find(tray) != std::string::npos, office);
    EXPECT_EQ(q.addedPpds[i].find("*DefaultFinisher: Booklet\r") != std::string::npos, !office);
  }
  EXPECT_THAT(q.started, ::testing::ElementsAre("Office", "Office2"));
}

INSTANTIATE_TEST_SUITE_P(Forms, LpstatFormTable, ::testing::Range(0, kLpstatFormCount));

TEST(ExistingQueues, UnknownLpstatLanguageIsFatal) {
  QueueBed q(false);
  q.g.gExistingPrinters = std::string("Tavro Press 7 PS:Office\n");
  q.g.gExistingURLs = std::string("printer Office is idle\n");
  q.Run([&q] { q.controller->CreateProductsPrinters(std::string("Office")); });
  EXPECT_TRUE(q.g.gFatalAbort);
  EXPECT_TRUE(q.added.empty());
  EXPECT_NE(
      q.bed.log.str().find("createProductsPrinters: unknown language in printer Office is idle"),
      std::string::npos);
}

TEST(ExistingQueues, HostileMakeAndModelSkipsTheQueue) {
  QueueBed q(true, "update");
  q.g.gExistingPrinters = std::string("Tavro Press 7 PS:Evil,Dot\n");
  q.g.gExistingNames = std::string("\nEvil:Evil\nDot:Dot\n");
  q.g.gExistingPPDs = std::string("\nEvil:../../etc/x\nDot:.hidden\n");
  q.g.gExistingLangs = std::string("Evil:English\nDot:English\n");
  q.g.gExistingURLs = std::string("device for Evil: lpd://h/q\ndevice for Dot: lpd://h/q\n");
  q.Run([&q] { q.controller->CreateProductsPrinters(std::nullopt); });
  EXPECT_TRUE(q.added.empty());
  EXPECT_NE(q.bed.log.str().find("'../../etc/x'), not re-created"), std::string::npos);
}

TEST(ExistingQueues, MatchingLineWithoutLineFeedQuits) {
  QueueBed q(true, "update");
  q.g.gExistingPrinters = std::string("Tavro Press 7 PS:Office\n");
  q.g.gExistingNames = std::string("\nOffice:Office\n");
  q.g.gExistingURLs = std::string("device for Office: lpd://h/q");
  q.Run([&q] { q.controller->CreateProductsPrinters(std::nullopt); });
  EXPECT_TRUE(q.controller->ended());
  EXPECT_NE(q.bed.log.str().find("Exit 10"), std::string::npos);
}

TEST(ExistingQueues, WizardNameWithoutExistingQueueCreatesOneNewQueue) {
  QueueBed q(false);
  q.g.gExistingPrinters = std::string("Tavro Press 7 PS:Office\n");
  q.g.gExistingURLs = std::string("device for Office: lpd://h/q\n");
  q.g.gExistingNames = std::string("\nOffice:Office\n");
  q.controller->ipv4NS = std::string("10.1.2.3");
  q.controller->chosenQueueTitle = std::string("print");
  q.controller->usersPrinterName = std::string("Lab");
  q.Run([&q] { q.controller->CreateProductsPrinters(std::string("Lab")); });
  const auto& runs = q.added;
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].name, "Lab");
  EXPECT_EQ(runs[0].deviceUri, "lpd://10.1.2.3/print");
  EXPECT_EQ(q.view.flips.back(), WindowId::kInstallSucceeded);
}

// A queue's description names no queue: each existing queue is re-created under its own name
// (one whose description was changed since, one made elsewhere whose name no rule gives),
// with its own description and its own saved defaults.
TEST(ExistingQueues, UpdateRecreatesEachQueueUnderItsOwnName) {
  QueueBed q(true, "update");
  q.g.gExistingPrinters = std::string("Tavro Press 7 PS:Office_print,press-7\n");
  q.held["Office_print"] = {std::string("Front desk"), std::string("Tavro Press 7 PS US"),
                            std::string("lpd://127.0.0.32/print")};
  q.held["press-7"] = {std::string("Press 7"), std::string("Tavro Press 7 PS US"),
                       std::string("lpd://127.0.0.33/print")};
  q.Run([&q] {
    q.controller->GetPrinterNamesPPDsOptions();
    q.g.gExistingURLs = std::string(
        "device for Office_print: lpd://127.0.0.32/print\n"
        "device for press-7: lpd://127.0.0.33/print\n");
    q.g.gExistingLangs = std::string("Office_print:English\npress-7:English\n");
    q.g.gExistingPpdOpts =
        std::string("Office_print: 'Tray' 'Tray3'\npress-7: 'Finisher' 'Booklet'\n");
    q.controller->CreateProductsPrinters(std::nullopt);
  });
  ASSERT_EQ(q.added.size(), 2u) << q.bed.log.str();
  EXPECT_EQ(q.added[0].name, "Office_print");
  EXPECT_EQ(q.added[0].description, "Front desk");
  EXPECT_NE(q.addedPpds[0].find("*DefaultTray: Tray3\r"), std::string::npos);
  EXPECT_EQ(q.added[1].name, "press-7");
  EXPECT_EQ(q.added[1].description, "Press 7");
  EXPECT_EQ(q.added[1].deviceUri, "lpd://127.0.0.33/print");
  EXPECT_NE(q.addedPpds[1].find("*DefaultFinisher: Booklet\r"), std::string::npos);
}

// The update re-creates a queue only as the scheduler still holds it: one removed while an
// earlier queue was re-created, one made again meanwhile for another server (or another
// printer name), and one given another option default, are left as they now are; the others
// are re-created with the defaults they had.
TEST(ExistingQueues, UpdateLeavesQueuesChangedSinceItsStart) {
  QueueBed q(true, "update");
  q.g.gExistingPrinters =
      std::string("Tavro Press 7 PS:First,Removed,Moved,Renamed,Retrayed,Kept\n");
  const char* names[] = {"First", "Removed", "Moved", "Renamed", "Retrayed", "Kept"};
  std::string devices;
  for (int i = 0; i < 6; ++i) {
    const std::string uri = "lpd://127.0.0." + std::to_string(40 + i) + "/print";
    q.held[names[i]] = {std::string(names[i]), std::string("Tavro Press 7 PS US"), uri};
    devices += std::string("device for ") + names[i] + ": " + uri + "\n";
  }
  q.beforeAdd = [&q] {
    if (q.added.empty()) {  // while the first queue is re-created
      q.held.erase("Removed");
      q.held["Moved"].deviceUri = std::string("lpd://127.0.0.99/print");
      q.held["Renamed"].info = std::string("Another printer");
      // Another user's lpadmin -p Retrayed -o Tray=Tray4 during the update.
      q.heldDefaults["Retrayed"] = SavedOptionLine("Retrayed", "Tray", "Tray4");
    }
  };
  q.Run([&q, &devices] {
    q.controller->GetPrinterNamesPPDsOptions();
    q.g.gExistingURLs = devices;
    q.g.gExistingLangs = std::string(
        "First:English\nRemoved:English\nMoved:English\n"
        "Renamed:English\nRetrayed:English\nKept:English\n");
    q.g.gExistingPpdOpts =
        SavedOptionLine("Retrayed", "Tray", "Tray3") + SavedOptionLine("Kept", "Tray", "Tray3");
    q.controller->CreateProductsPrinters(std::nullopt);
  });
  const std::string log = q.bed.log.str();
  ASSERT_EQ(q.added.size(), 2u) << log;
  EXPECT_EQ(q.added[0].name, "First");
  EXPECT_EQ(q.added[1].name, "Kept");
  EXPECT_FALSE(q.controller->ended()) << log;
  // The queue kept is re-created with the default it had, the one changed left as it is.
  EXPECT_NE(q.addedPpds[1].find("*DefaultTray: Tray3"), std::string::npos);
  EXPECT_NE(log.find("the option defaults of the queue 'Retrayed' are no longer those the "
                     "update read"),
            std::string::npos)
      << log;
  for (const char* left : {"Removed", "Moved", "Renamed", "Retrayed"}) {
    EXPECT_NE(log.find(std::string("createPrinter: the queue '") + left +
                       "' was removed or changed since the update read it; not re-created"),
              std::string::npos)
        << left << ": " << log;
  }
}

// The update where the scheduler cannot tell what it holds: it cannot be asked for its queues
// at the update's start or at its queue step, or it does not hand over the queue's PPD, or
// hands over one that cannot be read. That is no queue removed or changed meanwhile: nothing is
// re-created, and the update fails where its caller sees it.
enum class Untold { kNoQueueListAtTheStart, kNoQueueList, kPpdNotFetched, kPpdUnreadable };
struct UntoldCase {
  const char* name;
  Untold untold;
  const char* line;
};
class UpdateUntoldTable : public ::testing::TestWithParam<UntoldCase> {};

TEST_P(UpdateUntoldTable, FailsWithoutRecreatingAQueue) {
  const UntoldCase& c = GetParam();
  QueueBed q(true, "update");
  q.g.gExistingPrinters = std::string("Tavro Press 7 PS:Office_print\n");
  q.held["Office_print"] = {std::string("Front desk"), std::string("Tavro Press 7 PS US"),
                            std::string("lpd://127.0.0.32/print")};
  if (c.untold == Untold::kNoQueueListAtTheStart) q.unreachable = "Connection refused";
  q.Run([&q, &c] {
    q.controller->GetPrinterNamesPPDsOptions();
    q.g.gExistingURLs = std::string("device for Office_print: lpd://127.0.0.32/print\n");
    q.g.gExistingLangs = std::string("Office_print:English\n");
    q.g.gExistingPpdOpts = SavedOptionLine("Office_print", "Tray", "Tray3");
    // Stopped after the package, before the queue step.
    if (c.untold == Untold::kNoQueueList) q.unreachable = "Connection refused";
    if (c.untold == Untold::kPpdNotFetched) q.defaultsRead = QueueDefaultsRead::kNotFetched;
    if (c.untold == Untold::kPpdUnreadable) q.defaultsRead = QueueDefaultsRead::kUnreadable;
    q.controller->CreateProductsPrinters(std::nullopt);
  });
  const std::string log = q.bed.log.str();
  EXPECT_TRUE(q.added.empty()) << log;
  EXPECT_TRUE(q.controller->commandFailed()) << log;
  EXPECT_TRUE(q.controller->ended()) << log;
  EXPECT_EQ(q.answer.str(), std::string("installer: The update failed (") + c.line + ")\n") << log;
  EXPECT_EQ(log.find("was removed or changed since the update read it"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Untold, UpdateUntoldTable,
    ::testing::Values(
        UntoldCase{"NoQueueListAtTheStart", Untold::kNoQueueListAtTheStart,
                   "the scheduler cannot be asked for its queues: Connection refused"},
        UntoldCase{"NoQueueList", Untold::kNoQueueList,
                   "the scheduler cannot be asked for its queues: Connection refused"},
        UntoldCase{"PpdNotFetched", Untold::kPpdNotFetched,
                   "the PPD of the queue 'Office_print' cannot be fetched: Not Found"},
        UntoldCase{"PpdUnreadable", Untold::kPpdUnreadable,
                   "the PPD of the queue 'Office_print' cannot be read"}),
    [](const ::testing::TestParamInfo<UntoldCase>& info) { return info.param.name; });

// A queue of the report that the scheduler does not hold is named in the log.
TEST(ExistingQueues, ReportedQueueTheSchedulerLacksIsLogged) {
  QueueBed q(true, "update");
  q.g.gExistingPrinters = std::string("Tavro Press 7 PS:press-7\n");
  q.Run([&q] { q.controller->GetPrinterNamesPPDsOptions(); });
  EXPECT_EQ(q.g.gExistingNames, std::optional<std::string>("\n"));
  EXPECT_NE(q.bed.log.str().find("queue 'press-7' is not held by the scheduler, not re-created"),
            std::string::npos)
      << q.bed.log.str();
}

// ---- queue creation ----

struct UriCase {
  const char* name;
  bool commandLine;
  uint8_t soB;
  std::optional<std::string> bonjourName;
  std::string queueTitle;
  std::string display;
  std::string uri;
  std::string queue;
};

class UriTable : public ::testing::TestWithParam<UriCase> {};

TEST_P(UriTable, DeviceUriAndQueueName) {
  const UriCase& c = GetParam();
  QueueBed q(c.commandLine, "create");
  q.g.gPrinterURL = std::string("ipp://given/q");
  q.g.gAllServers.push_back(
      {"(x-zuv-SystemVersion=?),(x-zuv-ServerName=Office),(x-zuv-IPv4=10.1.2.3),(x-zuv-MAC=?),S",
       c.soB, c.bonjourName, std::string("Tavro Press 7")});
  q.controller->serverName = std::string("Office");
  q.controller->ipv4NS = std::string("10.1.2.3");
  q.controller->chosenQueueTitle = c.queueTitle;
  q.controller->usersPrinterName = c.display;
  q.Run([&q] { q.controller->CreatePrinter(); });
  const auto& runs = q.added;
  ASSERT_EQ(runs.size(), 1u) << q.bed.log.str();
  EXPECT_EQ(runs[0].deviceUri, c.uri);
  EXPECT_EQ(runs[0].name, c.queue);
}

INSTANTIATE_TEST_SUITE_P(
    Uris, UriTable,
    ::testing::Values(
        UriCase{"CommandLine", true, kFoundBySlp, std::nullopt, "print", "Office print",
                "ipp://given/q", "Office_print"},
        UriCase{"Lpd", false, kFoundBySlp, std::nullopt, "hold", "Office_hold",
                "lpd://10.1.2.3/hold", "Office_hold"},
        UriCase{"BonjourPrint", false, kFoundByBonjour, std::string("Office_print"), "print",
                "Office_print", "dnssd://Office._printer._tcp.local.", "Office"},
        UriCase{"BonjourEscaped", false, kFoundBySlp | kFoundByBonjour,
                std::string("Office (10.1.2.3)"), "print", "Office",
                "dnssd://Office%20%2810.1.2.3%29._printer._tcp.local.", "Office"},
        UriCase{"BonjourHoldIsLpd", false, kFoundByBonjour, std::string("Office_print"), "hold",
                "Office_hold", "lpd://10.1.2.3/hold", "Office_hold"},
        UriCase{"NameToQueueName", false, kFoundBySlp, std::nullopt, "print", "3rd Floor (Color).x",
                "lpd://10.1.2.3/print", "_3rd_Floor__Color__x"}),
    [](const ::testing::TestParamInfo<UriCase>& info) { return info.param.name; });

struct OwnerCase {
  const char* name;
  std::string display;
  std::string tray;
};
class OwnerTable : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(OwnerTable, SavedValuesOfTheQueueOrTheServer) {
  QueueBed q(false);
  q.g.gExistingNames = std::string("\nOffice:Office\nOffice2:Office2\n");
  q.g.gExistingPpdOpts = std::string(
      "Office: 'Tray' 'Tray3'\nOffice2: 'Tray' 'Tray4'\n10.1.2.3: 'Tray' 'Tray3'\n10.1.2.3: "
      "'Finisher' 'Booklet'\n"
      "Main_Office: 'Tray' 'Tray9'\n");
  q.controller->ipv4NS = std::string("10.1.2.3");
  q.controller->chosenQueueTitle = std::string("print");
  q.controller->usersPrinterName = GetParam().display;
  q.Run([&q] { q.controller->CreatePrinter(); });
  ASSERT_EQ(q.addedPpds.size(), 1u) << q.bed.log.str();
  EXPECT_NE(q.addedPpds[0].find("*DefaultTray: " + GetParam().tray + "\r"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Owners, OwnerTable,
                         ::testing::Values(OwnerCase{"OwnQueue", "Office", "Tray3"},
                                           OwnerCase{"OwnQueueTwo", "Office2", "Tray4"},
                                           OwnerCase{"NotAPrefixMatch", "Main Office", "Tray3"},
                                           OwnerCase{"NewQueueTakesServer", "Lab", "Tray3"}),
                         [](const ::testing::TestParamInfo<OwnerCase>& info) {
                           return info.param.name;
                         });

TEST(CreatePrinter, ServerOwnedLinesGiveTrayAndFinisher) {
  QueueBed q(false);
  q.g.gExistingNames = std::string("\n");
  q.g.gExistingPpdOpts =
      std::string("127.0.0.11: 'Tray' 'Tray3'\n127.0.0.11: 'Finisher' 'Booklet'\n");
  q.controller->ipv4NS = std::string("127.0.0.11");
  q.controller->chosenQueueTitle = std::string("print");
  q.controller->usersPrinterName = std::string("Office print");
  q.Run([&q] { q.controller->CreatePrinter(); });
  ASSERT_EQ(q.addedPpds.size(), 1u);
  EXPECT_NE(q.addedPpds[0].find("*DefaultTray: Tray3\r"), std::string::npos);
  EXPECT_NE(q.addedPpds[0].find("*DefaultFinisher: Booklet\r"), std::string::npos);
  EXPECT_NE(q.bed.log.str().find("Using server '127.0.0.11' options "), std::string::npos);
  // The copy was private to the run and is gone.
  for (const auto& e : std::filesystem::directory_iterator(q.tmp.path())) ADD_FAILURE() << e.path();
  EXPECT_EQ(q.view.flips.back(), WindowId::kInstallSucceeded);
}

// The PPD is swapped for a link to another PPD once it has been read and checked, while the
// queue is handed over: the queue still gets the bytes that were checked, with or without
// saved option values, from a private copy that is gone afterwards.
class SwappedAfterTheCheckTable : public ::testing::TestWithParam<bool> {};

TEST_P(SwappedAfterTheCheckTable, QueueGetsTheBytesThatWereChecked) {
  const bool savedValues = GetParam();
  QueueBed q(true, "create");
  const std::string source = q.bed.ppdFolder + "/de.lproj/Tavro Press 7 PS DE";
  const std::string checked = ReadFile(source);
  q.g.gPrinterURL = std::string("lpd://h/q");
  q.controller->usersPrinterName = std::string("Office");
  q.g.gPrinterPPDorig = std::string("de.lproj/Tavro Press 7 PS DE");
  if (savedValues) q.g.gExistingPpdOpts = std::string("");
  q.beforeAdd = [&] {
    std::filesystem::remove(source);
    std::filesystem::create_symlink("../en.lproj/Tavro Press 7 PS eu", source);
  };
  q.Run([&q] { q.controller->CreatePrinter(); });
  ASSERT_EQ(q.addedPpds.size(), 1u) << q.bed.log.str();
  EXPECT_EQ(q.addedPpds[0], checked);
  EXPECT_NE(q.added[0].ppdPath, source);
  EXPECT_TRUE(std::filesystem::is_empty(q.tmp.path()));
}

INSTANTIATE_TEST_SUITE_P(Copies, SwappedAfterTheCheckTable, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "SavedValues" : "NoSavedValues");
                         });

// ---- the queue from the bytes read, whatever happens around the reading ----

// The creation of a queue from "de.lproj/Tavro Press 7 PS DE" by the command line, run in a
// child process (RunInChild: `atCall` sees its system calls) after `before`, which prepares
// the child and answers an empty text, or why the test is skipped. What the creation added
// and logged is read back here.
struct ChildCreation {
  ChildEnd end;
  std::string skipped;  // why `before` could not prepare the child
  std::vector<std::string> addedPpds;
  std::string log;
};

ChildCreation CreateInChild(QueueBed& q, const std::function<std::string()>& before,
                            const std::function<bool(const HeldCall&)>& atCall = {}) {
  q.g.gPrinterURL = std::string("lpd://h/q");
  q.g.gPrinterPPDorig = std::string("de.lproj/Tavro Press 7 PS DE");
  q.controller->usersPrinterName = std::string("Office");
  const std::string out = q.bed.path() + "/child-";
  ChildCreation run;
  run.end = RunInChild(
      [&q, &before, &out] {
        if (before) {
          const std::string skipped = before();
          if (!skipped.empty()) return WriteFile(out + "skipped", skipped) ? 77 : 1;
        }
        q.Run([&q] { q.controller->CreatePrinter(); });
        for (size_t i = 0; i < q.addedPpds.size(); ++i) {
          if (!WriteFile(out + "added-" + std::to_string(i), q.addedPpds[i])) return 1;
        }
        return WriteFile(out + "log", q.bed.log.str()) ? 0 : 1;
      },
      atCall);
  run.skipped = ReadFile(out + "skipped");
  run.log = ReadFile(out + "log");
  for (size_t i = 0; std::filesystem::exists(out + "added-" + std::to_string(i)); ++i) {
    run.addedPpds.push_back(ReadFile(out + "added-" + std::to_string(i)));
  }
  return run;
}

// The file a call about to open something names, where it is an open.
std::string OpenedPath(const HeldCall& call) {
  if (!call.entry) return std::string();
  if (call.number == SYS_openat) return call.Text(1);
#ifdef SYS_open
  if (call.number == SYS_open) return call.Text(0);
#endif
  return std::string();
}

// The language folder is swapped for a link to a folder elsewhere that holds a PPD of the same
// name once the PPD's place has been checked, as the reading opens its first file beneath the
// system PPD folder: the reading meets the link and refuses it, and no queue gets the other PPD.
TEST(CreatePrinter, LanguageFolderSwappedForALinkIsNotFollowed) {
  QueueBed q(true, "create");
  const std::string folder = q.bed.ppdFolder + "/de.lproj";
  const std::string foreign = q.bed.path() + "/foreign";
  std::filesystem::create_directories(foreign);
  ASSERT_TRUE(WriteFile(foreign + "/Tavro Press 7 PS DE", QueuePpd("Foreign Press")));
  const ChildCreation run = CreateInChild(q, {}, [&](const HeldCall& call) {
    if (OpenedPath(call).rfind(q.bed.ppdFolder, 0) != 0) return false;
    std::filesystem::rename(folder, folder + ".away");
    std::filesystem::create_directory_symlink(foreign, folder);
    return true;
  });
  ASSERT_EQ(run.end.status, 0) << run.log;
  ASSERT_TRUE(run.end.held) << "the PPD was never opened:\n" << run.log;
  EXPECT_TRUE(run.addedPpds.empty()) << run.addedPpds[0];
  EXPECT_NE(run.log.find("createPrinter: cannot read '" + folder +
                         "/Tavro Press 7 PS DE': its folder 'de.lproj': a symbolic link, not "
                         "followed"),
            std::string::npos)
      << run.log;
  EXPECT_NE(run.log.find("reportAndAbort: 'createPrinter: fopen( oldPPD,\"r\") errno ', code is " +
                         std::to_string(ELOOP)),
            std::string::npos)
      << run.log;
}

// A PPD that changes size while it is read, as the driver package writes it: once its size
// has been looked at, it grows by a line the writer is in the middle of, or is cut back, as
// its first bytes are read, or it grows once its end was read, before the reading is over.
// What was read is no whole PPD and no queue is made of it; a PPD left as it is, under the
// same watch, makes its queue from its bytes.
enum class Change { kNone, kGrowsAtFirstRead, kShrinksAtFirstRead, kGrowsAfterTheEnd };
struct ChangeCase {
  const char* name;
  Change change;
};
class ChangedWhileReadTable : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ChangedWhileReadTable, OnlyAPpdThatKeptItsSizeMakesTheQueue) {
  const Change change = GetParam().change;
  QueueBed q(true, "create");
  const std::string source = q.bed.ppdFolder + "/de.lproj/Tavro Press 7 PS DE";
  const std::string whole = ReadFile(source);
  const std::string real = std::filesystem::canonical(source).string();
  bool endRead = false;  // a read of the PPD has returned its end
  const ChildCreation run = CreateInChild(q, {}, [&](const HeldCall& call) {
    const bool read = call.number == SYS_read || call.number == SYS_pread64;
    const bool ofThePpd = read && call.Descriptor(0) == real;
    if (change == Change::kGrowsAfterTheEnd) {
      // The next call after the end was read, whatever it is.
      if (!endRead) {
        endRead = ofThePpd && !call.entry && call.result == 0;
        return false;
      }
    } else if (!ofThePpd || !call.entry) {
      return false;
    }
    if (change == Change::kShrinksAtFirstRead) {
      std::filesystem::resize_file(source, whole.size() / 2);
    } else if (change != Change::kNone) {
      std::ofstream(source, std::ios::binary | std::ios::app) << "*DefaultFinisher: Bookl";
    }
    return true;
  });
  ASSERT_EQ(run.end.status, 0) << run.log;
  ASSERT_TRUE(run.end.held) << "the PPD was never read:\n" << run.log;
  if (change == Change::kNone) {
    ASSERT_EQ(run.addedPpds.size(), 1u) << run.log;
    EXPECT_EQ(run.addedPpds[0], whole);
    return;
  }
  EXPECT_TRUE(run.addedPpds.empty()) << run.addedPpds[0];
  EXPECT_NE(run.log.find("createPrinter: cannot read '" + source +
                         "': it changed while it was read (still being written?)"),
            std::string::npos)
      << run.log;
  EXPECT_NE(run.log.find("reportAndAbort: 'createPrinter: fopen( oldPPD,\"r\") errno ', code is " +
                         std::to_string(EAGAIN)),
            std::string::npos)
      << run.log;
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedWhileReadTable,
    ::testing::Values(ChangeCase{"Unchanged", Change::kNone},
                      ChangeCase{"GrowsByAHalfLineAtItsFirstRead", Change::kGrowsAtFirstRead},
                      ChangeCase{"CutInHalfAtItsFirstRead", Change::kShrinksAtFirstRead},
                      ChangeCase{"GrowsOnceItsEndWasRead", Change::kGrowsAfterTheEnd}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

// A TMPDIR that cannot hold a file (missing, a file, a full file system) is no reason to make
// no queue: the PPD's bytes are in memory, and the queue gets them, with or without saved
// option values. The full one is a small file system of the child's own mount namespace.
enum class BadTmp { kMissing, kFile, kFull };
class BadTmpdirTable : public ::testing::TestWithParam<std::tuple<BadTmp, bool>> {};

TEST_P(BadTmpdirTable, QueueIsMadeFromTheBytesRead) {
  const BadTmp kind = std::get<0>(GetParam());
  QueueBed q(true, "create");
  if (std::get<1>(GetParam())) q.g.gExistingPpdOpts = std::string("");
  const std::string whole = ReadFile(q.bed.ppdFolder + "/de.lproj/Tavro Press 7 PS DE");
  const std::string tmpdir = q.bed.path() + "/bad-tmpdir";
  if (kind == BadTmp::kFile) {
    ASSERT_TRUE(WriteFile(tmpdir, "a file\n"));
  }
  if (kind == BadTmp::kFull) std::filesystem::create_directory(tmpdir);
  const ChildCreation run = CreateInChild(q, [&tmpdir, kind]() -> std::string {
    if (kind == BadTmp::kFull) {
      std::string why;
      if (!EnterOwnMountNamespace(&why)) return why;
      // A few pages, filled: a folder and an empty file can still be made there, no byte more.
      if (::mount("tavro-full", tmpdir.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
        return std::string("no tmpfs can be mounted here: ") + std::strerror(errno);
      }
      std::ofstream filler(tmpdir + "/filler", std::ios::binary);
      const std::string page(4096, 'x');
      while (filler.write(page.data(), page.size()) && filler.flush()) {
      }
    }
    ::setenv("TMPDIR", tmpdir.c_str(), 1);
    return std::string();
  });
  if (run.end.status == 77) GTEST_SKIP() << run.skipped;
  ASSERT_EQ(run.end.status, 0) << run.log;
  ASSERT_EQ(run.addedPpds.size(), 1u) << run.log;
  EXPECT_EQ(run.addedPpds[0], whole);
}

std::string BadTmpdirName(const ::testing::TestParamInfo<std::tuple<BadTmp, bool>>& info) {
  const BadTmp kind = std::get<0>(info.param);
  return std::string(kind == BadTmp::kMissing ? "Missing"
                     : kind == BadTmp::kFile  ? "AFile"
                                              : "Full") +
         (std::get<1>(info.param) ? "SavedValues" : "NoSavedValues");
}

INSTANTIATE_TEST_SUITE_P(Tmpdirs, BadTmpdirTable,
                         ::testing::Combine(::testing::Values(BadTmp::kMissing, BadTmp::kFile,
                                                              BadTmp::kFull),
                                            ::testing::Bool()),
                         BadTmpdirName);

// What the reader refuses in a file that is not the whole of one: a read that fails part way
// is an error, not the end of the file (the process's own memory file is a regular file whose
// first page, never mapped, cannot be read), and so is an end elsewhere than the size the file
// gave (a process's status file says it holds nothing, then gives its lines).
struct PartReadCase {
  const char* name;
  const char* path;
  int code;
  const char* reason;
};
class PartReadTable : public ::testing::TestWithParam<PartReadCase> {};

TEST_P(PartReadTable, IsAnError) {
  std::string text = "left over";
  std::string why;
  errno = 0;
  EXPECT_FALSE(ReadAtMost(GetParam().path, kPpdReadLimit, &text, &why));
  EXPECT_EQ(errno, GetParam().code);
  EXPECT_EQ(why, GetParam().reason);
  EXPECT_TRUE(text.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Reads, PartReadTable,
    ::testing::Values(PartReadCase{"FailedRead", "/proc/self/mem", EIO, "Input/output error"},
                      PartReadCase{"EndElsewhereThanTheSize", "/proc/self/status", EAGAIN,
                                   "it changed while it was read (still being written?)"}),
    [](const ::testing::TestParamInfo<PartReadCase>& info) { return info.param.name; });

// The reading beneath a trusted folder: each component beneath it is opened from the one
// before without following a link, while the folder itself may be reached through one.
struct BeneathCase {
  const char* name;
  const char* root;      // beneath the test's folder
  const char* relative;  // the path read beneath it
  int code;              // 0: read
  const char* reason;
};
class BeneathTable : public ::testing::TestWithParam<BeneathCase> {};

TEST_P(BeneathTable, NoComponentIsALink) {
  const BeneathCase& c = GetParam();
  TempDir dir("tavro-beneath");
  const std::string root = dir.path() + "/root";
  std::filesystem::create_directories(root + "/lang");
  ASSERT_TRUE(WriteFile(root + "/lang/file", "*PPD-Adobe: \"4.3\"\r"));
  ASSERT_EQ(::mkfifo((root + "/lang/fifo").c_str(), 0644), 0);
  std::filesystem::create_directory_symlink("lang", root + "/linked");
  std::filesystem::create_symlink("file", root + "/lang/alias");
  std::filesystem::create_directory_symlink("root", dir.path() + "/root-link");
  std::string text = "left over";
  std::string why;
  errno = 0;
  const bool read = ReadAtMostBeneath(dir.path() + "/" + c.root, c.relative, 100, &text, &why);
  EXPECT_EQ(read, c.code == 0) << why;
  if (c.code == 0) {
    EXPECT_EQ(text, "*PPD-Adobe: \"4.3\"\r");
    return;
  }
  EXPECT_EQ(errno, c.code);
  EXPECT_EQ(why, c.reason);
  EXPECT_TRUE(text.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Paths, BeneathTable,
    ::testing::Values(
        BeneathCase{"Plain", "root", "lang/file", 0, ""},
        BeneathCase{"RootThroughALink", "root-link", "lang/file", 0, ""},
        BeneathCase{"FolderLink", "root", "linked/file", ELOOP,
                    "its folder 'linked': a symbolic link, not followed"},
        BeneathCase{"FileLink", "root", "lang/alias", ELOOP, "a symbolic link, not followed"},
        BeneathCase{"FileAsFolder", "root", "lang/file/x", ENOTDIR,
                    "its folder 'file': Not a directory"},
        BeneathCase{"Fifo", "root", "lang/fifo", EINVAL, "not a regular file"},
        BeneathCase{"DotDot", "root", "lang/../lang/file", EINVAL, "not a path beneath the folder"},
        BeneathCase{"Absolute", "root", "/lang/file", EINVAL, "not a path beneath the folder"},
        BeneathCase{"Empty", "root", "", EINVAL, "not a path beneath the folder"}),
    [](const ::testing::TestParamInfo<BeneathCase>& info) { return info.param.name; });

TEST(CreatePrinter, LinkAtTheOldSharedNameIsUntouched) {
  QueueBed q(false);
  std::string victim = q.bed.path() + "/victim";
  tavro::testing::WriteFile(victim, "keep");
  std::string shared = q.tmp.path() + "/Tavro Press 7 PS US";
  std::filesystem::create_symlink(victim, shared);
  q.g.gExistingPpdOpts = std::string("10.1.2.3: 'Tray' 'Tray3'\n");
  q.controller->ipv4NS = std::string("10.1.2.3");
  q.controller->chosenQueueTitle = std::string("print");
  q.controller->usersPrinterName = std::string("Office");
  q.Run([&q] { q.controller->CreatePrinter(); });
  ASSERT_EQ(q.added.size(), 1u);
  EXPECT_EQ(ReadFile(victim), "keep");
  EXPECT_TRUE(std::filesystem::is_symlink(shared));
  EXPECT_NE(q.added[0].ppdPath, shared);
}

struct PpdPathCase {
  const char* name;
  std::string ppdpath;
};
class HostilePpdPathTable : public ::testing::TestWithParam<PpdPathCase> {};

TEST_P(HostilePpdPathTable, RefusedWithoutAnyTool) {
  QueueBed q(true, "create");
  std::filesystem::create_symlink("/etc/passwd", q.bed.ppdFolder + "/en.lproj/link-out");
  std::filesystem::create_directories(q.bed.ppdFolder + "/en.lproj/sub");
  q.g.gPrinterURL = std::string("lpd://h/q");
  q.g.gPrinterPPDorig = GetParam().ppdpath;
  q.g.ppdPathGiven = true;
  q.controller->usersPrinterName = std::string("Office");
  q.Run([&q] { q.controller->CreatePrinter(); });
  EXPECT_TRUE(q.controller->ended());
  EXPECT_TRUE(q.tools.runs.empty());
  EXPECT_TRUE(q.added.empty());
  EXPECT_NE(q.bed.log.str().find("is no '<language folder>/<file>' of the system PPD folder"),
            std::string::npos);
  // A failure its caller sees, the report its reason.
  EXPECT_TRUE(q.controller->commandFailed());
  EXPECT_EQ(q.answer.str(), "installer: The create failed (createPrinter: the PPD '" +
                                GetParam().ppdpath +
                                "' is no '<language folder>/<file>' of the system PPD folder)\n");
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, HostilePpdPathTable,
    ::testing::Values(
        PpdPathCase{"DotDot", "../en.lproj/Tavro Press 7 PS US"},
        PpdPathCase{"DotDotFile", "en.lproj/.."}, PpdPathCase{"Absolute", "/etc/passwd"},
        PpdPathCase{"ThreeParts", "en.lproj/sub/Tavro Press 7 PS US"},
        PpdPathCase{"LinkOut", "en.lproj/link-out"}, PpdPathCase{"NoFolder", "Tavro Press 7 PS US"},
        PpdPathCase{"EmptyPart", "en.lproj/"}, PpdPathCase{"Dot", "./Tavro Press 7 PS US"}),
    [](const ::testing::TestParamInfo<PpdPathCase>& info) { return info.param.name; });

// What stands in the system PPD folder at the chosen name, inside the folder so that only
// the reading stops it: a link to another PPD, a FIFO that would hold the installer for
// ever, a file past the PPD bound, a regular one of exactly the bound, and files the
// scheduler would not take as a PPD (empty, a script, a first line that is no PPD header).
enum class PpdKind {
  kMissing,
  kLink,
  kFifo,
  kOversized,
  kAtTheBound,
  kEmpty,
  kNotAPpd,
  kLineBeforeTheHeader,
  kLineFeedEnds,
  kNoFinalLineEnd,
  kStillBeingWritten,
  kPausedAtALineEnd,
  kSavedByAnEditor
};
struct SourcePpdCase {
  const char* name;
  PpdKind kind;
  int code;            // the fatal report's error number; 0: the queue is made
  const char* reason;  // what the log says was found
};

void PrintTo(const SourcePpdCase& c, std::ostream* out) { *out << c.name; }

// A queue PPD padded with comment lines to `size` bytes, whose last line is `last`.
std::string PaddedPpd(size_t size, const std::string& last) {
  std::string text = QueuePpd("Tavro Press 7 PS US");
  const size_t pad = size - text.size() - last.size();
  const std::string line = "*%" + std::string(77, 'x') + "\r";
  text += "*%" + std::string(pad % line.size() + line.size() - 3, 'y') + "\r";
  for (size_t i = 1; i < pad / line.size(); ++i) text += line;
  text += last;
  EXPECT_EQ(text.size(), size);
  return text;
}

class SourcePpdTable : public ::testing::TestWithParam<SourcePpdCase> {};

TEST_P(SourcePpdTable, OnlyARegularFileWithinTheBoundIsRead) {
  const SourcePpdCase& c = GetParam();
  QueueBed q(true, "create");
  std::string last = "*% The last line\r";
  const std::string source = q.bed.ppdFolder + "/en.lproj/Planted PS";
  std::atomic<bool> writing{true};
  std::thread writer;
  struct Stop {
    std::atomic<bool>& writing;
    std::thread& writer;
    ~Stop() {
      writing = false;
      if (writer.joinable()) writer.join();
    }
  } stop{writing, writer};
  switch (c.kind) {
    case PpdKind::kMissing:
      break;
    case PpdKind::kLink:
      std::filesystem::create_symlink("Tavro Press 7 PS US", source);
      break;
    case PpdKind::kFifo:
      ASSERT_EQ(::mkfifo(source.c_str(), 0644), 0);
      break;
    case PpdKind::kOversized:
      tavro::testing::WriteFile(source, PaddedPpd(kPpdReadLimit + 1, last));
      break;
    case PpdKind::kAtTheBound:
      tavro::testing::WriteFile(source, PaddedPpd(kPpdReadLimit, last));
      break;
    case PpdKind::kEmpty:
      tavro::testing::WriteFile(source, "");
      break;
    case PpdKind::kNotAPpd:
      tavro::testing::WriteFile(source, "#!/bin/sh\nexec cat\n");
      break;
    case PpdKind::kLineBeforeTheHeader:
      tavro::testing::WriteFile(source, "*% a comment first\r" + QueuePpd("Tavro Press 7 PS US"));
      break;
    case PpdKind::kLineFeedEnds: {
      std::string text = PaddedPpd(4096, last);
      std::replace(text.begin(), text.end(), '\r', '\n');
      last.back() = '\n';
      tavro::testing::WriteFile(source, text);
      break;
    }
    case PpdKind::kNoFinalLineEnd:
      // A whole PPD may end without a line end: where it ends says nothing of a writer.
      last = "*% The last line, without its end";
      tavro::testing::WriteFile(source, PaddedPpd(4096, last));
      break;
    case PpdKind::kPausedAtALineEnd: {
      // The package has written whole lines, pauses while the file is read, and writes on as
      // the reader settles: what was read is a part that happens to end at a line end.
      tavro::testing::WriteFile(source, QueuePpd("Tavro Press 7 PS US"));
      q.controller->ppdSettle = [source](std::chrono::milliseconds) {
        std::ofstream(source, std::ios::binary | std::ios::app) << "*DefaultFinisher: None\r";
      };
      break;
    }
    case PpdKind::kSavedByAnEditor: {
      // An editor saves while the file is read: its new text goes to a file beside it, renamed
      // over its name. The name held a whole PPD at every moment, and the file read is whole
      // and unchanged: the queue gets what was read.
      tavro::testing::WriteFile(source, PaddedPpd(4096, last));
      q.controller->ppdSettle = [source](std::chrono::milliseconds) {
        const std::string saved = source + ".saved";
        tavro::testing::WriteFile(saved, PaddedPpd(4096, "*% Saved by an editor\r"));
        std::filesystem::rename(saved, source);
      };
      break;
    }
    case PpdKind::kStillBeingWritten: {
      // The writer has the file's first lines out and is at work inside the next one, a byte
      // a millisecond, for as long as the creation runs.
      const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      const std::string begun = QueuePpd("Tavro Press 7 PS US") + "*% A comment not yet ";
      ASSERT_EQ(::write(fd, begun.data(), begun.size()), static_cast<ssize_t>(begun.size()));
      writer = std::thread([fd, &writing] {
        while (writing.load()) {
          if (::write(fd, "y", 1) != 1) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::close(fd);
      });
      // However late the writer's next byte comes on a loaded machine, the reader's settle
      // lasts until it has come: the case is the writer at work, not a race with it.
      q.controller->ppdSettle = [source](std::chrono::milliseconds) {
        struct stat first {};
        ::stat(source.c_str(), &first);
        tavro::testing::WaitUntil(
            [&] {
              struct stat now {};
              return ::stat(source.c_str(), &now) == 0 && now.st_size != first.st_size;
            },
            std::chrono::seconds(60));
      };
      break;
    }
  }
  q.g.gPrinterURL = std::string("lpd://h/q");
  q.g.gPrinterPPDorig = std::string("en.lproj/Planted PS");
  q.g.ppdPathGiven = true;
  q.g.gExistingPpdOpts = std::string("");  // the queue gets a copy of what was read
  q.controller->usersPrinterName = std::string("Office");
  EXPECT_TRUE(tavro::testing::ReturnsWithoutWaitingOnFifo(
      source, [&q] { q.Run([&q] { q.controller->CreatePrinter(); }); }, std::chrono::seconds(60)));

  const std::string log = q.bed.log.str();
  if (c.code == 0) {
    ASSERT_EQ(q.addedPpds.size(), 1u) << log;
    EXPECT_FALSE(q.controller->ended());
    EXPECT_FALSE(q.controller->commandFailed());
    EXPECT_EQ(q.answer.str(), "");
    // Read whole: the copy the queue got ends with the file's last line.
    EXPECT_EQ(q.addedPpds[0].substr(q.addedPpds[0].size() - last.size()), last);
  } else {
    // Unreadable, as a missing PPD is: a fatal report, no queue, no copy left behind, and a
    // command that failed where its caller sees it.
    EXPECT_TRUE(q.controller->ended());
    EXPECT_TRUE(q.controller->commandFailed());
    EXPECT_EQ(q.answer.str(),
              "installer: The create failed (the PPD 'en.lproj/Planted PS' "
              "cannot be read: " +
                  std::string(c.reason) + ")\n");
    EXPECT_TRUE(q.added.empty());
    EXPECT_TRUE(q.tools.runs.empty());
    EXPECT_NE(log.find("createPrinter: cannot read '" + source + "': " + c.reason),
              std::string::npos)
        << log;
    if (c.code == EAGAIN) EXPECT_NE(log.find(" (still being written?)"), std::string::npos) << log;
    EXPECT_NE(log.find("reportAndAbort: 'createPrinter: fopen( oldPPD,\"r\") errno ', code is " +
                       std::to_string(c.code)),
              std::string::npos)
        << log;
  }
  EXPECT_TRUE(std::filesystem::is_empty(q.tmp.path()));
}

INSTANTIATE_TEST_SUITE_P(
    Sources, SourcePpdTable,
    ::testing::Values(
        SourcePpdCase{"Missing", PpdKind::kMissing, ENOENT, "No such file or directory"},
        SourcePpdCase{"Link", PpdKind::kLink, ELOOP, "a symbolic link, not followed"},
        SourcePpdCase{"Fifo", PpdKind::kFifo, EINVAL, "not a regular file"},
        SourcePpdCase{"Oversized", PpdKind::kOversized, EFBIG, "larger than 5242879 bytes"},
        SourcePpdCase{"AtTheBound", PpdKind::kAtTheBound, 0, ""},
        SourcePpdCase{"Empty", PpdKind::kEmpty, EINVAL, "empty, not a PPD"},
        SourcePpdCase{"NotAPpd", PpdKind::kNotAPpd, EINVAL,
                      "not a PPD: it does not begin with *PPD-Adobe"},
        SourcePpdCase{"LineBeforeTheHeader", PpdKind::kLineBeforeTheHeader, EINVAL,
                      "not a PPD: it does not begin with *PPD-Adobe"},
        SourcePpdCase{"LineFeedEnds", PpdKind::kLineFeedEnds, 0, ""},
        SourcePpdCase{"NoFinalLineEnd", PpdKind::kNoFinalLineEnd, 0, ""},
        SourcePpdCase{"SavedByAnEditor", PpdKind::kSavedByAnEditor, 0, ""},
        SourcePpdCase{"StillBeingWritten", PpdKind::kStillBeingWritten, EAGAIN,
                      "it changed while it was read (still being written?)"},
        SourcePpdCase{"PausedAtALineEnd", PpdKind::kPausedAtALineEnd, EAGAIN,
                      "it changed while it was read (still being written?)"}),
    [](const ::testing::TestParamInfo<SourcePpdCase>& info) { return info.param.name; });

// ---- a PPD its writer has not finished ----

// A writer of a PPD that the test moves by the reader's own pauses alone: time passes only in
// them, so the reader finds what the writer would have written by each moment of its looks,
// however slowly the machine runs. `lengthAt` says how much of the PPD the file holds that
// long after the reading began; the writer appends as the file grows.
class PacedWriter {
 public:
  using Length = std::function<size_t(std::chrono::milliseconds)>;
  PacedWriter(std::string path, std::string whole, Length lengthAt)
      : path_(std::move(path)), whole_(std::move(whole)), lengthAt_(std::move(lengthAt)) {
    written_ = std::min(whole_.size(), lengthAt_(now_));
    EXPECT_TRUE(WriteFile(path_, whole_.substr(0, written_)));
  }
  void Pause(std::chrono::milliseconds pause) {
    now_ += pause;
    const size_t length = std::min(whole_.size(), lengthAt_(now_));
    if (length <= written_) return;
    std::ofstream(path_, std::ios::binary | std::ios::app)
        << whole_.substr(written_, length - written_);
    written_ = length;
  }
  const std::string& whole() const { return whole_; }

 private:
  std::string path_;
  std::string whole_;
  Length lengthAt_;
  std::chrono::milliseconds now_{0};
  size_t written_ = 0;
};

enum class Writer { kDone, kByteAMillisecond, kBursts, kPausedLong };
struct UnfinishedCase {
  const char* name;
  Writer writer;
  int pauseMs;         // between two bursts
  const char* cutAt;   // the file holds the PPD up to the end of this text at the start
  bool packageRun;     // the writer is the driver package's run, which holds the driver guard
  const char* reason;  // after "cannot read '…': "; empty where the queue is made
};
class UnfinishedPpdTable : public ::testing::TestWithParam<UnfinishedCase> {};

// create while a writer is still at work on the PPD it names: a byte a millisecond, bursts of
// 201 bytes (a tenth of it) with pauses between them, or a long pause; the reading starts where
// the writer stands, just after a burst. The driver package's run holds the driver guard while
// it writes: create is refused the driver whatever the writer's pauses, and reads nothing. Of
// another writer, a file still changing is refused, and so is one whose writer paused longer
// than the reader looked at it where what it left open (an option, a group, a quoted value)
// shows it unfinished. A whole PPD, with or without a final line end, makes its queue, of its
// bytes.
TEST_P(UnfinishedPpdTable, NoQueueIsMadeFromPartOfThePpd) {
  const UnfinishedCase& c = GetParam();
  QueueBed q(true, "create");
  std::optional<tavro::testing::GuardHolder> run;
  if (c.packageRun) {
    run.emplace();
    ASSERT_TRUE(run->held());
  }
  const std::string source = q.bed.ppdFolder + "/en.lproj/Paced PS";
  std::string whole = QueuePpd("Tavro Press 7 PS US");
  if (c.writer == Writer::kDone && *c.cutAt == '\0') whole.pop_back();  // no final line end
  const size_t cut = *c.cutAt == '\0' ? whole.size() : whole.find(c.cutAt) + std::strlen(c.cutAt);
  ASSERT_LE(cut, whole.size());
  const int pause = c.pauseMs;
  PacedWriter writer(source, whole, [&c, cut, pause](std::chrono::milliseconds t) -> size_t {
    switch (c.writer) {
      case Writer::kDone:
        return cut;
      case Writer::kByteAMillisecond:
        return cut + static_cast<size_t>(t.count());
      case Writer::kBursts:
        return cut + 201 * static_cast<size_t>(t.count() / pause);
      case Writer::kPausedLong:
        return t < std::chrono::seconds(8) ? cut : std::string::npos;
    }
    return cut;
  });
  std::chrono::milliseconds looked{0};
  q.controller->ppdSettle = [&writer, &looked](std::chrono::milliseconds d) {
    looked += d;
    writer.Pause(d);
  };
  q.g.gPrinterURL = std::string("lpd://h/q");
  q.g.gPrinterPPDorig = std::string("en.lproj/Paced PS");
  q.g.ppdPathGiven = true;
  q.controller->usersPrinterName = std::string("Office");
  q.Run([&q] { q.controller->CreatePrinter(); });
  const std::string log = q.bed.log.str();
  for (const std::string& handed : q.addedPpds)
    EXPECT_EQ(handed, whole) << "a part was handed over";
  if (*c.reason == '\0') {
    EXPECT_EQ(q.addedPpds.size(), 1u) << log;
    EXPECT_FALSE(q.controller->commandFailed()) << log;
    // A whole file is looked at as long wherever its text ends: no wait for a line end that
    // never comes.
    EXPECT_EQ(looked, kSettle);
    return;
  }
  EXPECT_TRUE(q.added.empty()) << log;
  if (c.packageRun) {
    EXPECT_EQ(looked.count(), 0) << "the PPD was read beside the package's run";
    EXPECT_EQ(q.answer.str(), "installer: The create failed (" + std::string(c.reason) + ")\n");
    EXPECT_NE(log.find(std::string("createPrinter: ") + c.reason), std::string::npos) << log;
    return;
  }
  EXPECT_NE(log.find("createPrinter: cannot read '" + source + "': " + c.reason), std::string::npos)
      << log;
  EXPECT_EQ(q.answer.str(),
            "installer: The create failed (the PPD 'en.lproj/Paced PS' cannot be "
            "read: " +
                std::string(c.reason) + ")\n");
}

constexpr char kChanged[] = "it changed while it was read (still being written?)";

INSTANTIATE_TEST_SUITE_P(
    Writers, UnfinishedPpdTable,
    ::testing::Values(
        UnfinishedCase{"AByteAMillisecondInsideALine", Writer::kByteAMillisecond, 0,
                       "*LanguageEncoding: ISOLat", false, kChanged},
        UnfinishedCase{"AByteAMillisecondAtALineEnd", Writer::kByteAMillisecond, 0,
                       "*LanguageEncoding: ISOLatin1\r", false, kChanged},
        UnfinishedCase{"Bursts150msApartInsideALine", Writer::kBursts, 150,
                       "*LanguageEncoding: ISOLat", false, kChanged},
        UnfinishedCase{"Bursts150msApartAtALineEnd", Writer::kBursts, 150,
                       "*LanguageEncoding: ISOLatin1\r", false, kChanged},
        UnfinishedCase{"Bursts400msApartAtALineEndInAnOption", Writer::kBursts, 400,
                       "*OpenUI *Tray/Paper Tray: PickOne\r", false,
                       "it is unfinished: the option *Tray is left open (no *CloseUI) (still being "
                       "written?)"},
        UnfinishedCase{"Bursts1500msApartAtALineEndInAGroup", Writer::kBursts, 1500,
                       "*OpenGroup: InstallableOptions/Installable Options\r", false,
                       "it is unfinished: the group InstallableOptions is left open (no "
                       "*CloseGroup) (still being written?)"},
        UnfinishedCase{"PausedLongAtALineEndInAnOption", Writer::kPausedLong, 0,
                       "*DefaultFinisher: None\r", false,
                       "it is unfinished: the option *Finisher is left open (no *CloseUI) (still "
                       "being written?)"},
        UnfinishedCase{"PausedLongInAQuotedValue", Writer::kPausedLong, 0, "*PCFileName: \"ZU731",
                       false,
                       "it is unfinished: a quoted value is cut (*PCFileName) (still being "
                       "written?)"},
        UnfinishedCase{"PackageRunBursts400msApartInsideALine", Writer::kBursts, 400,
                       "*LanguageEncoding: ISOLat", true, kDriverGuardRefused},
        UnfinishedCase{"PackageRunBursts1500msApartInsideALine", Writer::kBursts, 1500,
                       "*LanguageEncoding: ISOLat", true, kDriverGuardRefused},
        UnfinishedCase{"PackageRunPausedLongInsideAnUnquotedLine", Writer::kPausedLong, 0,
                       "*DefaultColorSpace: CM", true, kDriverGuardRefused},
        UnfinishedCase{"PackageRunPausedLongAtALineEnd", Writer::kPausedLong, 0,
                       "*LanguageEncoding: ISOLatin1\r", true, kDriverGuardRefused},
        UnfinishedCase{"PackageRunAByteAMillisecond", Writer::kByteAMillisecond, 0,
                       "*LanguageEncoding: ISOLatin1\r", true, kDriverGuardRefused},
        UnfinishedCase{"WholeWithoutAFinalLineEnd", Writer::kDone, 0, "", false, ""},
        UnfinishedCase{"Whole", Writer::kDone, 0,
                       "*Font Courier: Standard \"(002.004S)\" Standard ROM\r", false, ""}),
    [](const ::testing::TestParamInfo<UnfinishedCase>& info) { return info.param.name; });

TEST(CreatePrinter, CommandLineWithoutAnyPpdIsAFatalReport) {
  QueueBed q(true, "create", {"en-AU"});  // no English PPD fits an Australian locale
  q.g.gPrinterPPDorig.reset();
  q.g.gPrinterURL = std::string("lpd://h/q");
  q.controller->usersPrinterName = std::string("Office");
  q.Run([&q] { q.controller->CreatePrinter(); });
  EXPECT_TRUE(q.controller->ended());
  EXPECT_TRUE(q.tools.runs.empty());
  EXPECT_TRUE(q.added.empty());
}

TEST(CreatePrinter, RefusedQueueIsFatal) {
  QueueBed q(false);
  q.refusal = "Bad device-uri scheme";
  q.g.gExistingPpdOpts = std::string("");
  q.controller->ipv4NS = std::string("10.1.2.3");
  q.controller->chosenQueueTitle = std::string("print");
  q.controller->usersPrinterName = std::string("Office");
  q.Run([&q] { q.controller->CreatePrinter(); });
  EXPECT_TRUE(q.g.gFatalAbort);
  EXPECT_EQ(q.view.flips.back(), WindowId::kInstallWindowFailed);
  EXPECT_NE(q.bed.log.str().find("the scheduler refused the queue (Bad device-uri scheme)"),
            std::string::npos);
  EXPECT_TRUE(q.started.empty());
  EXPECT_TRUE(std::filesystem::is_empty(q.tmp.path()));
}

// What create on the command line refuses, each a failure its caller sees (one line on
// standard output, status 1) with no queue added: the scheduler's refusal (its PPD folder
// full), and a queue lock that is not the installers' own or stays held by another one. The
// lock is a file of mode 0600 of its folder's owner in a folder no one else may write;
// anything else found there is refused, not used, and a wait for it ends.
enum class LockState {
  kSchedulerFull,
  kLink,
  kFifo,
  kReadableByOthers,
  kHardLinked,
  kFolderWritableByOthers,
  kHeldByAnotherInstaller
};
struct CreateRefusalCase {
  const char* name;
  LockState state;
  const char* reason;  // after "installer: The create failed ("
};
class CreateRefusalTable : public ::testing::TestWithParam<CreateRefusalCase> {};

TEST_P(CreateRefusalTable, FailsOnStandardOutputWithoutAQueue) {
  const CreateRefusalCase& c = GetParam();
  QueueBed q(true, "create");
  const std::string folder = q.bed.root + "/var/run";
  const std::string lock = folder + "/tavro-installer-queue.lock";
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), 0755);
  int holder = -1;
  struct Close {
    int& fd;
    ~Close() {
      if (fd >= 0) ::close(fd);
    }
  } closeHolder{holder};
  switch (c.state) {
    case LockState::kSchedulerFull:
      q.refusal = "Unable to copy PPD file - No space left on device";
      break;
    case LockState::kLink:
      ASSERT_TRUE(WriteFile(q.bed.path() + "/elsewhere", ""));
      std::filesystem::create_symlink(q.bed.path() + "/elsewhere", lock);
      break;
    case LockState::kFifo:
      ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
      break;
    case LockState::kReadableByOthers:
      ASSERT_TRUE(WriteFile(lock, ""));
      ::chmod(lock.c_str(), 0644);
      break;
    case LockState::kHardLinked:
      ASSERT_TRUE(WriteFile(q.bed.path() + "/elsewhere", ""));
      ::chmod((q.bed.path() + "/elsewhere").c_str(), 0600);
      ASSERT_EQ(::link((q.bed.path() + "/elsewhere").c_str(), lock.c_str()), 0);
      break;
    case LockState::kFolderWritableByOthers:
      ::chmod(folder.c_str(), 0777);
      break;
    case LockState::kHeldByAnotherInstaller:
      holder = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      ASSERT_GE(holder, 0);
      ASSERT_EQ(::flock(holder, LOCK_EX), 0);
      q.controller->queueLockWait = std::chrono::milliseconds(50);
      break;
  }
  q.g.gPrinterURL = std::string("lpd://h/q");
  q.g.gPrinterPPDorig = std::string("en.lproj/Tavro Press 7 PS US");
  q.controller->usersPrinterName = std::string("Office");
  q.Run([&q] { q.controller->CreatePrinter(); });
  const std::string log = q.bed.log.str();
  EXPECT_TRUE(q.controller->ended());
  EXPECT_TRUE(q.controller->commandFailed());
  EXPECT_TRUE(q.started.empty());
  std::string reason = c.reason;
  const size_t uid = reason.find("{uid}");
  if (uid != std::string::npos) reason.replace(uid, 5, std::to_string(::geteuid()));
  if (c.state != LockState::kSchedulerFull) {
    reason = "the queue lock '" + lock + "' cannot be taken: " + reason;
    EXPECT_TRUE(q.added.empty());
  }
  EXPECT_EQ(q.answer.str(), "installer: The create failed (" + reason + ")\n") << log;
  if (c.state == LockState::kHeldByAnotherInstaller) {
    EXPECT_NE(log.find("createPrinter: waiting for the queue lock '" + lock +
                       "': another installer is adding a queue (at most 50 ms)"),
              std::string::npos)
        << log;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, CreateRefusalTable,
    ::testing::Values(
        CreateRefusalCase{"SchedulersPpdFolderFull", LockState::kSchedulerFull,
                          "the scheduler refused the queue 'Office': Unable to copy PPD file - No "
                          "space left on device"},
        CreateRefusalCase{"LinkAtTheLock", LockState::kLink, "a link stands in its place"},
        CreateRefusalCase{
            "FifoAtTheLock", LockState::kFifo,
            "what stands there is no lock file of user {uid} with mode 0600 and no other name"},
        CreateRefusalCase{
            "LockReadableByOthers", LockState::kReadableByOthers,
            "what stands there is no lock file of user {uid} with mode 0600 and no other name"},
        CreateRefusalCase{
            "LockHardLinked", LockState::kHardLinked,
            "what stands there is no lock file of user {uid} with mode 0600 and no other name"},
        CreateRefusalCase{"FolderWritableByOthers", LockState::kFolderWritableByOthers,
                          "its folder may be written by other users"},
        CreateRefusalCase{"HeldByAnotherInstaller", LockState::kHeldByAnotherInstaller,
                          "another installer held it for 50 ms"}),
    [](const ::testing::TestParamInfo<CreateRefusalCase>& info) { return info.param.name; });

// create by an administrator who is not root (nobody, given root's rights by a set-user-id
// pkexec stand-in) on a system root of root's: the driver guard (for the PPD's read) and the
// queue lock are taken through those rights and the queue added while no one else holds the
// lock; while root holds it the creator waits, says so and then refuses; without the grant,
// or with no pkexec at all, there is no guard, no read and no queue, and the failing line
// says why.
enum class AdministratorRoad { kGranted, kHeldByRoot, kPromptRefused, kNoPkexec };
struct AdministratorCase {
  const char* name;
  AdministratorRoad road;
  const char* reason;  // after "cannot be taken: "; empty where the queue is added
};
class AdministratorCreateTable : public ::testing::TestWithParam<AdministratorCase> {};

TEST_P(AdministratorCreateTable, TakesTheQueueLockThroughItsRights) {
  const AdministratorCase& c = GetParam();
  TempDir grant;
  std::string why;
  const std::string pkexec = tavro::testing::InstallRootStandin(grant, TAVRO_ROOT_STANDIN, &why);
  if (pkexec.empty()) GTEST_SKIP() << why;
  const std::string keeper = grant.path() + "/grant/" + privilege::kRightsKeeperName;
  std::filesystem::copy_file(TAVRO_RIGHTS_KEEPER, keeper);
  ASSERT_EQ(::chmod(keeper.c_str(), 0755), 0);
  QueueBed q(true, "create");
  // The bed is root's, and nobody may read it as a user reads the system's files.
  for (const std::string& top : {q.bed.path(), q.tmp.path()}) {
    ::chmod(top.c_str(), 0755);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(top)) {
      ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
    }
  }
  const std::string lock = q.bed.root + "/var/run/tavro-installer-queue.lock";
  int rootsHold = -1;
  struct Close {
    int& fd;
    ~Close() {
      if (fd >= 0) ::close(fd);
    }
  } closeHold{rootsHold};
  if (c.road == AdministratorRoad::kHeldByRoot) {
    bool busy = false;
    rootsHold = queue_lock::OpenAndLock(q.bed.root, std::chrono::milliseconds(1), {}, &why, &busy);
    ASSERT_GE(rootsHold, 0) << why;
    q.controller->queueLockWait = std::chrono::milliseconds(300);
  }
  std::optional<ScopedEnv> refuse;
  if (c.road == AdministratorRoad::kPromptRefused) refuse.emplace("TAVRO_STANDIN_REFUSE", "1");
  q.g.gPrinterURL = std::string("lpd://h/q");
  q.g.gPrinterPPDorig = std::string("en.lproj/Tavro Press 7 PS US");
  q.controller->usersPrinterName = std::string("Office");
  const std::optional<std::string> said = tavro::testing::RunAsNobody([&]() -> std::string {
    if (rootsHold >= 0) ::close(rootsHold);  // the fork's copy of root's hold is not nobody's
    privilege::ScopedBackend backend(std::make_shared<privilege::SystemBackend>(
        c.road == AdministratorRoad::kNoPkexec ? "/nonexistent/pkexec" : pkexec, keeper));
    q.Run([&q] { q.controller->CreatePrinter(); });
    return std::to_string(q.added.size()) + " added\n" + q.answer.str() + "-- log\n" +
           q.bed.log.str();
  });
  ASSERT_TRUE(said.has_value()) << "nobody could not run the test's body";
  const bool noRights =
      c.road == AdministratorRoad::kPromptRefused || c.road == AdministratorRoad::kNoPkexec;
  const std::string what = noRights ? "the driver guard" : "the queue lock '" + lock + "'";
  const std::string expected = *c.reason == '\0'
                                   ? "1 added\n-- log\n"
                                   : "0 added\ninstaller: The create failed (" + what +
                                         " cannot be taken: " + c.reason + ")\n-- log\n";
  EXPECT_EQ(said->substr(0, said->find("-- log\n") + 7), expected) << *said;
  if (c.road == AdministratorRoad::kHeldByRoot) {
    EXPECT_NE(said->find("createPrinter: waiting for the queue lock '" + lock +
                         "': another installer is adding a queue (at most 300 ms)"),
              std::string::npos)
        << *said;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Administrator, AdministratorCreateTable,
    ::testing::Values(AdministratorCase{"LockFree", AdministratorRoad::kGranted, ""},
                      AdministratorCase{"HeldByRoot", AdministratorRoad::kHeldByRoot,
                                        "another installer held it for 300 ms"},
                      AdministratorCase{"PromptRefused", AdministratorRoad::kPromptRefused,
                                        "no administrator rights were given"},
                      AdministratorCase{
                          "NoPkexec", AdministratorRoad::kNoPkexec,
                          "no administrator rights (/nonexistent/pkexec is missing)"}),
    [](const ::testing::TestParamInfo<AdministratorCase>& info) { return info.param.name; });

// Two printer names meet in one queue name: a new queue replaces the queue made for its own
// description, and never one made for another without a fatal report that says so.
struct TakeOverCase {
  const char* held;  // the description the scheduler holds for Bob_s_printer, or null
  bool replaced;
};
class TakeOverTable : public ::testing::TestWithParam<TakeOverCase> {};

TEST_P(TakeOverTable, CreateReplacesOnlyItsOwnQueue) {
  QueueBed q(true, "create");
  if (GetParam().held != nullptr) {
    q.held["bob_s_printer"] = {std::string(GetParam().held), std::nullopt,
                               std::string("lpd://127.0.0.34/print")};
  }
  q.g.gPrinterURL = std::string("lpd://127.0.0.35/print");
  q.g.gPrinterPPDorig = std::string("en.lproj/Tavro Press 7 PS US");
  q.g.gExistingPpdOpts = std::string("");
  q.controller->usersPrinterName = std::string("Bob_s printer");
  q.Run([&q] { q.controller->CreatePrinter(); });
  EXPECT_EQ(q.added.size(), GetParam().replaced ? 1u : 0u) << q.bed.log.str();
  EXPECT_EQ(q.controller->ended(), !GetParam().replaced);
  const std::string refusal = std::string("createPrinter: the queue 'Bob_s_printer' is the ") +
                              "printer '" + (GetParam().held ? GetParam().held : "") +
                              "'; not replaced by the printer 'Bob_s printer'";
  EXPECT_EQ(q.bed.log.str().find(refusal) != std::string::npos, !GetParam().replaced)
      << q.bed.log.str();
  EXPECT_TRUE(std::filesystem::is_empty(q.tmp.path()));
}

INSTANTIATE_TEST_SUITE_P(Held, TakeOverTable,
                         ::testing::Values(TakeOverCase{nullptr, true},
                                           TakeOverCase{"Bob_s printer", true},
                                           TakeOverCase{"Bob's printer", false},
                                           TakeOverCase{"", false}));

TEST(CreatePrinter, EmptyQueueNameOrUriIsRefused) {
  QueueBed q(false);
  q.controller->usersPrinterName = std::string("Office");  // no server address: no URI
  q.Run([&q] { q.controller->CreatePrinter(); });
  EXPECT_TRUE(q.tools.runs.empty());
  EXPECT_TRUE(q.added.empty());
  EXPECT_NE(q.bed.log.str().find("no queue name or no device URI"), std::string::npos);
}

// On the command line a creation that makes no queue for want of a device URI failed.
TEST(CreatePrinter, CommandLineWithoutADeviceUriFails) {
  QueueBed q(true, "create");
  q.g.gPrinterPPDorig = std::string("en.lproj/Tavro Press 7 PS US");
  q.controller->usersPrinterName = std::string("Office");
  q.Run([&q] { q.controller->CreatePrinter(); });
  EXPECT_TRUE(q.added.empty());
  EXPECT_TRUE(q.controller->commandFailed());
  EXPECT_EQ(q.answer.str(),
            "installer: The create failed (no queue name or no device URI: no queue is created)\n");
}

TEST(CreatePrinter, DefaultPrinterCheckbox) {
  QueueBed q(false);
  q.controller->printerNameNoSp = std::string("Office_print");
  q.Run([&q] {
    q.controller->HitSetDefaultPrinter(0);
    q.controller->HitSetDefaultPrinter(1);
  });
  auto runs = q.tools.RunsOf("lpoptions");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], (std::vector<std::string>{"/usr/bin/lpoptions", "-d", "Office_print"}));
}

struct FormCase {
  const char* name;
  uint8_t soB;
  std::string queue;
  bool changed;
  std::string proposed;
};
class FormNameTable : public ::testing::TestWithParam<FormCase> {};
TEST_P(FormNameTable, ProposesThePrinterName) {
  QueueBed q(false);
  q.g.gAllServers.push_back(
      {"(x-zuv-ServerName=Office),(x-zuv-IPv4=1.2.3.4),(x-zuv-MAC=?)", GetParam().soB, {}, {}});
  q.controller->chosenPrinterIndex = 0;
  q.controller->chosenPrinterTitle = std::string("Office");
  q.controller->chosenQueueTitle = GetParam().queue;
  q.controller->usersPrinterName = std::string("Typed");
  q.controller->usersPrinterNameChanged = GetParam().changed;
  q.controller->FormPrinterName();
  EXPECT_EQ(q.controller->usersPrinterName, std::optional<std::string>(GetParam().proposed));
  EXPECT_EQ(q.controller->serverName, std::optional<std::string>("Office"));
}
INSTANTIATE_TEST_SUITE_P(
    Names, FormNameTable,
    ::testing::Values(FormCase{"Slp", kFoundBySlp, "print", false, "Office_print"},
                      FormCase{"SlpHold", kFoundBySlp, "hold", false, "Office_hold"},
                      FormCase{"Bonjour", kFoundByBonjour, "print", false, "Office"},
                      FormCase{"Typed", kFoundBySlp, "print", true, "Typed"}),
    [](const ::testing::TestParamInfo<FormCase>& i) { return i.param.name; });

}  // namespace
}  // namespace tavro::installer
