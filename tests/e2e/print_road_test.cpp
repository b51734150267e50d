// The print road as a user has it: the installer's command line installs the driver package
// and makes a queue for the server at 127.0.0.11 and a dnssd:// queue for the server that
// avahi announces (the presence tool in a network namespace of the test's own); tavrod
// publishes both queues' data files; a PostScript job passes through tavrocupsfilter to the
// queue's backend and a command job through TavroCFFilter into the queue's PPD. A private
// cupsd runs the filters under the names the driver's PPDs give them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "platform/plist.h"
#include "platform/process.h"
#include "serverdata/testing/chunked_reader.h"
#include "serverdata/testing/server_xml.h"
#include "testsupport/netns.h"
#include "testsupport/private_avahi.h"
#include "testsupport/private_cupsd.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"

namespace {

namespace fs = std::filesystem;
using tavro::testing::CommandResult;
using tavro::testing::ReadFile;
using tavro::testing::WriteFile;

const std::string kInstaller =
    std::string(TAVRO_INSTALLER_APP) + "/Contents/MacOS/Tavro Printer Driver Installer";
const char kExtension[] = "Library/Printers/Tavro/PDEs/ZU731406";
const char kPressPpd[] = "en.lproj/Tavro Press 7 PS US";
// What a user who can print may send as the server language.
const char kHostileLanguage[] = "de\" ControlScope=\"Evil";

// The Bonjour name of the server avahi resolves to `address`, from avahi-browse's parsable
// lines (";"-separated, blanks and other characters written as "\DDD").
std::string AnnouncedName(const std::string& browseOutput, const std::string& address) {
  std::istringstream lines(browseOutput);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string f; std::getline(parts, f, ';');) fields.push_back(f);
    if (fields.size() < 8 || fields[0] != "=" || fields[7] != address) continue;
    std::string name;
    for (size_t i = 0; i < fields[3].size(); ++i) {
      if (fields[3][i] == '\\' && i + 3 < fields[3].size() &&
          std::isdigit(static_cast<unsigned char>(fields[3][i + 1]))) {
        name += static_cast<char>(std::atoi(fields[3].substr(i + 1, 3).c_str()));
        i += 3;
      } else if (fields[3][i] == '\\' && i + 1 < fields[3].size()) {
        name += fields[3][++i];
      } else {
        name += fields[3][i];
      }
    }
    return name;
  }
  return std::string();
}

// The device URI of a Bonjour service as the installer forms it for the "print" queue.
std::string DnssdUri(const std::string& name) {
  std::string escaped;
  for (const char c : name) {
    switch (c) {
      case ' ':
        escaped += "%20";
        break;
      case '(':
        escaped += "%28";
        break;
      case ':':
        escaped += "%3A";
        break;
      case ')':
        escaped += "%29";
        break;
      default:
        escaped += c;
    }
  }
  return "dnssd://" + escaped + "._printer._tcp.local.";
}

std::map<std::string, std::wstring> Entries(const std::string& fileText) {
  std::map<std::string, std::wstring> entries;
  for (const std::string& name : tavro::chunked::DataFileEntryNames(fileText)) {
    std::wstring text;
    if (tavro::chunked::ReadDataFileEntry(fileText, name, text)) entries[name] = text;
  }
  return entries;
}

// "*Keyword: value" lines of a PPD as the scheduler rewrote them (values unquoted).
std::map<std::string, std::string> PpdKeywords(const std::string& ppd) {
  std::map<std::string, std::string> keywords;
  std::istringstream in(ppd);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(": ");
    if (line.size() < 2 || line[0] != '*' || colon == std::string::npos || line.find(' ') < colon)
      continue;
    std::string value = line.substr(colon + 2);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    keywords[line.substr(1, colon - 1)] = value;
  }
  return keywords;
}

class PrintRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::string& why :
         {tavro::testing::NetNamespace::Unavailable(), tavro::testing::PrivateAvahi::Unavailable()})
      if (!why.empty()) GTEST_SKIP() << why;
    // The filters run as lp: they reach the system root and make the shared cache folder.
    ::chmod(temp_.path().c_str(), 0755);
    root_ = temp_.mkdir("root");
    ::chmod(root_.c_str(), 0755);
    fs::create_directories(root_ + "/Library/Caches");
    ::chmod((root_ + "/Library").c_str(), 0755);
    ::chmod((root_ + "/Library/Caches").c_str(), 01777);
    tmp_ = temp_.mkdir("tmp");
    received_ = temp_.mkdir("received");
    ::chmod(received_.c_str(), 0777);
    fs::create_directories(root_ + "/usr/sbin");
    fs::create_symlink(std::string(TAVRO_TOOLS_DIR) + "/installer", root_ + "/usr/sbin/installer");
    fs::create_directories(root_ + "/System/Library/CoreServices");
    tavro::plist::Value version = tavro::plist::Value::MakeDict();
    version.dict.emplace_back("ProductName", tavro::plist::Value::MakeString("Mac OS X"));
    version.dict.emplace_back("ProductVersion", tavro::plist::Value::MakeString("10.15.7"));
    version.dict.emplace_back("ProductBuildVersion", tavro::plist::Value::MakeString("19H15"));
    ASSERT_TRUE(tavro::plist::WriteFileAtomic(
        root_ + "/System/Library/CoreServices/SystemVersion.plist", version));

    // The queue's backend for lpd:// keeps what it receives (and the URI it was run for).
    const std::string backend = temp_.file("lpd-backend");
    ASSERT_TRUE(tavro::testing::WriteKeepingBackend(backend, received_));

    tavro::testing::PrivateCupsdOptions options;
    // The names the driver's *cupsFilter2 lines give, for the programs where the build put them.
    options.filters["tavrocupsfilter"] = TAVRO_PSFILTER_PATH;
    options.filters["TavroCFFilter"] = TAVRO_CFFILTER_PATH;
    options.backends["lpd"] = backend;
    options.env["TAVRO_SYSTEM_ROOT"] = root_;
    options.env["TAVRO_PRINTSERVER_FIXTURES"] = TAVRO_SAMPLE_PRINTSERVERS;
    cupsd_ = std::make_unique<tavro::testing::PrivateCupsd>(options);
    if (!cupsd_->Start()) GTEST_SKIP() << "no private cupsd: " << cupsd_->error();

    ASSERT_TRUE(ns_.Start()) << ns_.error();
    ASSERT_TRUE(avahi_.StartInNamespace(ns_.path())) << avahi_.error();
    tavro::process::Options presence;
    presence.environment = {std::string("TAVRO_PRINTSERVER_FIXTURES=") + TAVRO_SAMPLE_PRINTSERVERS,
                            "DBUS_SYSTEM_BUS_ADDRESS=" + avahi_.busAddress()};
    ASSERT_TRUE(presence_.Start(
        ns_.Command({TAVRO_PRESENCE_TOOL, "--fixtures", TAVRO_SAMPLE_PRINTSERVERS, "--interface",
                     "127.0.0.1", "--log", temp_.file("presence.log")}),
        presence));
    std::string seen;
    ASSERT_TRUE(tavro::testing::WaitForLine(presence_.outputFd(), "ready", &seen)) << seen;

    installerEnv_ = {{"CUPS_SERVER", cupsd_->server()},
                     {"CUPS_ENCRYPTION", "Never"},
                     {"TAVRO_SYSTEM_ROOT", root_},
                     {"TAVRO_UNINSTALLER_LOG", temp_.file("uninstaller.log")},
                     {"TMPDIR", tmp_},
                     {"LANG", "en_US.UTF-8"}};
  }

  void TearDown() override {
    if (presence_.pid() > 0) {
      presence_.Stop(SIGTERM);
      presence_.Wait();
    }
  }

  CommandResult Installer(const std::vector<std::string>& items) {
    std::vector<std::string> argv{kInstaller};
    argv.insert(argv.end(), items.begin(), items.end());
    return tavro::testing::RunProgram(argv, installerEnv_);
  }

  // A job of the print dialog extension: the command word as the title, the data line after
  // the job file's first line. Waits for it; the queue's PPD keywords afterwards.
  std::map<std::string, std::string> CommandJob(const std::string& queue, const std::string& word,
                                                const std::string& line) {
    const std::string job = temp_.file("command-" + std::to_string(++jobs_));
    EXPECT_TRUE(WriteFile(job, "#CUPS-COMMAND\n" + line + "\n"));
    CommandResult submitted;
    const int id = cupsd_->SubmitJob(queue, job, word, {}, &submitted);
    EXPECT_GT(id, 0) << submitted.output;
    EXPECT_EQ(cupsd_->WaitForJob(id), 9) << cupsd_->errorLog();
    return PpdKeywords(cupsd_->ReadQueuePpd(queue));
  }

  std::string Pde() const { return root_ + "/" + kExtension; }
  void Note(const std::string& line) { transcript_ += line + "\n"; }

  tavro::testing::TempDir temp_{"tavro-print-road"};
  std::string root_, tmp_, received_;
  std::unique_ptr<tavro::testing::PrivateCupsd> cupsd_;
  tavro::testing::NetNamespace ns_;
  tavro::testing::PrivateAvahi avahi_;
  tavro::process::Child presence_;
  std::map<std::string, std::string> installerEnv_;
  tavro::testing::ScopedEnv display_{"DISPLAY", nullptr};
  tavro::testing::ScopedEnv language_{"LANGUAGE", nullptr};
  tavro::testing::ScopedEnv lcAll_{"LC_ALL", nullptr};
  tavro::testing::ScopedEnv lcMessages_{"LC_MESSAGES", nullptr};
  std::string transcript_;
  int jobs_ = 0;
};

TEST_F(PrintRoad, InstalledQueuesPublishTheirDataAndPrintThroughBothFilters) {
  // The server avahi announces, as a browse in the namespace sees it.
  std::string name;
  tavro::testing::WaitUntil(
      [&] {
        tavro::process::Options browse;
        browse.environment = {"DBUS_SYSTEM_BUS_ADDRESS=" + avahi_.busAddress()};
        name = AnnouncedName(
            tavro::process::Run(ns_.Command({"avahi-browse", "-rpt", "_printer._tcp"}), browse)
                .output,
            "127.0.0.11");
        return !name.empty();
      },
      tavro::testing::kSignBound);
  ASSERT_FALSE(name.empty()) << "avahi announces no server for 127.0.0.11";
  Note("announced: " + name);

  // The installer's command line: the package and a queue, then the Bonjour queue.
  CommandResult install =
      Installer({"install", "serverurl=lpd://127.0.0.11/print", "printername=Press print"});
  ASSERT_EQ(install.exitStatus, 0) << install.output;
  const std::string bonjourUri = DnssdUri(name);
  CommandResult create =
      Installer({"create", "serverurl=" + bonjourUri, "printername=Press Bonjour",
                 std::string("ppdpath=") + kPressPpd});
  ASSERT_EQ(create.exitStatus, 0) << create.output;
  const std::string devices = cupsd_->RunClient({"lpstat", "-v"}).output;
  EXPECT_NE(devices.find("device for Press_print: lpd://127.0.0.11/print"), std::string::npos)
      << devices << install.output;
  EXPECT_NE(devices.find("device for Press_Bonjour: " + bonjourUri), std::string::npos)
      << devices << create.output;
  Note(devices.substr(0, devices.size() - (devices.empty() ? 0 : 1)));
  for (const char* queue : {"Press_print", "Press_Bonjour"}) {
    const std::string ppd = cupsd_->ReadQueuePpd(queue);
    EXPECT_NE(ppd.find("*cupsFilter2: \"application/vnd.cups-postscript application/postscript 0 "
                       "tavrocupsfilter\""),
              std::string::npos)
        << queue;
    EXPECT_NE(ppd.find("*cupsFilter2: \"application/vnd.cups-command application/vnd.cups-command "
                       "0 TavroCFFilter\""),
              std::string::npos)
        << queue;
  }
  // The package's extension folder holds stand-ins for the driver's programs; the build's
  // programs take their places.
  ASSERT_TRUE(fs::exists(Pde() + "/ZU731406 (KP).plugin")) << install.output;
  fs::copy(TAVRO_PDE_DIR, Pde(),
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  fs::permissions(Pde(), fs::perms(0755));

  // A user who can print sends a hostile language; the filter keeps the text as sent.
  CommandJob("Press_print", "Command_LocaleCode", kHostileLanguage);
  EXPECT_EQ(ReadFile(root_ + "/Library/Caches/ZUV/localeCode.txt"), kHostileLanguage);

  // tavrod's refresh: both queues' data files, the Bonjour one through avahi.
  tavro::plist::Value delay = tavro::plist::Value::MakeDict();
  delay.dict.emplace_back("delay", tavro::plist::Value::MakeInteger(1));
  ASSERT_TRUE(tavro::plist::WriteFileAtomic(root_ + "/Library/Caches/tavdodDelay.plist", delay));
  tavro::process::Options tavrodOptions;
  tavrodOptions.mergeError = true;
  // "localhost": the scheduler hands a local PPD over as a link only to a local client.
  tavrodOptions.environment = {
      "CUPS_SERVER=localhost:" + std::to_string(cupsd_->port()),
      "CUPS_SERVERROOT=" + cupsd_->serverRoot(), "TAVRO_SYSTEM_ROOT=" + root_,
      std::string("TAVRO_PRINTSERVER_FIXTURES=") + TAVRO_SAMPLE_PRINTSERVERS,
      "DBUS_SYSTEM_BUS_ADDRESS=" + avahi_.busAddress()};
  tavro::process::Result tavrod = tavro::process::Run({Pde() + "/tavrod"}, tavrodOptions);
  ASSERT_TRUE(tavrod.succeeded()) << tavrod.output;
  for (const char* queue : {"Press_print", "Press_Bonjour"}) {
    SCOPED_TRACE(queue);
    const std::string published = ReadFile(Pde() + "/" + queue + ".bididata");
    ASSERT_FALSE(published.empty()) << tavrod.output;
    EXPECT_EQ(published, ReadFile(Pde() + "/" + queue + ".dupdata"));
    std::map<std::string, std::wstring> e = Entries(published);
    std::map<std::string, std::string> configuration;
    std::string error;
    ASSERT_TRUE(
        tavro::serverdata::testing::ParseServerDataDocument(e["BidiData"], &configuration, &error))
        << error;
    EXPECT_EQ(configuration["server"], "127.0.0.11");
    EXPECT_EQ(configuration["ControlScope"], "Driver");
    EXPECT_NE(configuration["locale"], kHostileLanguage);
    EXPECT_EQ(configuration.size(), 6u);
    EXPECT_NE(e["ServerInfo"].find(L"Tavro Press 7:0\n"), std::wstring::npos);
    Note(std::string("published ") + queue + ".bididata: " + std::to_string(published.size()) +
         " bytes, " + std::to_string(e.size()) + " entries, server=\"" + configuration["server"] +
         "\" locale=\"" + configuration["locale"] + "\"");
  }

  // A PostScript job: through tavrocupsfilter, with the maker's job comments, to the backend.
  const std::string document = temp_.file("report.ps");
  ASSERT_TRUE(WriteFile(document,
                        "%!PS-Adobe-3.0\n%%Title: report\n%%Pages: 1\n%%EndComments\n"
                        "%%Page: 1 1\n/Courier findfont 12 scalefont setfont\n"
                        "72 720 moveto (Quarterly report) show\nshowpage\n%%EOF\n"));
  CommandResult submitted;
  const int job = cupsd_->SubmitJob("Press_print", document, "report",
                                    {"-o", "com.apple.print.JobInfo.PMJobName=Quarterly", "-o",
                                     "com.apple.print.JobInfo.PMApplicationName=Writer"},
                                    &submitted);
  ASSERT_GT(job, 0) << submitted.output;
  EXPECT_EQ(cupsd_->WaitForJob(job), 9) << cupsd_->errorLog();
  const std::string prefix = received_ + "/job-" + std::to_string(job);
  EXPECT_EQ(ReadFile(prefix + ".uri"), "lpd://127.0.0.11/print\n");
  const std::string received = ReadFile(prefix + ".ps");
  for (const char* comment : {"%%ZUTitle: (Quarterly)\n", "%%ZUFor: (",
                              "%%ZUApplication: (Writer)\n", "%%ZUSourceOS: (Macintosh OSX 10."}) {
    EXPECT_NE(received.find(comment), std::string::npos) << comment << "\n" << received;
    const size_t at = received.find(comment);
    if (at != std::string::npos)
      Note("received: " + received.substr(at, received.find('\n', at) - at));
  }
  tavro::process::Result gs = tavro::process::Run(
      {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=bbox", prefix + ".ps"}, [] {
        tavro::process::Options o;
        o.mergeError = true;
        return o;
      }());
  // Ghostscript reads the received job back; the set-up script installs it.
  const char* const path = std::getenv("PATH");
  ASSERT_TRUE(gs.started) << "ghostscript (gs) could not be started to read the received job "
                             "back: is it installed (scripts/setup.sh installs it) and on the "
                             "PATH (" << (path != nullptr ? path : "unset") << ")?";
  EXPECT_TRUE(gs.succeeded()) << "ghostscript (gs) ended with status " << gs.exitCode()
                              << " on the received job:\n" << gs.output;
  EXPECT_NE(gs.output.find("%%BoundingBox:"), std::string::npos) << gs.output;
  Note("ghostscript: " + gs.output.substr(0, gs.output.find('\n')));

  // A command job: through TavroCFFilter, its keywords land in the queue's PPD.
  std::map<std::string, std::string> keywords =
      CommandJob("Press_print", "Command_AllBidi",
                 std::string("q1::DELIMIT::127.0.0.11::DELIMIT::/Library/Printers/PPDs/Contents/"
                             "Resources/") +
                     kPressPpd + ":DK:Tray");
  std::string payload;
  ASSERT_TRUE(tavro::chunked::ReassembleEntry(keywords, "ZUInvalidPrinterAddress", payload));
  EXPECT_EQ(payload, "no");
  ASSERT_TRUE(tavro::chunked::ReassembleEntry(keywords, "ZUBidiData", payload));
  const std::wstring bidiData = tavro::chunked::WideFromPayload(payload);
  std::map<std::string, std::string> configuration;
  std::string error;
  ASSERT_TRUE(tavro::serverdata::testing::ParseServerDataDocument(bidiData, &configuration, &error))
      << error;
  EXPECT_EQ(configuration["locale"], "en") << "the hostile language is not used";
  EXPECT_EQ(configuration["ControlScope"], "Driver");
  EXPECT_TRUE(keywords.count("ZUServerInfo0000"));
  EXPECT_TRUE(keywords.count("ZUPpdDefaults0000"));
  size_t pieces = 0;
  for (const auto& [keyword, value] : keywords)
    if (keyword.rfind("ZU", 0) == 0) ++pieces;
  Note("command job: " + std::to_string(pieces) +
       " ZU keywords in the queue's PPD, BidiData with locale=\"" + configuration["locale"] +
       "\" ControlScope=\"" + configuration["ControlScope"] + "\"");

  // The demo shows the road's lines: it names a file for them.
  if (const char* transcript = std::getenv("TAVRO_ROAD_TRANSCRIPT"))
    WriteFile(transcript, transcript_);
}

}  // namespace
