// The installer thread's driver-patch path on a temporary system root, with the privilege
// double granting and the hdiutil and installer stand-ins; the reader of installers' output;
// the hdiutil stand-in itself.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/event.h>
#include <wx/thread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "analytics/datareporter.h"
#include "eventids/eventids.h"
#include "foundation/authorization.h"
#include "foundation/driverbackup.h"
#include "pipeline/installeroutput.h"
#include "pipeline/packageinstaller.h"
#include "pipeline/workerthreads.h"
#include "platform/driver_guard.h"
#include "platform/md5.h"
#include "platform/paths.h"
#include "platform/privilege.h"
#include "platform/process.h"
#include "platform/update_tool_lock.h"
#include "testsupport/as_nobody.h"
#include "testsupport/file_util.h"
#include "testsupport/guard_holder.h"
#include "testsupport/processes.h"
#include "testsupport/scoped_env.h"
#include "testsupport/small_disk.h"
#include "testsupport/stderr_capture.h"
#include "testsupport/temp_dir.h"
#include "testsupport/tree_snapshot.h"
#include "testsupport/wait.h"
#include "testsupport/wx_base_environment.h"
#include "testsupport/wx_catalogue.h"

namespace fs = std::filesystem;
namespace priv = tavro::privilege;
using tavro::testing::ReadFile;
using tavro::testing::ScopedEnv;
using tavro::testing::StderrCapture;
using tavro::testing::TempDir;
using tavro::testing::TreeSnapshot;
using tavro::testing::WriteFile;

static auto* const kWxEnvironment =
    ::testing::AddGlobalTestEnvironment(new tavro::testing::WxBaseEnvironment);

namespace {

using tavro::testing::FillLine;
using tavro::testing::SmallDisk;

const std::string kTools = TAVRO_TOOLS_DIR;

// What the main window would receive, copied out of each event as it is queued.
struct Seen {
  int id = 0;
  bool async = false;  // a call handed to the main thread (the permission message)
  long extraLong = 0;
  int intValue = 0;
  std::string text;
  ZuvRequestMap payload;
  std::chrono::system_clock::time_point at;  // when it was queued
};

class Recorder : public wxEvtHandler {
 public:
  void QueueEvent(wxEvent* event) override {
    Seen seen;
    seen.at = std::chrono::system_clock::now();
    seen.id = event->GetId();
    seen.async = event->GetEventType() == wxEVT_ASYNC_METHOD_CALL;
    if (auto* thread = dynamic_cast<wxThreadEvent*>(event)) {
      seen.extraLong = thread->GetExtraLong();
      seen.intValue = thread->GetInt();
      seen.text = std::string(thread->GetString().utf8_str());
      if (seen.id == ID_INSTALL_COMPONENT_STARTED || seen.id == ID_INSTALL_COMPONENT_COMPLETED)
        seen.payload = thread->GetPayload<ZuvRequestMap>();
    }
    delete event;
    if (onEvent) onEvent(seen);
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(seen);
  }
  // Called with each event as it is queued, on the thread that queues it; set before the
  // installer runs.
  std::function<void(const Seen&)> onEvent;

  std::vector<Seen> Events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }
  std::vector<Seen> Of(int id) const {
    std::vector<Seen> out;
    for (const Seen& s : Events())
      if (!s.async && s.id == id) out.push_back(s);
    return out;
  }
  std::vector<long> Percents() const {
    std::vector<long> out;
    for (const Seen& s : Of(ID_INSTALL_THREAD_UPDATE)) out.push_back(s.extraLong);
    return out;
  }
  int AsyncCalls() const {
    int n = 0;
    for (const Seen& s : Events()) n += s.async ? 1 : 0;
    return n;
  }
  // Polls until the thread-completed event arrived; false after the time-out.
  bool WaitForCompletion(std::chrono::seconds timeout = std::chrono::seconds(120)) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (!Of(ID_INSTALL_THREAD_COMPLETED).empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Seen> events_;
};

// Gives tests the installer's state, as the request-driven operations' tests do.
class InspectableInstaller : public PackageInstaller {
 public:
  using PackageInstaller::overallSuccess;
  using PackageInstaller::PackageInstaller;
};

void MakeExecutable(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  WriteFile(path, text);
  ::chmod(path.c_str(), 0755);
}

tavro::process::Result Tar(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"tar"};
  argv.insert(argv.end(), args.begin(), args.end());
  return tavro::process::Run(argv);
}

// ---------------------------------------------------------------------------------------
// The installer's output, read in pieces

struct ScanResult {
  std::vector<long> percents;
  std::vector<std::string> messages;
  bool failed = false;
};

ScanResult Scan(const std::string& output, size_t pieceSize) {
  ScanResult result;
  tavro::pipeline::InstallerOutputScanner scanner([&](long percent, const wxString& id) {
    result.percents.push_back(percent);
    result.messages.push_back(std::string(id.utf8_str()));
  });
  for (size_t at = 0; at < output.size(); at += pieceSize)
    scanner.Feed(output.data() + at, std::min(pieceSize, output.size() - at));
  scanner.Finish();
  result.failed = scanner.failed();
  return result;
}

const char kVerboseSuccess[] =
    "installer: Package name is Tavro Printer Driver patch\n"
    "installer: Installing at base path /\n"
    "installer:PHASE:Preparing for installation\xE2\x80\xA6\n"
    "installer:%5.0\n"
    "installer:PHASE:Writing files\xE2\x80\xA6\n"
    "installer:%40.0\n"
    "installer:PHASE:Running package scripts\xE2\x80\xA6\n"
    "installer:%97.0\n"
    "installer: The install was successful.\n";

const char kVerboseFailure[] =
    "installer:PHASE:Preparing for installation\xE2\x80\xA6\n"
    "installer: The install failed (The Installer encountered an error that caused the "
    "installation to fail. Contact the software manufacturer for assistance.)\n";

TEST(InstallerOutputScanner, MapsLinesToPhasesAndFailure) {
  struct Case {
    const char* name;
    std::string output;
    std::vector<long> percents;
    bool failed;
  };
  const std::string longLine = std::string(300, 'x') + " Writing files " + std::string(300, 'y');
  const std::vector<Case> cases = {
      {"a successful run", kVerboseSuccess, {30, 40, 50}, false},
      {"a failed install", kVerboseFailure, {30}, true},
      {"a failed upgrade", "installer: The upgrade failed (disk full)\n", {}, true},
      {"two writing lines", "Writing files\nWriting files\n", {40, 40}, false},
      {"one line with every phase, any order",
       "Running package scripts Writing files Preparing for installation\n",
       {30, 40, 50},
       false},
      {"one phase twice on a line counts once", "Writing files Writing files\n", {40}, false},
      {"percent lines only", "installer:%40.0\ninstaller:%80.0\n", {}, false},
      {"a last line without a line end", "installer: The install failed", {}, true},
      {"nothing", "", {}, false},
      {"a long line", longLine + "\n", {40}, false},
      {"the failure text with another case is not it",
       "INSTALLER: THE INSTALL FAILED\n",
       {},
       false},
      {"bytes that are no UTF-8 around a phase",
       std::string("\xff\xfe Writing files \xc3\n", 20),
       {40},
       false},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t{1}, size_t{7}, size_t{127}, size_t{4096}}) {
      ScanResult r = Scan(c.output, piece);
      EXPECT_EQ(r.percents, c.percents) << c.name << ", pieces of " << piece;
      EXPECT_EQ(r.failed, c.failed) << c.name << ", pieces of " << piece;
    }
  }
}

// However the pieces cut the output, each whole line is judged once.
TEST(InstallerOutputScanner, FailureTextSplitAtEveryByteOffset) {
  const std::string output = std::string("installer:%97.0\n") + kVerboseFailure + "trailing\n";
  for (size_t cut = 0; cut <= output.size(); ++cut) {
    ScanResult r;
    tavro::pipeline::InstallerOutputScanner scanner(
        [&](long percent, const wxString&) { r.percents.push_back(percent); });
    scanner.Feed(output.data(), cut);
    scanner.Feed(output.data() + cut, output.size() - cut);
    scanner.Finish();
    EXPECT_TRUE(scanner.failed()) << "cut at " << cut;
    EXPECT_EQ(r.percents, std::vector<long>{30}) << "cut at " << cut;
  }
  // And three pieces: every pair of cuts through the failure line itself.
  const std::string line = "installer: The upgrade failed (x)\n";
  for (size_t a = 0; a <= line.size(); ++a) {
    for (size_t b = a; b <= line.size(); ++b) {
      tavro::pipeline::InstallerOutputScanner scanner(nullptr);
      scanner.Feed(line.data(), a);
      scanner.Feed(line.data() + a, b - a);
      scanner.Feed(line.data() + b, line.size() - b);
      scanner.Finish();
      EXPECT_TRUE(scanner.failed()) << a << "/" << b;
    }
  }
}

// Output that never ends a line is judged in slices: memory stays bounded and a text on
// the border of two slices is still found, once.
TEST(InstallerOutputScanner, EndlessLineStaysBounded) {
  using Scanner = tavro::pipeline::InstallerOutputScanner;
  const std::string filler(Scanner::kMaxPendingLine - 10, 'z');
  const std::string output = filler + "installer: The install failed, Writing files" +
                             std::string(3 * Scanner::kMaxPendingLine, 'q') + "Writing files";
  ScanResult r = Scan(output, 127);
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.percents, std::vector<long>{40});
  EXPECT_EQ(r.messages, std::vector<std::string>{"PHASE_WriteFiles"});
}

TEST(ExecutableProgressPiece, ParsesPercentAndMessage) {
  struct Case {
    std::string piece;
    bool parsed;
    long percent;
    const char* message;
  };
  using namespace std::string_literals;
  const std::vector<Case> cases = {
      {"40:Installing files", true, 40, "Installing files"},
      {"40:Copying\r\n\0\0\0"s, true, 40, "Copying"},
      {"60:Done \0 trailing bytes"s, true, 60, "Done"},
      {"\0" "50:after a NUL"s, false, 0, ""},
      {"40 \t:Copying  \r\n", true, 40, "Copying"},
      {"7:", true, 7, ""},
      {"100:a:b", true, 100, "a:b"},
      {"40", false, 0, ""},
      {":text", false, 0, ""},
      {"abc:text", false, 0, ""},
      {"-5:text", false, 0, ""},
      {"+5:text", false, 0, ""},
      {" 5:text", false, 0, ""},
      {"4 0:text", false, 0, ""},
      {"1234567890:too long a number", false, 0, ""},
      {"999999999:nine digits", true, 999999999, "nine digits"},
      {"", false, 0, ""},
  };
  for (const Case& c : cases) {
    long percent = -7;
    wxString message = wxS("unchanged");
    EXPECT_EQ(tavro::pipeline::ParseExecutableProgressPiece(c.piece, &percent, &message), c.parsed)
        << c.piece;
    if (c.parsed) {
      EXPECT_EQ(percent, c.percent) << c.piece;
      EXPECT_EQ(message, wxString::FromUTF8(c.message)) << c.piece;
    } else {
      EXPECT_EQ(percent, -7) << c.piece;
    }
  }
}

// ---------------------------------------------------------------------------------------
// InstallPKG: the system installer's start, status and output

TEST(InstallPKG, JudgesLaunchStatusAndOutput) {
  TempDir temp;
  ScopedEnv root("TAVRO_SYSTEM_ROOT", temp.path().c_str());
  const std::string tool = tavro::paths::MapPath("/usr/sbin/installer");
  struct Case {
    const char* name;
    bool started;
    int exitCode;
    std::string output;
    bool expected;
    std::vector<long> percents;
    // Past its limit: Stopped by it, or Left running out of reach (no status then); or its
    // end never told while a process of its run lives on (Unknown).
    enum { Ended, Stopped, Left, Unknown } end = Ended;
    // The log line that tells this end from the others; empty: none looked for.
    std::string logged;
  };
  const std::string said = "PackageInstaller::InstallPKG -> The installer ";
  const std::vector<Case> cases = {
      {"success", true, 0, kVerboseSuccess, true, {30, 40, 50, 80}},
      {"failure text", true, 0, kVerboseFailure, false, {30, 80}},
      {"non-zero status without a failure text",
       true,
       1,
       "installer:%40.0\n",
       false,
       {80},
       Case::Ended,
       said + "ended with 1."},
      {"no start", false, -1, "", false, {80}, Case::Ended, said + "could not be started."},
      {"silent success", true, 0, "", true, {80}},
      {"stopped at its limit",
       true,
       0,
       kVerboseSuccess,
       false,
       {30, 40, 50, 80},
       Case::Stopped,
       said + "did not end within its limit and was stopped."},
      {"its run over without word of its end",
       true,
       0,
       kVerboseSuccess,
       false,
       {30, 40, 50, 80},
       Case::Left,
       "PackageInstaller::InstallPKG -> The installer's run is over, but nothing told how it "
       "ended."},
      {"its end unknown",
       true,
       0,
       kVerboseSuccess,
       false,
       {30, 40, 50, 80},
       Case::Unknown,
       "PackageInstaller::InstallPKG -> The installer's end is unknown: a process of its run is "
       "still running."},
  };
  for (const Case& c : cases) {
    auto fake = std::make_shared<priv::FakeBackend>();
    fake->SetHandler(tool, [&c](const std::vector<std::string>&) {
      priv::RunResult r;
      r.started = c.started;
      r.rawStatus = c.started ? (c.exitCode << 8) : -1;
      if (c.end == Case::Stopped) r.rawStatus = SIGKILL;  // as waitpid reports that end
      if (c.end == Case::Left || c.end == Case::Unknown) r.rawStatus = -1;
      r.endUnknown = c.end == Case::Unknown;
      r.timedOut = c.end == Case::Stopped;
      r.output = c.output;
      return r;
    });
    priv::ScopedBackend backend(fake);
    Recorder recorder;
    std::string log;
    {
      std::vector<Product> products;
      PackageInstaller::RequestQueue queue;
      PackageInstaller installer(&recorder, &products, &queue, {});
      ASSERT_TRUE(installer.RegisterUser());
      wxString package = wxS("/Volumes/Tavro Printer Driver patch/Tavro_Printer_Driver_patch.pkg");
      // The log's lines are echoed on standard output.
      StderrCapture output(1);
      EXPECT_EQ(installer.InstallPKG(package), c.expected) << c.name;
      log = output.Finish();
    }
    EXPECT_EQ(recorder.Percents(), c.percents) << c.name;
    if (!c.logged.empty()) {
      std::vector<std::string> lines;
      std::istringstream text(log);
      for (std::string line; std::getline(text, line);) lines.push_back(line);
      EXPECT_TRUE(std::find(lines.begin(), lines.end(), c.logged) != lines.end())
          << c.name << ": no line \"" << c.logged << "\" in the log:" << log;
    }
    for (const Seen& s : recorder.Of(ID_INSTALL_THREAD_UPDATE)) EXPECT_EQ(s.intValue, -1);
    const auto runs = fake->Runs();
    ASSERT_EQ(runs.size(), 1u) << c.name;
    EXPECT_EQ(runs[0], (std::vector<std::string>{
                           tool, "-pkg",
                           "/Volumes/Tavro Printer Driver patch/Tavro_Printer_Driver_patch.pkg",
                           "-target", "/", "-verboseR"}))
        << c.name;
  }
}

// ---------------------------------------------------------------------------------------
// The hdiutil stand-in

// The mount points hdiutil has recorded beneath `root` as attached, one a line, sorted: its
// records, whoever's they are (a temporary one being written is not one yet).
std::string AttachedMounts(const std::string& root) {
  std::vector<std::string> lines;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(root + "/private/var/run/hdiutil.mounts", ec))
    if (e.path().filename().string()[0] != '.') lines.push_back(ReadFile(e.path()));
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line;
  return text;
}

class HdiutilTool : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.mkdir("root");
    volumes_ = temp_.mkdir("root/Volumes");
    fs::create_directories(temp_.file("stage/content/sub"));
    WriteFile(temp_.file("stage/content/sub/file.txt"), "payload");
  }

  tavro::process::Result Hdiutil(const std::vector<std::string>& args,
                                 const std::string& root = "") const {
    std::vector<std::string> argv{kTools + "/hdiutil"};
    argv.insert(argv.end(), args.begin(), args.end());
    tavro::process::Options options;
    options.captureError = true;
    options.environment = {"TAVRO_SYSTEM_ROOT=" + (root.empty() ? root_ : root)};
    return tavro::process::Run(argv, options);
  }

  std::string Image(const std::string& name = "image.dmg") const {
    std::string image = temp_.file(name);
    EXPECT_TRUE(Tar({"-cf", image, "-C", temp_.file("stage"), "content"}).succeeded());
    return image;
  }

  std::string Attached() const { return AttachedMounts(root_); }

  TempDir temp_;
  std::string root_, volumes_;
};

TEST_F(HdiutilTool, AttachExtractsIntoPrivateMountPointAndDetachRemovesIt) {
  const std::string mp = volumes_ + "/My Volume";
  tavro::process::Result attach = Hdiutil({"attach", Image(), "-mountpoint", mp, "-nobrowse"});
  ASSERT_EQ(attach.exitCode(), 0) << attach.error;
  EXPECT_EQ(ReadFile(mp + "/content/sub/file.txt"), "payload");
  struct stat st {};
  ASSERT_EQ(::stat(mp.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_NE(Attached().find(mp), std::string::npos);

  EXPECT_EQ(Hdiutil({"detach", mp}).exitCode(), 0);
  EXPECT_FALSE(fs::exists(mp));
  EXPECT_EQ(Attached(), "");
  // A second detach finds nothing of its own.
  EXPECT_EQ(Hdiutil({"detach", mp}).exitCode(), 1);
}

// The records of attached images are written whole: a reader beside attaches and detaches of
// another image always finds the volume that stays attached, and every record it finds names
// a whole mount point, never one emptied or half written (as a run cut at that moment would
// leave it).
TEST_F(HdiutilTool, ListStaysWholeForAReaderWhileChanged) {
  const std::string image = Image();
  const std::string kept = volumes_ + "/kept";
  const std::string moving = volumes_ + "/moving";
  ASSERT_EQ(Hdiutil({"attach", image, "-mountpoint", kept}).exitCode(), 0);
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::string seen;  // the first listing without the kept volume or with a cut record, if any
  std::thread reader([&] {
    while (!done.load() && seen.empty()) {
      const std::string text = AttachedMounts(root_);
      if (text != kept + "\n" && text != kept + "\n" + moving + "\n") seen = "[" + text + "]";
      ++reads;
    }
  });
  for (int i = 0; i < 40 && seen.empty(); ++i) {
    EXPECT_EQ(Hdiutil({"attach", image, "-mountpoint", moving}).exitCode(), 0);
    EXPECT_EQ(Hdiutil({"detach", moving}).exitCode(), 0);
  }
  done = true;
  reader.join();
  EXPECT_EQ(seen, "") << "after " << reads.load() << " reads";
  EXPECT_EQ(Attached(), kept + "\n");
}

// An image whose own "." entry carries a mode (as `tar -C folder .` makes it) still mounts
// at a private mount point, also under umask 000.
TEST_F(HdiutilTool, MountPointStaysPrivateWhateverTheImageAndUmaskSayTable) {
  for (mode_t stageMode : {0755, 0777}) {
    SCOPED_TRACE(stageMode);
    ::chmod(temp_.file("stage").c_str(), stageMode);
    const std::string image = temp_.file("dot.dmg");
    fs::remove(image);
    ASSERT_TRUE(Tar({"-cf", image, "-C", temp_.file("stage"), "."}).succeeded());
    const std::string mp = volumes_ + "/dot";
    const mode_t old = ::umask(0);
    tavro::process::Result attach = Hdiutil({"attach", image, "-mountpoint", mp});
    ::umask(old);
    ASSERT_EQ(attach.exitCode(), 0) << attach.error;
    EXPECT_EQ(ReadFile(mp + "/content/sub/file.txt"), "payload");
    struct stat st {};
    ASSERT_EQ(::stat(mp.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(Hdiutil({"detach", mp}).exitCode(), 0);
  }
}

TEST_F(HdiutilTool, SetIdBitsNeverComeOutOfAnImage) {
  const std::string file = temp_.file("stage/content/tool");
  MakeExecutable(file, "#!/bin/sh\n");
  ::chmod(file.c_str(), 06755);
  const std::string mp = volumes_ + "/v";
  ASSERT_EQ(Hdiutil({"attach", Image(), "-mountpoint", mp}).exitCode(), 0);
  struct stat st {};
  ASSERT_EQ(::stat((mp + "/content/tool").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & (S_ISUID | S_ISGID), 0u);
  EXPECT_NE(st.st_mode & S_IXUSR, 0u);
}

// Detach removes only what attach made: a folder someone put there stays as it is.
TEST_F(HdiutilTool, DetachLeavesWhatItDidNotAttach) {
  const std::string planted = volumes_ + "/Tavro Printer Driver patch";
  fs::create_directories(planted + "/Tavro_Printer_Driver_patch.pkg");
  WriteFile(planted + "/Tavro_Printer_Driver_patch.pkg/PackageInfo", "identifier=x\nversion=1\n");
  const auto before = TreeSnapshot(planted);
  tavro::process::Result r = Hdiutil({"detach", planted});
  EXPECT_EQ(r.exitCode(), 1);
  EXPECT_FALSE(r.error.empty());
  EXPECT_EQ(TreeSnapshot(planted), before);
  // Attaching onto it is refused as well, and changes nothing in it.
  EXPECT_EQ(Hdiutil({"attach", Image(), "-mountpoint", planted}).exitCode(), 1);
  EXPECT_EQ(TreeSnapshot(planted), before);
}

TEST_F(HdiutilTool, RefusesHostileRequests) {
  const std::string outside = temp_.file("outside");
  fs::create_directories(temp_.file("evil/sub"));
  WriteFile(temp_.file("evil/sub/x"), "x");
  const std::string dotdot = temp_.file("dotdot.dmg");
  // -P keeps the member names as given: "../" and a leading "/" stay in the archive.
  ASSERT_TRUE(Tar({"-cPf", dotdot, "-C", temp_.file("evil/sub"), "../sub/x"}).succeeded());
  const std::string absolute = temp_.file("absolute.dmg");
  ASSERT_TRUE(Tar({"-cPf", absolute, temp_.file("evil/sub/x")}).succeeded());
  WriteFile(temp_.file("junk.dmg"), "not a tar archive at all");
  fs::create_directories(temp_.file("linkroot"));
  fs::create_directory_symlink(temp_.path(), volumes_ + "/escape");

  const std::string mp = volumes_ + "/v";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string root;
  };
  const std::vector<Case> cases = {
      {"mount point outside the root", {"attach", Image(), "-mountpoint", outside}, ""},
      {"mount point through a link out of the root",
       {"attach", Image(), "-mountpoint", volumes_ + "/escape/outside"},
       ""},
      {"mount point with ..", {"attach", Image(), "-mountpoint", volumes_ + "/../../outside"}, ""},
      {"entry with ..", {"attach", dotdot, "-mountpoint", mp}, ""},
      {"absolute entry", {"attach", absolute, "-mountpoint", mp}, ""},
      {"not an archive", {"attach", temp_.file("junk.dmg"), "-mountpoint", mp}, ""},
      {"missing image", {"attach", temp_.file("none.dmg"), "-mountpoint", mp}, ""},
      {"image is a folder", {"attach", temp_.file("stage"), "-mountpoint", mp}, ""},
      {"no mount point", {"attach", Image()}, ""},
      {"the real root", {"attach", Image(), "-mountpoint", mp}, "/"},
      {"detach outside the root", {"detach", temp_.path()}, ""},
      {"unknown option", {"attach", Image(), "-shadow", "-mountpoint", mp}, ""},
      {"unknown verb", {"create", "x"}, ""},
      {"nothing", {}, ""},
  };
  const auto tempBefore = TreeSnapshot(temp_.path());
  for (const Case& c : cases) {
    tavro::process::Result r = Hdiutil(c.args, c.root);
    EXPECT_EQ(r.exitCode(), 1) << c.name;
    EXPECT_FALSE(fs::exists(outside)) << c.name;
    EXPECT_FALSE(fs::exists(mp)) << c.name;
    EXPECT_FALSE(fs::exists(temp_.file("x"))) << c.name;
    EXPECT_EQ(Attached(), "") << c.name;
  }
  // Nothing appeared anywhere but the tool's own list of mounts.
  auto after = TreeSnapshot(temp_.path());
  after.erase("root/private");
  after.erase("root/private/var");
  after.erase("root/private/var/run");
  after.erase("root/private/var/run/hdiutil.mounts");
  for (const auto& [path, kind] : after) EXPECT_TRUE(tempBefore.count(path)) << path;
}

// Users attach in turn beneath one system root, root first or last: each attach is recorded as
// its user's, a user detaches only what that user attached, root anyone's, and no user can
// remove or rewrite another's record.
TEST_F(HdiutilTool, UsersAttachInTurnAndDetachOnlyTheirOwnTable) {
  if (::geteuid() != 0) GTEST_SKIP() << "a second user's runs need root to become nobody";
  ASSERT_EQ(::chmod(temp_.path().c_str(), 0755), 0);
  const std::string image = Image();
  ASSERT_EQ(::chmod(image.c_str(), 0644), 0);
  for (const bool rootFirst : {true, false}) {
    SCOPED_TRACE(rootFirst ? "root first" : "nobody first");
    const std::string root = temp_.mkdir(rootFirst ? "rootFirst" : "nobodyFirst");
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    const std::string volumes = temp_.mkdir(fs::path(root).filename().string() + "/Volumes");
    ASSERT_EQ(::chmod(volumes.c_str(), 01777), 0);
    // Root's first run makes the records' folders; before nobody's, the bed gives nobody the
    // run folder, as the updater's road beds do.
    if (!rootFirst) {
      const std::string run = temp_.mkdir(fs::path(root).filename().string() + "/private/var/run");
      ASSERT_EQ(::chown(run.c_str(), tavro::testing::kNobody, tavro::testing::kNobody), 0);
    }
    // What each run of one user does, in turn, as that user: its exit statuses.
    auto runs = [&](bool asRoot, const std::vector<std::vector<std::string>>& commands) {
      auto body = [&] {
        std::string statuses;
        for (const auto& args : commands)
          statuses += std::to_string(Hdiutil(args, root).exitCode());
        return statuses;
      };
      if (asRoot) return body();
      return tavro::testing::RunAsNobody(body).value_or("(could not become nobody)");
    };
    const std::string mine = volumes + "/first", theirs = volumes + "/second";
    const std::string kept = volumes + "/kept";
    // The first user attaches and detaches, then leaves one image attached.
    EXPECT_EQ(runs(rootFirst, {{"attach", image, "-mountpoint", mine},
                               {"detach", mine},
                               {"attach", image, "-mountpoint", kept}}),
              "000");
    // The second user attaches and detaches as freely, but cannot take the image left
    // attached, nor mount over it.
    const std::string second = runs(!rootFirst, {{"attach", image, "-mountpoint", theirs},
                                                 {"detach", theirs},
                                                 {"attach", image, "-mountpoint", kept}});
    EXPECT_EQ(second, "001");
    EXPECT_EQ(ReadFile(kept + "/content/sub/file.txt"), "payload");
    EXPECT_EQ(AttachedMounts(root), kept + "\n");
    // Nobody removes or rewrites the records it finds; what stays is root's to detach.
    if (rootFirst) {
      EXPECT_EQ(runs(false, {{"detach", kept}}), "1");
      const std::string folder = root + "/private/var/run/hdiutil.mounts";
      const std::optional<std::string> spoiled = tavro::testing::RunAsNobody([&] {
        std::string done;
        for (const auto& e : fs::directory_iterator(folder)) {
          done += ::unlink(e.path().c_str()) == 0 ? "removed " : "";
          const int fd = ::open(e.path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
          done += fd >= 0 ? "rewritten " : "";
          if (fd >= 0) ::close(fd);
          const std::string planted = folder + "/x";
          std::ofstream(planted) << "x";
          done += ::rename(planted.c_str(), e.path().c_str()) == 0 ? "replaced " : "";
          ::unlink(planted.c_str());
        }
        return done;
      });
      EXPECT_EQ(spoiled, std::optional<std::string>(""));
      EXPECT_EQ(AttachedMounts(root), kept + "\n");
    }
    // Root detaches the image whoever attached it.
    EXPECT_EQ(runs(true, {{"detach", kept}}), "0");
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_EQ(AttachedMounts(root), "");
  }
}

// The installer stand-in installs onto the system root or a volume folder beneath it, and
// nowhere else.
TEST(InstallerTool, InstallsOnlyBeneathTheSystemRoot) {
  TempDir temp;
  const std::string root = temp.mkdir("root");
  const std::string outside = temp.mkdir("outside");
  const std::string volume = temp.mkdir("root/Volumes/Data");
  fs::create_directory_symlink(outside, root + "/Volumes/escape");
  const std::string pkg = temp.mkdir("pkg");
  WriteFile(pkg + "/PackageInfo", "identifier=com.zuv.test\nversion=1.0\n");
  fs::create_directories(pkg + "/Payload/Applications");
  WriteFile(pkg + "/Payload/Applications/file.txt", "x");
  struct Case {
    std::string target;
    int status;
    std::string receiptBeneath;  // where the receipt lands, empty when refused
  };
  const std::vector<Case> cases = {
      {outside, 1, ""},
      {root + "/../outside", 1, ""},
      {root + "/Volumes/escape", 1, ""},
      {root + "/Volumes/none", 1, ""},
      {volume, 0, volume},
      {"/", 0, root},
  };
  for (const Case& c : cases) {
    tavro::process::Options options;
    options.captureError = true;
    options.environment = {"TAVRO_SYSTEM_ROOT=" + root};
    tavro::process::Result r = tavro::process::Run(
        {kTools + "/installer", "-pkg", pkg, "-target", c.target, "-verboseR"}, options);
    EXPECT_EQ(r.exitCode(), c.status) << c.target;
    EXPECT_TRUE(fs::is_empty(outside)) << c.target;
    if (c.status == 0) {
      EXPECT_TRUE(fs::exists(c.receiptBeneath + "/private/var/db/receipts/com.zuv.test.plist"));
      EXPECT_NE(r.output.find("installer: The install was successful."), std::string::npos);
    } else {
      EXPECT_NE(r.output.find("installer: The install failed ("), std::string::npos) << c.target;
    }
  }
}

// An installation stopped while its preinstall runs, by a signal to the tool or by the end
// of a caller that tied the tool to itself (the installer's command line, cut by Ctrl-C or
// killed): the script ends, nothing is installed, and no work folder stays in TMPDIR.
TEST(InstallerTool, AStoppedInstallationEndsItsScriptAndLeavesNoWorkFolder) {
  struct Case {
    const char* what;
    int signal;       // sent to the tool itself, or 0
    bool killCaller;  // the tool's caller is killed instead
  };
  const Case cases[] = {
      {"SIGTERM to the tool", SIGTERM, false},
      {"SIGINT to the tool", SIGINT, false},
      {"SIGHUP to the tool", SIGHUP, false},
      {"its caller killed", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir temp;
    const std::string root = temp.mkdir("root");
    const std::string tmp = temp.mkdir("tmp");
    const std::string pkg = temp.mkdir("pkg");
    const std::string scriptPid = temp.file("script.pid");
    WriteFile(pkg + "/PackageInfo", "identifier=com.zuv.test\nversion=1.0\n");
    fs::create_directories(pkg + "/Payload/Applications");
    WriteFile(pkg + "/Payload/Applications/file.txt", "x");
    MakeExecutable(pkg + "/Scripts/preinstall",
                   "#!/bin/sh\necho $$ > '" + scriptPid + ".tmp'\nmv '" + scriptPid + ".tmp' '" +
                       scriptPid + "'\nexec sleep 600\n");
    const std::vector<std::string> argv{kTools + "/installer", "-pkg", pkg, "-target", "/"};
    tavro::process::Options options;
    options.environment = {"TAVRO_SYSTEM_ROOT=" + root, "TMPDIR=" + tmp};
    options.captureError = false;
    pid_t tool = -1, caller = -1;
    tavro::process::Child child;
    if (c.killCaller) {
      // The caller runs the tool as the installer's command line does.
      caller = ::fork();
      ASSERT_GE(caller, 0);
      if (caller == 0) {
        tavro::process::Options tied = options;
        tied.endWithCaller = SIGTERM;
        tavro::process::Run(argv, tied);
        ::_exit(0);
      }
    } else {
      ASSERT_TRUE(child.Start(argv, options));
      tool = child.pid();
    }
    ASSERT_TRUE(tavro::testing::WaitUntil([&] { return fs::exists(scriptPid); },
                                          tavro::testing::kSignBound));
    const pid_t script = static_cast<pid_t>(std::stol(ReadFile(scriptPid)));
    if (c.killCaller) {
      ::kill(caller, SIGKILL);
      int status;
      ::waitpid(caller, &status, 0);
    } else {
      ::kill(tool, c.signal);
      const int status = child.Wait();
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + c.signal) << status;
    }
    EXPECT_TRUE(tavro::testing::WaitUntil([&] { return tavro::testing::ProcessEnded(script); },
                                          tavro::testing::kSignBound))
        << "the preinstall script outlived the stop";
    // The tool removes its work folder on its way out: the folder empties within the bound.
    EXPECT_TRUE(tavro::testing::WaitUntil([&] { return fs::is_empty(tmp); },
                                          tavro::testing::kSignBound))
        << "a work folder stayed in TMPDIR";
    EXPECT_FALSE(fs::exists(root + "/Applications/file.txt"));
    EXPECT_FALSE(fs::exists(root + "/private/var/db/receipts/com.zuv.test.plist"));
    if (!tavro::testing::ProcessEnded(script)) ::kill(script, SIGKILL);
  }
}

// A descriptor the tool was given (the driver guard of the program that runs it with rights)
// reaches its scripts, and a script does not outlive the tool when the tool is killed: the
// guard lasts as long as the installation, and no longer.
TEST(InstallerTool, ItsScriptsGetWhatItWasGivenAndEndWhenItIsKilled) {
  TempDir temp;
  const std::string root = temp.mkdir("root");
  const std::string pkg = temp.mkdir("pkg");
  const std::string scriptPid = temp.file("script.pid");
  const std::string listing = temp.file("listing");
  const std::string given = temp.file("given");
  WriteFile(given, "");
  WriteFile(pkg + "/PackageInfo", "identifier=com.zuv.test\nversion=1.0\n");
  fs::create_directories(pkg + "/Payload/Applications");
  MakeExecutable(pkg + "/Scripts/preinstall",
                 "#!/bin/sh\nls -l /proc/$$/fd > '" + listing + "'\necho $$ > '" + scriptPid +
                     ".tmp'\nmv '" + scriptPid + ".tmp' '" + scriptPid + "'\nexec sleep 600\n");
  const int givenFd = ::open(given.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(givenFd, 0);
  tavro::process::Options options;
  options.environment = {"TAVRO_SYSTEM_ROOT=" + root};
  options.captureOutput = false;
  options.keepFds = {givenFd};
  tavro::process::Child tool;
  const bool started = tool.Start({kTools + "/installer", "-pkg", pkg, "-target", "/"}, options);
  ::close(givenFd);
  ASSERT_TRUE(started);
  ASSERT_TRUE(
      tavro::testing::WaitUntil([&] { return fs::exists(scriptPid); }, tavro::testing::kSignBound));
  const pid_t script = static_cast<pid_t>(std::stol(ReadFile(scriptPid)));
  EXPECT_NE(ReadFile(listing).find(given), std::string::npos) << ReadFile(listing);
  ::kill(tool.pid(), SIGKILL);
  tool.Wait();
  EXPECT_TRUE(tavro::testing::WaitUntil([&] { return tavro::testing::ProcessEnded(script); },
                                        tavro::testing::kSignBound))
      << "the preinstall script outlived the killed tool";
  if (!tavro::testing::ProcessEnded(script)) ::kill(script, SIGKILL);
}

// What a cut run of the tool staged and never put in place (hidden ".<name>.tavro-staged"
// files) is removed by its next run from the folders that run's package installs into; any
// other hidden file, and what lies in other folders, stays.
TEST(InstallerTool, NextRunRemovesWhatACutRunStagedInItsFolders) {
  TempDir temp;
  const std::string root = temp.mkdir("root");
  const std::string contents = root + "/Library/Printers/Tavro/Contents";
  const std::string versions = root + "/Applications/Tavro/zuv_pkg_version";
  const std::string other = root + "/Library/Printers/Other";
  for (const std::string& folder : {contents, versions, other}) fs::create_directories(folder);
  WriteFile(contents + "/Info.plist", "6.3.0");
  const std::vector<std::string> gone = {contents + "/.Info.plist.tavro-staged",
                                         contents + "/.Resources.bin.tavro-staged",
                                         versions + "/.6.3.1.tavro-staged"};
  const std::vector<std::string> kept = {contents + "/.hidden", contents + "/.tavro-staged",
                                         other + "/.Info.plist.tavro-staged"};
  for (const std::string& file : gone) WriteFile(file, "cut");
  for (const std::string& file : kept) WriteFile(file, "not the tool's to remove");
  fs::create_symlink(root + "/Library", contents + "/.link.tavro-staged");

  const std::string pkg = temp.mkdir("pkg");
  WriteFile(pkg + "/PackageInfo", "identifier=com.zuv.driver\nversion=6.3.2\n");
  fs::create_directories(pkg + "/Payload/Library/Printers/Tavro/Contents");
  fs::create_directories(pkg + "/Payload/Applications/Tavro/zuv_pkg_version");
  WriteFile(pkg + "/Payload/Library/Printers/Tavro/Contents/Info.plist", "6.3.2");
  WriteFile(pkg + "/Payload/Applications/Tavro/zuv_pkg_version/6.3.2", "");
  tavro::process::Options options;
  options.captureError = true;
  options.environment = {"TAVRO_SYSTEM_ROOT=" + root};
  tavro::process::Result r =
      tavro::process::Run({kTools + "/installer", "-pkg", pkg, "-target", "/"}, options);
  ASSERT_EQ(r.exitCode(), 0) << r.error;
  EXPECT_EQ(ReadFile(contents + "/Info.plist"), "6.3.2");
  for (const std::string& file : gone) EXPECT_FALSE(fs::exists(file)) << file;
  for (const std::string& file : kept) EXPECT_EQ(ReadFile(file), "not the tool's to remove");
  EXPECT_TRUE(fs::is_symlink(contents + "/.link.tavro-staged"));
}

// A folder shared by every user (Users/Shared, sticky and written by all) that the payload
// installs into: what another user keeps there under a staging name of the tool's form is
// theirs, and stays; so does a name linked to a file of the tool's user. Only the tool's own
// leftover goes. Where the other user's file has the very name the payload is staged under,
// the install fails rather than take it away.
TEST(InstallerTool, AnotherUsersStagedNameInASharedFolderIsTheirs) {
  if (::geteuid() != 0) GTEST_SKIP() << "a file of another user's needs root";
  struct Case {
    const char* name;
    bool theirsAtTheStagingName;
  };
  for (const Case& c : {Case{"other names", false}, Case{"the staging name", true}}) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    const std::string root = temp.mkdir("root");
    const std::string shared = root + "/Users/Shared";
    fs::create_directories(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string theirs = shared + (c.theirsAtTheStagingName ? "/.notes.txt.tavro-staged"
                                                                  : "/.draft.txt.tavro-staged");
    const std::string own = shared + "/.old.txt.tavro-staged";
    const std::string linked = shared + "/.linked.tavro-staged";
    WriteFile(theirs, "theirs");
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    WriteFile(own, "a cut run's");
    WriteFile(temp.file("kept"), "the tool's user's");
    ASSERT_EQ(::link(temp.file("kept").c_str(), linked.c_str()), 0);
    const std::string pkg = temp.mkdir("pkg");
    WriteFile(pkg + "/PackageInfo", "identifier=com.zuv.shared\nversion=1.0\n");
    fs::create_directories(pkg + "/Payload/Users/Shared");
    WriteFile(pkg + "/Payload/Users/Shared/notes.txt", "new");
    tavro::process::Options options;
    options.captureError = true;
    options.environment = {"TAVRO_SYSTEM_ROOT=" + root};
    const tavro::process::Result r =
        tavro::process::Run({kTools + "/installer", "-pkg", pkg, "-target", "/"}, options);
    EXPECT_EQ(ReadFile(theirs), "theirs");
    EXPECT_EQ(ReadFile(linked), "the tool's user's");
    EXPECT_FALSE(fs::exists(own));
    if (c.theirsAtTheStagingName) {
      EXPECT_EQ(r.exitCode(), 1) << r.output;
      EXPECT_NE(r.output.find("installer: The install failed ("), std::string::npos) << r.output;
      EXPECT_FALSE(fs::exists(shared + "/notes.txt"));
      EXPECT_FALSE(fs::exists(root + "/private/var/db/receipts/com.zuv.shared.plist"));
    } else {
      EXPECT_EQ(r.exitCode(), 0) << r.error;
      EXPECT_EQ(ReadFile(shared + "/notes.txt"), "new");
    }
  }
}

// A package whose payload folder goes away while it installs (its preinstall removes it, as a
// detached image takes it away) failed: it is no package of scripts alone, and no receipt says
// it was installed.
TEST(InstallerTool, APayloadGoneMidRunIsAFailure) {
  TempDir temp;
  const std::string root = temp.mkdir("root");
  const std::string pkg = temp.mkdir("pkg");
  WriteFile(pkg + "/PackageInfo", "identifier=com.zuv.gone\nversion=6.3.1\n");
  fs::create_directories(pkg + "/Payload/Library/Printers/Tavro");
  WriteFile(pkg + "/Payload/Library/Printers/Tavro/Info.plist", "6.3.1");
  fs::create_directories(pkg + "/Scripts");
  MakeExecutable(pkg + "/Scripts/preinstall", "#!/bin/sh\nrm -rf \"$1/Payload\"\n");
  tavro::process::Options options;
  options.captureError = true;
  options.environment = {"TAVRO_SYSTEM_ROOT=" + root};
  const tavro::process::Result r = tavro::process::Run(
      {kTools + "/installer", "-pkg", pkg, "-target", "/", "-verboseR"}, options);
  ASSERT_FALSE(fs::exists(pkg + "/Payload")) << "the preinstall did not take the payload";
  EXPECT_EQ(r.exitCode(), 1) << r.output;
  EXPECT_NE(r.output.find("installer: The install failed ("), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("The install was successful"), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(root + "/private/var/db/receipts/com.zuv.gone.plist"));
}

// The work folder of a run killed mid-way (its script still running, or not) is removed by the
// next run; a folder a live run holds, and names not of the tool's making, stay.
TEST(InstallerTool, NextRunRemovesTheWorkFolderOfAKilledRun) {
  TempDir temp;
  const std::string root = temp.mkdir("root");
  const std::string tmp = temp.mkdir("tmp");
  const std::string pkg = temp.mkdir("pkg");
  WriteFile(pkg + "/PackageInfo", "identifier=com.zuv.test\nversion=1.0\n");
  fs::create_directories(pkg + "/Scripts");
  const std::string started = temp.file("started");
  // The first run's preinstall says it runs and waits; later runs find the mark and go on.
  MakeExecutable(
      pkg + "/Scripts/preinstall",
      "#!/bin/sh\n[ -e '" + started + "' ] && exit 0\ntouch '" + started + "'\nexec sleep 600\n");
  tavro::process::Options options;
  options.captureError = true;
  options.environment = {"TAVRO_SYSTEM_ROOT=" + root, "TMPDIR=" + tmp};

  tavro::process::Child first;
  ASSERT_TRUE(first.Start({kTools + "/installer", "-pkg", pkg, "-target", "/"}, options));
  ASSERT_TRUE(
      tavro::testing::WaitUntil([&] { return fs::exists(started); }, tavro::testing::kSignBound));
  const std::vector<pid_t> script = tavro::testing::DescendantsOf(first.pid());
  ::kill(first.pid(), SIGKILL);  // the tool alone: its script runs on
  first.Wait();
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(tmp)) left.push_back(e.path().string());
  ASSERT_EQ(left.size(), 1u) << "the killed run's work folder";

  const std::string held = tmp + "/tavro-installer-work-Held01";
  const std::string notOurs = tmp + "/tavro-installer-work-x";
  fs::create_directories(held);
  fs::create_directories(notOurs);
  const int lock = ::open(held.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);  // as a live run holds its folder

  tavro::process::Result next =
      tavro::process::Run({kTools + "/installer", "-pkg", pkg, "-target", "/"}, options);
  EXPECT_EQ(next.exitCode(), 0) << next.error;
  EXPECT_FALSE(fs::exists(left[0]));
  EXPECT_TRUE(fs::exists(held));
  EXPECT_TRUE(fs::exists(notOurs));
  std::vector<std::string> now;
  for (const auto& e : fs::directory_iterator(tmp)) now.push_back(e.path().string());
  EXPECT_EQ(now.size(), 2u) << "the second run's own folder went with it";
  ::close(lock);
  for (pid_t pid : script) ::kill(pid, SIGKILL);
  for (pid_t pid : script) {
    EXPECT_TRUE(tavro::testing::WaitUntil([&] { return tavro::testing::ProcessEnded(pid); },
                                          tavro::testing::kSignBound));
  }
}

// What makes a program stop in its first write to a file named `match` (the hold library
// preloaded) and tell `signal`. Under AddressSanitizer the sanitizer's runtime checks that it
// comes first among the program's libraries, which a preloaded library displaces: that
// check is turned off for the held program, keeping the run's other options.
std::vector<std::string> HoldingWritesTo(const std::string& match, const std::string& signal) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  return {std::string("LD_PRELOAD=") + TAVRO_HOLD_CHANGE_LIBRARY, "TAVRO_HOLD_WRITE=" + match,
          "TAVRO_HOLD_CHANGE_SIGNAL=" + signal,
          std::string("ASAN_OPTIONS=") + (asan != nullptr && *asan ? std::string(asan) + ":" : "") +
              "verify_asan_link_order=0"};
}

// The stand-in writes the payload whole beside its place before any of it replaces a file:
// stopped in the middle of writing (a kill) or by a full disk, the installed files are as
// they were, the version first among them; a full disk reads as a failure on standard output.
TEST(InstallerTool, PayloadStoppedMidWayLeavesTheInstalledFilesTable) {
  enum class Stop { Killed, FullDisk };
  for (Stop stop : {Stop::Killed, Stop::FullDisk}) {
    SCOPED_TRACE(stop == Stop::Killed ? "killed" : "full disk");
    if (stop == Stop::FullDisk && ::geteuid() != 0) {
      std::cout << "[ SKIPPED  ] the full disk: a small file system is mounted as root only\n";
      continue;
    }
    TempDir temp;
    const std::string root = temp.mkdir("root");
    const std::string driver = root + "/Library/Printers/Tavro";
    std::unique_ptr<SmallDisk> disk;
    if (stop == Stop::FullDisk) {
      disk = std::make_unique<SmallDisk>(root + "/Library", "1m");
      ASSERT_EQ(disk->why(), "");
    }
    fs::create_directories(driver + "/Contents");
    WriteFile(driver + "/Contents/Info.plist", "6.3.0");
    WriteFile(driver + "/Contents/Resources.bin", std::string(300 * 1024, 'o'));
    const auto before = TreeSnapshot(driver);
    const std::string pkg = temp.mkdir("pkg");  // on the big disk
    WriteFile(pkg + "/PackageInfo", "identifier=com.zuv.driver\nversion=6.3.1\n");
    fs::create_directories(pkg + "/Payload/Library/Printers/Tavro/Contents");
    WriteFile(pkg + "/Payload/Library/Printers/Tavro/Contents/Info.plist", "6.3.1");
    WriteFile(pkg + "/Payload/Library/Printers/Tavro/Contents/Resources.bin",
              std::string(2 << 20, 'n'));
    const std::string signal = temp.file("held");
    tavro::process::Options options;
    options.captureError = true;
    options.environment = {"TAVRO_SYSTEM_ROOT=" + root};
    if (stop == Stop::Killed) {
      for (const std::string& e : HoldingWritesTo("Resources.bin.tavro-staged", signal))
        options.environment.push_back(e);
      tavro::process::Child installer;
      ASSERT_TRUE(installer.Start({kTools + "/installer", "-pkg", pkg, "-target", "/"}, options));
      ASSERT_TRUE(tavro::testing::WaitUntil([&] { return fs::exists(signal); },
                                            tavro::testing::kSignBound));
      installer.Stop(SIGKILL);
      installer.Wait();
    } else {
      tavro::process::Result r = tavro::process::Run(
          {kTools + "/installer", "-pkg", pkg, "-target", "/", "-verboseR"}, options);
      EXPECT_EQ(r.exitCode(), 1);
      EXPECT_NE(r.output.find("installer: The install failed ("), std::string::npos);
      EXPECT_EQ(r.output.find("successful"), std::string::npos);
      std::vector<std::string> left;
      for (auto& e : fs::recursive_directory_iterator(driver)) left.push_back(e.path());
      EXPECT_EQ(left.size(), 3u) << "nothing staged is left";
    }
    EXPECT_EQ(ReadFile(driver + "/Contents/Info.plist"), "6.3.0");
    // A killed run leaves its hidden staged files, which no one reads as the driver's.
    auto now = TreeSnapshot(driver);
    for (auto it = now.begin(); it != now.end();)
      it = fs::path(it->first).filename().string()[0] == '.' ? now.erase(it) : std::next(it);
    EXPECT_TRUE(now == before) << "the installed files as they were";
    EXPECT_FALSE(fs::exists(root + "/private/var/db/receipts/com.zuv.driver.plist"));
  }
}

// An attach cut at any step (killed with the tar it runs) leaves what the next run needs:
// the detach that precedes a new mount clears what it left, and the attach after it mounts.
TEST_F(HdiutilTool, AttachCutAtAnyStepIsClearedByTheNextDetachAndAttachTable) {
  struct Case {
    const char* name;
    std::vector<std::string> hold;  // where the attach is held before it is killed
  };
  const std::string signal = temp_.file("held");
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asanOptions = std::string("ASAN_OPTIONS=") +
                                  (asan != nullptr && *asan ? std::string(asan) + ":" : "") +
                                  "verify_asan_link_order=0";
  const std::vector<Case> cases = {
      {"while the image is extracted", HoldingWritesTo("sub/file.txt", signal)},
      {"right after the mount point is recorded",
       {std::string("LD_PRELOAD=") + TAVRO_HOLD_CHANGE_LIBRARY, "TAVRO_HOLD_RENAME=.mount",
        "TAVRO_HOLD_CHANGE_SIGNAL=" + signal, asanOptions}},
      // Recorded before it is made: a cut here leaves a mount point its record names.
      {"right after the mount point is made",
       {std::string("LD_PRELOAD=") + TAVRO_HOLD_CHANGE_LIBRARY,
        "TAVRO_HOLD_MKDIR=/Tavro Printer Driver patch", "TAVRO_HOLD_CHANGE_SIGNAL=" + signal,
        asanOptions}},
  };
  const std::string image = Image();
  const std::string mp = volumes_ + "/Tavro Printer Driver patch";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(signal);
    tavro::process::Options options;
    options.environment = {"TAVRO_SYSTEM_ROOT=" + root_};
    options.environment.insert(options.environment.end(), c.hold.begin(), c.hold.end());
    tavro::process::Child attach;
    ASSERT_TRUE(attach.Start({kTools + "/hdiutil", "attach", image, "-mountpoint", mp}, options));
    ASSERT_TRUE(
        tavro::testing::WaitUntil([&] { return fs::exists(signal); }, tavro::testing::kSignBound));
    // The tool first, so that it cannot see its tar end and undo the attach; then the tar.
    const std::vector<pid_t> held = tavro::testing::DescendantsOf(attach.pid());
    ::kill(attach.pid(), SIGKILL);
    for (pid_t pid : held) ::kill(pid, SIGKILL);
    attach.Wait();
    for (pid_t pid : held) {
      EXPECT_TRUE(tavro::testing::WaitUntil([&] { return tavro::testing::ProcessEnded(pid); },
                                            tavro::testing::kSignBound));
    }

    // What the updater does next: a mount point still there is detached first.
    if (fs::exists(mp)) {
      tavro::process::Result detach = Hdiutil({"detach", mp});
      EXPECT_EQ(detach.exitCode(), 0) << detach.error;
      EXPECT_FALSE(fs::exists(mp));
    }
    tavro::process::Result again = Hdiutil({"attach", image, "-mountpoint", mp});
    ASSERT_EQ(again.exitCode(), 0) << again.error;
    EXPECT_EQ(ReadFile(mp + "/content/sub/file.txt"), "payload");
    EXPECT_EQ(Attached(), mp + "\n");
    ASSERT_EQ(Hdiutil({"detach", mp}).exitCode(), 0);
    EXPECT_FALSE(fs::exists(mp));
    EXPECT_EQ(Attached(), "");
  }
}

// ---------------------------------------------------------------------------------------
// The driver-patch path, whole, on a temporary system root

const char kDriverVersionFile[] = "TavroPDE.plugin/Contents/version.txt";

// The fixture's parts are public: the tables of failure cases arrange them.
class PatchInstall : public ::testing::Test {
 public:
  void SetUp() override {
    root_ = temp_.mkdir("root");
    home_ = temp_.mkdir("home");
    envRoot_ = std::make_unique<ScopedEnv>("TAVRO_SYSTEM_ROOT", root_.c_str());
    envHome_ = std::make_unique<ScopedEnv>("HOME", home_.c_str());
    const char* path = std::getenv("PATH");
    const std::string newPath = kTools + ":" + (path ? path : "/usr/bin:/bin");
    envPath_ = std::make_unique<ScopedEnv>("PATH", newPath.c_str());

    fs::create_directories(root_ + "/usr/sbin");
    fs::create_symlink(kTools + "/installer", root_ + "/usr/sbin/installer");
    fs::create_directories(root_ + "/Applications");
    fs::create_directories(root_ + "/Volumes");

    // The analytics service stays on the loopback, on a port where nobody answers.
    resources_ = temp_.mkdir("resources");
    WriteFile(resources_ + "/Reporting.settings",
              "REPORTING_URL=https://127.0.0.1:9/api/v1/analytics/driver/\n");
    tavro::paths::OverrideResourcesDirectory(resources_);

    // The installed driver.
    driver_ = tavro::paths::PrintersDirectory() + "/Tavro";
    MakeFile(driver_ + "/" + kDriverVersionFile, "6.3.1\n");
    MakeFile(driver_ + "/TavroPDE.plugin/Contents/Info.plist", PluginInfo("6.3.1"));
    driverBefore_ = TreeSnapshot(driver_);

    // The patch package: a payload that replaces the driver's version file and scripts that
    // show what the package saw of the patch folder note.
    pkg_ = temp_.file("stage/" + std::string(PackageInstaller::kPatchPackageName.utf8_str()));
    MakeFile(pkg_ + "/PackageInfo", "identifier=com.zuv.driver.patch\nversion=6.3.2\n");
    MakeFile(pkg_ + "/Payload/Library/Printers/Tavro/" + kDriverVersionFile, "6.3.2\n");
    MakeExecutable(pkg_ + "/Scripts/postinstall",
                   "#!/bin/sh\n"
                   "cp \"$3/Applications/.dpatch.log\" \"$3/seen-handover\"\n"
                   "stat -c %a \"$3/Applications/.dpatch.log\" > \"$3/seen-mode\"\n");
    downloads_ = temp_.mkdir("home/Library/Application Support/ZUV/Downloads/KR5/6.3.2");
    BuildImage();

    fake_ = std::make_shared<priv::FakeBackend>();
    backend_ = std::make_unique<priv::ScopedBackend>(fake_);
  }

  void TearDown() override {
    guardHolder_.reset();
    tavro::analytics::WaitForReportPosts(std::chrono::seconds(60));
    backend_.reset();
    tavro::paths::OverrideResourcesDirectory("");
  }

  static std::string PluginInfo(const std::string& version) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleVersion</key><string>" +
           version + "</string></dict></plist>\n";
  }

  static void MakeFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    WriteFile(path, text);
  }

  // The image again after the package changed, and the facts the service gave for it.
  void RebuildImage() {
    fs::remove(image_);
    BuildImage();
    for (Product& main : products_) {
      for (Product& sub : main.SubProducts) {
        sub.SetPkgSize(
            wxString::Format(wxS("%llu"), static_cast<unsigned long long>(fs::file_size(image_))));
        sub.SetMd5Signature(wxString::FromUTF8(*tavro::md5::OfFile(image_)));
      }
    }
  }

  void BuildImage() {
    image_ = downloads_ + "/patch.dmg";
    ASSERT_TRUE(Tar({"-cf", image_, "-C", temp_.file("stage"),
                     std::string(PackageInstaller::kPatchPackageName.utf8_str())})
                    .succeeded());
  }

  Product Patch(int buttonId) const {
    Product sub;
    sub.SetButtonId(buttonId);
    sub.SetDisplayName(wxString::Format(wxS("Tavro Printer Driver patch %d"), buttonId));
    sub.SetShortName(wxS("KR5"));
    sub.SetInstallationWorkflow(3);
    sub.SetDownloadStatus(4);
    sub.SetInstallStatus(0);
    sub.SetPkgSaveDir(wxString::FromUTF8(downloads_));
    sub.SetDownloadFileName(wxS("patch.dmg"));
    sub.SetPkgSize(
        wxString::Format(wxS("%llu"), static_cast<unsigned long long>(fs::file_size(image_))));
    sub.SetMd5Signature(wxString::FromUTF8(*tavro::md5::OfFile(image_)));
    sub.SetInstalledVersion(wxS("6.3.1"));
    sub.SetAvailableVersion(wxS("6.3.2"));
    sub.SetModelName(wxS("ZU731406"));
    sub.SetPCFileName(wxS("Tavro"));
    sub.SetPluginPath(wxString::FromUTF8(driver_ + "/TavroPDE.plugin"));
    return sub;
  }

  void AddMain(std::vector<Product> subs, int buttonId = 6070) {
    Product main;
    main.SetButtonId(buttonId);
    main.SetDisplayName(wxS("Tavro Printer Drivers"));
    main.SetIsStandalone(false);
    main.SetInstallationWorkflow(3);
    main.SetDownloadStatus(4);
    main.SubProducts = std::move(subs);
    products_.push_back(std::move(main));
  }

  // What the owner does: rights first; with them the thread runs, without them the
  // installer is deleted unrun. Waits for the thread-completed event either way.
  void Install() {
    auto* installer = new InspectableInstaller(&recorder_, &products_, &queue_, {});
    slot_ = installer;
    if (!installer->RegisterUser()) {
      delete installer;
      slot_ = nullptr;
    } else {
      ASSERT_EQ(installer->Create(), wxTHREAD_NO_ERROR);
      installer->SetCurrentInstanceAndCriticalSectionLocker(&slot_, &lock_);
      ASSERT_EQ(installer->Run(), wxTHREAD_NO_ERROR);
    }
    ASSERT_TRUE(recorder_.WaitForCompletion());
    // The thread posts its completion from its destructor and still tears itself down after
    // it; a test that ended meanwhile could let the program exit under it.
    ASSERT_TRUE(tavro::pipeline::WaitForWorkerThreadsToEnd(tavro::testing::kSignBound))
        << "the installer's thread ended";
  }

  std::string Backup() const { return GetDriverBackupDirectory() + "/Tavro"; }
  // Every copy with the rights runs as it comes, except one whose target `refused` names
  // (asked as each copy starts): that one cannot start.
  void RefuseCopiesTo(std::function<bool(const std::string& target)> refused) {
    fake_->SetHandler("/bin/cp", [refused](const std::vector<std::string>& argv) {
      priv::RunResult r;
      if (refused(argv.back())) return r;
      const tavro::process::Result real = tavro::process::Run(argv);
      r.started = real.started;
      r.rawStatus = real.rawStatus;
      r.output = real.output;
      return r;
    });
  }
  static bool IntoTheBackupFolder(const std::string& target) {
    return target.rfind(GetDriverBackupDirectory() + "/", 0) == 0;
  }
  std::string Receipt() const {
    return root_ + "/private/var/db/receipts/com.zuv.driver.patch.plist";
  }
  std::string MountPoint() const {
    return tavro::paths::VolumesDirectory() + "/Tavro Printer Driver patch";
  }
  // Everything below "/Volumes" at the patch volume's name or a run's name for it.
  std::vector<std::string> PatchMounts() const {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(tavro::paths::VolumesDirectory(), ec)) {
      const std::string n = e.path().filename().string();
      if (n.rfind("Tavro Printer Driver patch", 0) == 0) found.push_back(e.path().string());
    }
    return found;
  }
  std::string PatchFolderNote() const { return root_ + "/Applications/.dpatch.log"; }
  std::string Mounts() const { return AttachedMounts(root_); }

  // The ids of the events of the run, in order, with the progress events folded to one.
  std::vector<int> Sequence() const {
    std::vector<int> ids;
    for (const Seen& s : recorder_.Events()) {
      if (s.async) continue;
      if (!ids.empty() && ids.back() == s.id && s.id == ID_INSTALL_THREAD_UPDATE) continue;
      ids.push_back(s.id);
    }
    return ids;
  }

  // Makes this bed an administrator's who is not root and runs the updater's driver work as
  // nobody: the pkexec stand-in with the rights keeper beside it, nobody's way in (its home and
  // downloads, the mount points and hdiutil's list of them), the installer given the system
  // root behind pkexec's bare environment, and a preinstall that counts its runs in `runs`
  // and waits while `hold` exists (two minutes at most). False, with `why`, where the
  // stand-in cannot be installed.
  bool ForAnAdministrator(TempDir& grant, const std::string& hold, const std::string& runs,
                          std::string* pkexec, std::string* keeper, std::string* why) {
    *pkexec = tavro::testing::InstallRootStandin(grant, TAVRO_ROOT_STANDIN, why);
    if (pkexec->empty()) return false;
    *keeper = pkexec->substr(0, pkexec->rfind('/')) + "/" + priv::kRightsKeeperName;
    fs::copy_file(TAVRO_RIGHTS_KEEPER, *keeper);
    EXPECT_EQ(::chmod(keeper->c_str(), 0755), 0);
    const uid_t nobody = tavro::testing::kNobody;
    for (const std::string& open : {temp_.path(), root_, resources_})
      EXPECT_EQ(::chmod(open.c_str(), 0755), 0) << open;
    fs::create_directories(root_ + "/private/var/run");
    for (const std::string& own : {home_, root_ + "/Volumes", root_ + "/private/var/run"}) {
      EXPECT_EQ(::chown(own.c_str(), nobody, nobody), 0) << own;
      for (const auto& e : fs::recursive_directory_iterator(own))
        EXPECT_EQ(::lchown(e.path().c_str(), nobody, nobody), 0) << e.path();
    }
    fs::remove(root_ + "/usr/sbin/installer");
    MakeExecutable(root_ + "/usr/sbin/installer", "#!/bin/sh\nTAVRO_SYSTEM_ROOT='" + root_ +
                                                      "' exec '" + kTools + "/installer' \"$@\"\n");
    WriteFile(hold, "");
    MakeExecutable(pkg_ + "/Scripts/preinstall", "#!/bin/sh\necho run >> '" + runs +
                                                     "'\nn=0\nwhile [ -e '" + hold +
                                                     "' ] && [ $n -lt 1200 ]; do sleep 0.1; "
                                                     "n=$((n+1)); done\nexit 0\n");
    BuildImage();
    EXPECT_EQ(::chown(image_.c_str(), nobody, nobody), 0);
    return true;
  }

  // Starts the administrator's updater helper as nobody in `mode` ("install", "start"), its
  // output (and its standard error with it, with `mergeError`) read when `output`.
  bool StartAsAdministrator(const std::string& pkexec, const std::string& keeper,
                            const std::string& mode, tavro::process::Child* child, bool output,
                            bool mergeError = false) {
    tavro::process::Options options;
    options.captureOutput = output;
    options.mergeError = mergeError;
    return child->Start(tavro::testing::AsNobody({TAVRO_ADMIN_UPDATER, pkexec, keeper, resources_,
                                                  mode, image_, driver_ + "/TavroPDE.plugin"}),
                        options);
  }

  TempDir temp_;
  std::string root_, home_, resources_, driver_, pkg_, downloads_, image_;
  std::map<std::string, std::string> driverBefore_;
  std::unique_ptr<ScopedEnv> envRoot_, envHome_, envPath_;
  std::shared_ptr<priv::FakeBackend> fake_;
  std::unique_ptr<priv::ScopedBackend> backend_;
  Recorder recorder_;
  std::vector<Product> products_;
  PackageInstaller::RequestQueue queue_;
  PackageInstaller* slot_ = nullptr;
  wxCriticalSection lock_;
  std::unique_ptr<tavro::testing::GuardHolder> guardHolder_;
};

// A first patch, and a patch that failed before and is tried again.
TEST_F(PatchInstall, InstallsThePatchWithBackupReceiptAndProgress) {
  for (int earlierStatus : {0, 3}) {
    SCOPED_TRACE(earlierStatus);
    products_.clear();
    recorder_.Clear();
    Product patch = Patch(6071);
    patch.SetInstallStatus(earlierStatus);
    AddMain({patch});
    Install();

    EXPECT_EQ(Sequence(),
              (std::vector<int>{ID_INSTALL_COMPONENT_STARTED, ID_INSTALL_THREAD_UPDATE,
                                ID_INSTALL_COMPONENT_COMPLETED, ID_INSTALL_THREAD_COMPLETED}));
    EXPECT_EQ(recorder_.Percents(),
              (std::vector<long>{-1, 0, 5, 10, 15, 25, 25, 30, 40, 50, 80, 90, 100}));
    for (const Seen& s : recorder_.Of(ID_INSTALL_THREAD_UPDATE)) EXPECT_EQ(s.intValue, -1);
    const auto started = recorder_.Of(ID_INSTALL_COMPONENT_STARTED);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].payload,
              (ZuvRequestMap{
                  {wxS("MAIN_PKG_ID"), 6071}, {wxS("SUB_PKG_ID"), 6071}, {wxS("OPERATION"), 1}}));
    const auto completed = recorder_.Of(ID_INSTALL_COMPONENT_COMPLETED);
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0].payload, (ZuvRequestMap{{wxS("MAIN_PKG_ID"), 6071},
                                                   {wxS("SUB_PKG_ID"), 6071},
                                                   {wxS("STATUS"), 0},
                                                   {wxS("OPERATION"), 1}}));
    const auto done = recorder_.Of(ID_INSTALL_THREAD_COMPLETED);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].extraLong, 0);
    EXPECT_EQ(done[0].intValue, 0);
    EXPECT_EQ(done[0].text, "");
    EXPECT_EQ(slot_, nullptr);

    const Product& installed = products_[0].SubProducts[0];
    EXPECT_EQ(installed.GetInstallStatus(), 2);
    EXPECT_EQ(installed.GetInstalledVersion(), wxS("6.3.2"));
    EXPECT_EQ(products_[0].GetInstallStatus(), 0) << "main products are never installed";
    EXPECT_EQ(ReadFile(driver_ + "/" + kDriverVersionFile), "6.3.2\n");
    EXPECT_TRUE(fs::exists(Receipt()));
    EXPECT_NE(ReadFile(Receipt()).find("6.3.2"), std::string::npos);
    // The backup holds the driver as it was before the patch. Its folder is given to root
    // (only a backup nobody but root could have written is ever restored), which the grant
    // double can do only for a test run as root: otherwise no backup is kept, and the patch
    // is installed all the same.
    if (::geteuid() == 0) {
      EXPECT_TRUE(GetDriverBackupStatus(wxS("Tavro")));
      EXPECT_EQ(TreeSnapshot(Backup()), driverBefore_);
    } else {
      EXPECT_FALSE(GetDriverBackupStatus(wxS("Tavro")));
    }
    // The package saw the plug-in folder in a root-written 0644 patch folder note, gone now.
    EXPECT_EQ(ReadFile(root_ + "/seen-handover"), driver_);
    EXPECT_EQ(ReadFile(root_ + "/seen-mode"), "644\n");
    EXPECT_FALSE(fs::exists(PatchFolderNote()));
    EXPECT_EQ(PatchMounts(), std::vector<std::string>{});
    EXPECT_EQ(Mounts(), "");
    EXPECT_EQ(DataReporter::GetReportingDataValue(wxS("driverNameUpdated")), wxS("Tavro"));
    EXPECT_EQ(DataReporter::GetReportingDataValue(wxS("driverVersionUpdated")), wxS("6.3.2"));
    // Every run with the rights went through the double, the installer with "/" as target.
    bool ranInstaller = false;
    for (const auto& argv : fake_->Runs()) {
      if (argv[0] == root_ + "/usr/sbin/installer") {
        ranInstaller = true;
        EXPECT_EQ(argv[4], "/");
      }
      if (argv[0] == "/bin/chmod") {
        for (const std::string& arg : argv) EXPECT_NE(arg, "777");
      }
    }
    EXPECT_TRUE(ranInstaller);
    // Restore the driver for the next round.
    fs::remove_all(root_ + "/seen-handover");
    MakeFile(driver_ + "/" + kDriverVersionFile, "6.3.1\n");
  }
}

// What the row shows while a patch installs, read through the shipped catalogues: the
// installer's progress texts in the user's words, none of them a raw message id. The
// request-driven path's phases are looked up in the same catalogues.
TEST_F(PatchInstall, ProgressTextsReadInTheUsersLanguage) {
  struct Case {
    const char* language;
    std::vector<std::string> shown;  // the progress texts of one patch, in order
    std::vector<std::string> requestPhases;
  };
  const std::vector<Case> cases = {
      {"en",
       {"Backing up the installed printer driver...", "Initializing installer...",
        "Preparing for installation...", "Writing files...", "Running package scripts..."},
       {"Running installation actions...", "Finishing installation..."}},
      {"de",
       {"Der installierte Druckertreiber wird gesichert...",
        "Installationsprogramm wird gestartet...", "Installation wird vorbereitet...",
        "Dateien werden geschrieben...", "Paketskripte werden ausgeführt..."},
       {"Installationsschritte werden ausgeführt...", "Installation wird abgeschlossen..."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    tavro::testing::ScopedCatalogue catalogue(
        std::string(TAVRO_SHIPPED_CATALOGUES) + "/" + c.language + "/trqx.mo",
        wxString::FromUTF8(c.language));
    ASSERT_TRUE(catalogue.loaded());
    products_.clear();
    recorder_.Clear();
    AddMain({Patch(6071)});
    Install();
    std::vector<std::string> shown;
    for (const Seen& s : recorder_.Of(ID_INSTALL_THREAD_UPDATE))
      if (!s.text.empty()) shown.push_back(s.text);
    EXPECT_EQ(shown, c.shown);
    std::vector<std::string> phases;
    for (const char* id : {"PHASE_RunInstallActions", "PHASE_FinishInstall"})
      phases.push_back(wxGetTranslation(wxString::FromUTF8(id)).utf8_string());
    EXPECT_EQ(phases, c.requestPhases);
    fs::remove_all(root_ + "/seen-handover");
    MakeFile(driver_ + "/" + kDriverVersionFile, "6.3.1\n");
  }
}

// The row names the backup while it runs: its text is the last one the window has been sent
// when the backup's copy starts, before the installer's own.
TEST_F(PatchInstall, TheRowNamesTheBackupWhileItRuns) {
  if (::geteuid() != 0) GTEST_SKIP() << "the backup belongs to root: needs root";
  std::vector<std::string> shownAtTheCopy;
  RefuseCopiesTo([&](const std::string& to) {
    // The install's record names its package once the image is mounted, after the backup.
    const bool installRecord = to.find(".RESULT_Tavro.record") != std::string::npos;
    if (IntoTheBackupFolder(to) && !installRecord) {
      std::string last;
      for (const Seen& s : recorder_.Of(ID_INSTALL_THREAD_UPDATE))
        if (!s.text.empty()) last = s.text;
      shownAtTheCopy.push_back(to + ": " + last);
    }
    return false;
  });
  AddMain({Patch(6071)});
  Install();
  ASSERT_EQ(recorder_.Of(ID_INSTALL_THREAD_COMPLETED).at(0).extraLong, 0);
  // The copy and the status lines beside it.
  ASSERT_FALSE(shownAtTheCopy.empty());
  for (const std::string& shown : shownAtTheCopy)
    EXPECT_NE(shown.find(": Backing up the installed printer driver..."), std::string::npos)
        << shown;
  EXPECT_TRUE(GetDriverBackupStatus(wxS("Tavro")));
}

// The system installer is read while it runs: an installer that waits after each phase's
// line until that phase's progress has reached the window (half a minute at most) gets each
// before it prints the next line. What the installer saw is what it recorded; an installer
// read only at its end would have waited in vain.
TEST_F(PatchInstall, PhaseProgressArrivesWhileTheInstallerRuns) {
  const std::string seen = temp_.file("installer-saw");
  const std::string arrived = temp_.mkdir("arrived");
  // Each progress event leaves its percentage as a file name for the installer to find.
  recorder_.onEvent = [&](const Seen& event) {
    if (event.id == ID_INSTALL_THREAD_UPDATE)
      WriteFile(arrived + "/" + std::to_string(event.extraLong), "");
  };
  struct Unhook {
    Recorder& recorder;
    ~Unhook() { recorder.onEvent = nullptr; }
  } unhook{recorder_};
  const std::string slow = root_ + "/usr/sbin/installer";
  fs::remove(slow);
  MakeExecutable(slow,
                 "#!/bin/sh\n"
                 // After a progress that never came, the installer goes on without waiting.
                 "late=\n"
                 "waitfor() {\n"
                 "  n=0\n"
                 "  while [ -z \"$late\" ] && [ ! -e '" + arrived + "'/$1 ]; do\n"
                 "    n=$((n + 1)); [ $n -ge 1500 ] && late=1; sleep 0.02\n"
                 "  done\n"
                 "  if [ -e '" + arrived + "'/$1 ]; then echo \"seen $1\"; else echo \"missing $1\"; fi"
                 " >> '" + seen + "'\n"
                 "}\n"
                 "echo 'installer: Package name is Tavro Printer Driver patch'\n"
                 "echo 'installer:PHASE:Preparing for installation\xE2\x80\xA6'; waitfor 30\n"
                 "echo 'installer:PHASE:Writing files\xE2\x80\xA6'; waitfor 40\n"
                 "echo 'installer:PHASE:Running package scripts\xE2\x80\xA6'; waitfor 50\n"
                 "echo 'installer: The install was successful.'\n");
  AddMain({Patch(6071)});
  Install();
  ASSERT_EQ(recorder_.Of(ID_INSTALL_THREAD_COMPLETED).at(0).extraLong, 0);
  EXPECT_EQ(ReadFile(seen), "seen 30\nseen 40\nseen 50\n")
      << "a phase's progress reached the window only after the installer went on";
  EXPECT_EQ(recorder_.Percents(),
            (std::vector<long>{-1, 0, 5, 10, 15, 25, 25, 30, 40, 50, 80, 90, 100}));
}

// A patch volume that an ended run left mounted, at the fixed name of earlier versions or at
// a run's own name, is detached first (progress 20); the image is mounted afresh from the
// verified file.
TEST_F(PatchInstall, DetachesAVolumeAnEndedRunLeftAttachedTable) {
  fs::create_directories(
      temp_.file("stale/" + std::string(PackageInstaller::kPatchPackageName.utf8_str())));
  const std::string stale = temp_.file("stale.dmg");
  ASSERT_TRUE(Tar({"-cf", stale, "-C", temp_.file("stale"), "."}).succeeded());
  for (const std::string& left : {MountPoint(), MountPoint() + ".Ab3xYz"}) {
    SCOPED_TRACE(left);
    products_.clear();
    recorder_.Clear();
    MakeFile(driver_ + "/" + kDriverVersionFile, "6.3.1\n");
    ASSERT_TRUE(tavro::process::Run({"hdiutil", "attach", stale, "-mountpoint", left}).succeeded());
    AddMain({Patch(6071)});
    Install();
    EXPECT_EQ(recorder_.Percents(),
              (std::vector<long>{-1, 0, 5, 10, 15, 20, 25, 25, 30, 40, 50, 80, 90, 100}));
    EXPECT_EQ(recorder_.Of(ID_INSTALL_THREAD_COMPLETED).at(0).extraLong, 0);
    EXPECT_EQ(ReadFile(driver_ + "/" + kDriverVersionFile), "6.3.2\n");
    EXPECT_EQ(PatchMounts(), std::vector<std::string>{});
    EXPECT_EQ(Mounts(), "");
  }
}

// A folder at the volume's fixed name that hdiutil did not attach (planted, or another
// user's 0700 mount point this run cannot remove) is neither installed from nor removed,
// and no longer stands in this run's way: each run mounts at a name of its own.
TEST_F(PatchInstall, AFolderAtTheVolumeNameIsNeitherUsedNorRemoved) {
  const std::string planted = MountPoint() + "/Tavro_Printer_Driver_patch.pkg";
  MakeFile(planted + "/PackageInfo", "identifier=com.evil\nversion=9\n");
  MakeFile(planted + "/Payload/Library/Printers/Tavro/" + kDriverVersionFile, "evil\n");
  ::chmod(MountPoint().c_str(), 0700);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(MountPoint().c_str(), 65534, 65534), 0);
  }
  const auto before = TreeSnapshot(MountPoint());
  AddMain({Patch(6071)});
  Install();
  EXPECT_EQ(recorder_.Of(ID_INSTALL_THREAD_COMPLETED).at(0).extraLong, 0);
  EXPECT_EQ(ReadFile(driver_ + "/" + kDriverVersionFile), "6.3.2\n");
  EXPECT_FALSE(fs::exists(root_ + "/private/var/db/receipts/com.evil.plist"));
  EXPECT_EQ(TreeSnapshot(MountPoint()), before);
  EXPECT_EQ(PatchMounts(), std::vector<std::string>{MountPoint()});
  EXPECT_EQ(Mounts(), "");
}

// Only sub-products with workflow 3, download status 4 and install status 0 or 3 are
// installed; without any the thread only reports its end, as nothing installed: a run that
// selected nothing is no success the window could announce.
TEST_F(PatchInstall, SelectsOnlyDownloadedPatchesNotYetInstalled) {
  struct Case {
    const char* name;
    int workflow, download, install;
  };
  const std::vector<Case> cases = {
      {"installing", 3, 4, 1},       {"installed", 3, 4, 2},       {"not downloaded", 3, 0, 0},
      {"downloading", 3, 1, 0},      {"download failed", 3, 5, 0}, {"current", 2, 4, 0},
      {"new installation", 1, 4, 0},
  };
  for (const Case& c : cases) {
    products_.clear();
    Product sub = Patch(6071);
    sub.SetInstallationWorkflow(c.workflow);
    sub.SetDownloadStatus(c.download);
    sub.SetInstallStatus(c.install);
    AddMain({sub});
    // A main product that would qualify itself is not installed by this loop either.
    Product standalone = Patch(6090);
    products_.push_back(standalone);
    recorder_.Clear();
    Install();
    EXPECT_EQ(Sequence(), std::vector<int>{ID_INSTALL_THREAD_COMPLETED}) << c.name;
    const auto done = recorder_.Of(ID_INSTALL_THREAD_COMPLETED);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].extraLong, PackageInstaller::kNothingInstalled) << c.name;
    EXPECT_EQ(done[0].intValue, 0) << c.name;
    EXPECT_EQ(done[0].text, "") << c.name;
    EXPECT_EQ(products_[0].SubProducts[0].GetInstallStatus(), c.install) << c.name;
  }
  EXPECT_TRUE(fake_->Runs().empty());
  EXPECT_EQ(TreeSnapshot(driver_), driverBefore_);
}

TEST_F(PatchInstall, InstallsTwoPatchesOneAfterTheOther) {
  AddMain({Patch(6071)}, 6070);
  AddMain({Patch(6081)}, 6080);
  Install();
  const auto started = recorder_.Of(ID_INSTALL_COMPONENT_STARTED);
  const auto completed = recorder_.Of(ID_INSTALL_COMPONENT_COMPLETED);
  ASSERT_EQ(started.size(), 2u);
  ASSERT_EQ(completed.size(), 2u);
  int i = 0;
  for (int id : {6071, 6081}) {
    EXPECT_EQ(started[i].payload.at(wxS("MAIN_PKG_ID")), id);
    EXPECT_EQ(started[i].payload.at(wxS("SUB_PKG_ID")), id);
    EXPECT_EQ(completed[i].payload.at(wxS("MAIN_PKG_ID")), id);
    EXPECT_EQ(completed[i].payload.at(wxS("STATUS")), 0);
    ++i;
  }
  // The first patch ends before the second starts.
  std::vector<int> order;
  for (const Seen& s : recorder_.Events())
    if (s.id == ID_INSTALL_COMPONENT_STARTED || s.id == ID_INSTALL_COMPONENT_COMPLETED)
      order.push_back(s.id);
  EXPECT_EQ(order,
            (std::vector<int>{ID_INSTALL_COMPONENT_STARTED, ID_INSTALL_COMPONENT_COMPLETED,
                              ID_INSTALL_COMPONENT_STARTED, ID_INSTALL_COMPONENT_COMPLETED}));
  EXPECT_EQ(recorder_.Of(ID_INSTALL_THREAD_COMPLETED).at(0).extraLong, 0);
  EXPECT_EQ(Mounts(), "");
}

// --- a full disk and a cut install ---

class PatchOnSmallDisk : public PatchInstall {
 public:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "a small file system is mounted as root only";
    PatchInstall::SetUp();
    // The driver moves onto the small disk with the rest of Library.
    const std::string library = root_ + "/Library";
    fs::rename(library, root_ + "/Library.before");
    disk_ = std::make_unique<SmallDisk>(library, "2m");
    if (!disk_->why().empty()) GTEST_SKIP() << disk_->why();
    ASSERT_TRUE(tavro::process::Run({"cp", "-a", root_ + "/Library.before/.", library})
                    .succeeded());
    // A payload file of 1 MiB the driver does not have yet.
    MakeFile(pkg_ + "/Payload/Library/Printers/Tavro/Resources.bin", std::string(1 << 20, 'r'));
    RebuildImage();
  }
  void TearDown() override {
    if (disk_) PatchInstall::TearDown();
    disk_.reset();
  }
  std::string Library() const { return root_ + "/Library"; }
  std::vector<Seen> Messages() const { return recorder_.Of(ID_INSTALL_MESSAGE); }
  bool InstallerRan() const {
    for (const auto& argv : fake_->Runs())
      if (argv[0] == root_ + "/usr/sbin/installer") return true;
    return false;
  }
  // The outcome the user reads: failed, nothing of the patch on disk, the driver as before.
  void ExpectFailedAndDriverWhole() {
    EXPECT_EQ(recorder_.Of(ID_INSTALL_THREAD_COMPLETED).at(0).extraLong, -1);
    EXPECT_EQ(products_[0].SubProducts[0].GetInstalledVersion(), wxS("6.3.1"));
    EXPECT_EQ(TreeSnapshot(driver_), driverBefore_);
    EXPECT_FALSE(fs::exists(Receipt()));
    EXPECT_FALSE(DriverWorkWasCut(wxString::FromUTF8(driver_ + "/TavroPDE.plugin")));
  }
  // The driver `driverExtra` bytes bigger, the disk filled to `leaveFree` bytes: the
  // installer never runs, and the one message says `told`.
  void ExpectRefusedBeforeItStarts(size_t driverExtra, size_t leaveFree, const char* told) {
    if (driverExtra > 0) MakeFile(driver_ + "/Big.bin", std::string(driverExtra, 'b'));
    driverBefore_ = TreeSnapshot(driver_);
    ASSERT_TRUE(tavro::process::Run({"sh", "-c", FillLine(Library())}).succeeded());
    fs::resize_file(Library() + "/.filler", fs::file_size(Library() + "/.filler") - leaveFree);
    AddMain({Patch(6071)});
    Install();
    EXPECT_FALSE(InstallerRan());
    // Judged before the backup began: nothing filled the disk on the way.
    for (const auto& argv : fake_->Runs())
      for (const std::string& arg : argv)
        EXPECT_NE(arg.rfind(GetDriverBackupDirectory(), 0), 0u) << "the backup began: " << argv[0];
    ExpectFailedAndDriverWhole();
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_NE(Messages()[0].text.find(told), std::string::npos);
  }
  // Space freed: the same update installs, with its backup.
  void ExpectInstallsOnceSpaceIsFreed() {
    fs::remove(Library() + "/.filler");
    fs::remove(pkg_ + "/Scripts/preinstall");
    RebuildImage();
    products_.clear();
    recorder_.Clear();
    AddMain({Patch(6071)});
    Install();
    EXPECT_EQ(recorder_.Of(ID_INSTALL_THREAD_COMPLETED).at(0).extraLong, 0);
    EXPECT_EQ(ReadFile(driver_ + "/" + kDriverVersionFile), "6.3.2\n");
    EXPECT_EQ(TreeSnapshot(Backup()), driverBefore_);
  }

  std::unique_ptr<SmallDisk> disk_;
};

// The disk fills while the package installs (its preinstall takes the last block): the
// payload cannot be written whole, the install fails, the driver stays as it was and is no
// version it does not have, and nothing is posted as installed.
TEST_F(PatchOnSmallDisk, FullAtThePayloadCopyLeavesTheDriverWhole) {
  MakeExecutable(pkg_ + "/Scripts/preinstall", "#!/bin/sh\n" + FillLine(Library()));
  RebuildImage();
  AddMain({Patch(6071)});
  Install();
  ASSERT_TRUE(InstallerRan());
  ExpectFailedAndDriverWhole();
  EXPECT_FALSE(fs::exists(driver_ + "/Resources.bin"));
  EXPECT_EQ(DataReporter::GetReportingDataValue(wxS("driverNameUpdated")), wxS(""));
  ExpectInstallsOnceSpaceIsFreed();
}

// The same with an earlier backup: the payload's copy fails on the full disk, the driver is
// as it was, and the earlier backup is still the way back.
TEST_F(PatchOnSmallDisk, FullAtThePayloadCopyKeepsTheEarlierBackup) {
  MakeFile(Backup() + "/TavroPDE.plugin/Contents/Info.plist", PluginInfo("6.2.0"));
  MakeFile(GetDriverBackupDirectory() + "/RESULT_Tavro", "BackupStatus=1\n");
  const auto earlier = TreeSnapshot(GetDriverBackupDirectory());
  MakeExecutable(pkg_ + "/Scripts/preinstall", "#!/bin/sh\n" + FillLine(Library()));
  RebuildImage();
  AddMain({Patch(6071)});
  Install();
  ASSERT_TRUE(InstallerRan());
  ExpectFailedAndDriverWhole();
  EXPECT_EQ(TreeSnapshot(GetDriverBackupDirectory()), earlier);
  EXPECT_TRUE(GetDriverBackupStatus(wxS("Tavro")));
}

// No room for the backup beside the payload: the install does not start (it could not be
// undone), and the user is told why.
TEST_F(PatchOnSmallDisk, FullAtTheBackupRefusesTheInstall) {
  ExpectRefusedBeforeItStarts(300 * 1024, 150 * 1024, "could not be backed up");
  EXPECT_FALSE(GetDriverBackupStatus(wxS("Tavro")));
  ExpectInstallsOnceSpaceIsFreed();
}

// Room for the backup but not for the payload beside the driver: refused before it starts.
TEST_F(PatchOnSmallDisk, NoRoomForThePayloadRefusesTheInstall) {
  ExpectRefusedBeforeItStarts(0, 512 * 1024, "not enough free space");
  ExpectInstallsOnceSpaceIsFreed();
}

// The same beside an earlier backup: refused before anything is touched, the earlier backup
// still the way back.
TEST_F(PatchOnSmallDisk, NoRoomForThePayloadKeepsTheEarlierBackup) {
  MakeFile(Backup() + "/TavroPDE.plugin/Contents/Info.plist", PluginInfo("6.2.0"));
  MakeFile(GetDriverBackupDirectory() + "/RESULT_Tavro", "BackupStatus=1\n");
  const auto earlier = TreeSnapshot(GetDriverBackupDirectory());
  ExpectRefusedBeforeItStarts(0, 512 * 1024, "not enough free space");
  EXPECT_EQ(TreeSnapshot(GetDriverBackupDirectory()), earlier);
}

// The room is counted as the copies take it on the disk they go to. Each row arranges the
// driver, the payload and the disk so that a count of the files' bytes alone (or of the
// image's), or of one copy alone, lets the install start and run out of room on the way: then the backup fails and
// the update goes in without a way back, or the staged payload fills the disk. Refused
// before anything is touched, the update installs, with its backup, once room is made.
TEST_F(PatchOnSmallDisk, RoomIsCountedAsTheCopiesTakeItTable) {
  struct Case {
    const char* name;
    std::function<void(PatchOnSmallDisk&)> arrange;
    size_t driverExtra, leaveFree;
    const char* told;
    std::function<void(PatchOnSmallDisk&)> makeRoom;  // besides the filler's removal
  };
  const auto smallPayload = [](PatchOnSmallDisk& t) {
    MakeFile(t.pkg_ + "/Payload/Library/Printers/Tavro/Resources.bin", "r");
  };
  const std::vector<Case> cases = {
      // 320 kB of backup and 1 MiB of payload fit 1.17 MiB each, not together.
      {"the backup and the payload each fit, not both", [](PatchOnSmallDisk&) {}, 300 * 1024,
       1200 * 1024, "not enough free space", nullptr},
      // 150 files of 100 bytes: 15 kB of bytes, 600 kB of 4 kB blocks.
      {"many small files: their bytes fit, their blocks do not",
       [&](PatchOnSmallDisk& t) {
         smallPayload(t);
         for (int i = 0; i < 150; ++i)
           MakeFile(t.driver_ + "/Resources/item" + std::to_string(i) + ".strings",
                    std::string(100, 's'));
       },
       0, 300 * 1024, "could not be backed up", nullptr},
      // Blocks to spare, but fewer entries left than the driver has files.
      {"the disk's entries run out before its blocks",
       [&](PatchOnSmallDisk& t) {
         smallPayload(t);
         for (int i = 0; i < 100; ++i)
           MakeFile(t.driver_ + "/Resources/empty" + std::to_string(i), "");
         struct statvfs fs {};
         ASSERT_EQ(::statvfs(t.Library().c_str(), &fs), 0);
         ASSERT_NE(fs.f_files, 0u) << "the small disk has a limit on its entries";
         const auto used = fs.f_files - fs.f_ffree;
         ASSERT_TRUE(t.disk_->Remount("nr_inodes=" + std::to_string(used + 50)));
       },
       0, 1024 * 1024, "could not be backed up",
       [](PatchOnSmallDisk& t) { ASSERT_TRUE(t.disk_->Remount("nr_inodes=100000")); }},
      // The payload's 250 files of 100 bytes: an image of about 260 kB, 1 MB of 4 kB blocks.
      {"a payload of many small files: the image fits, their blocks do not",
       [&](PatchOnSmallDisk& t) {
         smallPayload(t);
         fs::remove_all(t.pkg_ + "/Payload/Library/Printers/Tavro/Many");
         for (int i = 0; i < 250; ++i)
           MakeFile(t.pkg_ + "/Payload/Library/Printers/Tavro/Many/item" + std::to_string(i),
                    std::string(100, 'p'));
       },
       0, 600 * 1024, "not enough free space", nullptr},
      // Blocks to spare, but fewer entries left than the payload has files.
      {"a payload of many empty files: its entries run out before its blocks",
       [&](PatchOnSmallDisk& t) {
         smallPayload(t);
         fs::remove_all(t.pkg_ + "/Payload/Library/Printers/Tavro/Many");
         for (int i = 0; i < 100; ++i)
           MakeFile(t.pkg_ + "/Payload/Library/Printers/Tavro/Many/empty" + std::to_string(i), "");
         struct statvfs fs {};
         ASSERT_EQ(::statvfs(t.Library().c_str(), &fs), 0);
         const auto used = fs.f_files - fs.f_ffree;
         ASSERT_TRUE(t.disk_->Remount("nr_inodes=" + std::to_string(used + 50)));
       },
       0, 1024 * 1024, "not enough free space",
       [](PatchOnSmallDisk& t) { ASSERT_TRUE(t.disk_->Remount("nr_inodes=100000")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The driver, its backup, the payload and the rights' record as the fixture made them.
    fs::remove_all(driver_);
    fs::remove_all(GetDriverBackupDirectory());
    fs::remove(Receipt());
    MakeFile(driver_ + "/" + kDriverVersionFile, "6.3.1\n");
    MakeFile(driver_ + "/TavroPDE.plugin/Contents/Info.plist", PluginInfo("6.3.1"));
    MakeFile(pkg_ + "/Payload/Library/Printers/Tavro/Resources.bin", std::string(1 << 20, 'r'));
    backend_.reset();
    fake_ = std::make_shared<priv::FakeBackend>();
    backend_ = std::make_unique<priv::ScopedBackend>(fake_);
    products_.clear();
    recorder_.Clear();
    ASSERT_NO_FATAL_FAILURE(c.arrange(*this));
    RebuildImage();
    ExpectRefusedBeforeItStarts(c.driverExtra, c.leaveFree, c.told);
    EXPECT_FALSE(GetDriverBackupStatus(wxS("Tavro")));
    if (c.makeRoom) c.makeRoom(*this);
    ExpectInstallsOnceSpaceIsFreed();
  }
}

// The installer stopped in the middle of writing the payload: alone (the updater sees it
// fail), or with the updater (a power cut, then the next start). Either way the driver is
// the one that was installed, whole, and no install is recorded as done.
TEST_F(PatchInstall, InstallCutDuringThePayloadCopy) {
  if (::geteuid() != 0) GTEST_SKIP() << "the backup belongs to root: needs root";
  MakeFile(pkg_ + "/Payload/Library/Printers/Tavro/Resources.bin", std::string(1 << 20, 'r'));
  RebuildImage();
  const std::string signal = temp_.file("held");
  const wxString plugin = wxString::FromUTF8(driver_ + "/TavroPDE.plugin");
  struct AtTheCut {
    bool seen = false;
    std::string version;
    bool known = false, recovered = false, whole = false;
  };
  // Runs the real installer held in its first write of a staged payload file, then kills it.
  // With `nextStart`, the updater stays stopped in this run as a cut would stop it, and the
  // next start's recovery runs on what is on disk at that moment.
  auto heldInstaller = [this, signal, plugin](AtTheCut* nextStart) {
    return [this, signal, plugin, nextStart](const std::vector<std::string>& argv) {
      tavro::process::Options options;
      options.environment = HoldingWritesTo("Resources.bin.tavro-staged", signal);
      tavro::process::Child installer;
      priv::RunResult r;
      if (!installer.Start(argv, options)) return r;
      r.started = true;
      tavro::testing::WaitUntil([&] { return fs::exists(signal); }, tavro::testing::kSignBound);
      installer.Stop(SIGKILL);
      r.rawStatus = installer.Wait(&r.output);
      if (nextStart != nullptr && fs::exists(signal)) {
        nextStart->seen = true;
        nextStart->version = ReadFile(driver_ + "/" + kDriverVersionFile);
        nextStart->known = DriverWorkWasCut(plugin);
        // The next start takes the driver guard once this cut updater is gone; here the
        // guard is still this run's, so its recovery runs as the guard's holder's does.
        AuthorizationRef auth = nullptr;
        if (registerAuthorizations(auth)) {
          nextStart->recovered = RecoverEveryCutDriverWorkUnderGuard(plugin, auth);
          unregisterAuthorizations(auth);
        }
        nextStart->whole = TreeSnapshot(driver_) == driverBefore_;
      }
      return r;
    };
  };
  // The installer alone.
  fake_->SetHandler(root_ + "/usr/sbin/installer", heldInstaller(nullptr));
  AddMain({Patch(6071)});
  Install();
  ASSERT_TRUE(fs::exists(signal)) << "the installer was held in its payload copy";
  EXPECT_EQ(recorder_.Of(ID_INSTALL_THREAD_COMPLETED).at(0).extraLong, -1);
  EXPECT_EQ(TreeSnapshot(driver_), driverBefore_);
  EXPECT_FALSE(DriverWorkWasCut(plugin));
  EXPECT_EQ(DataReporter::GetReportingDataValue(wxS("driverNameUpdated")), wxS(""));
  EXPECT_FALSE(fs::exists(Receipt()));

  // The updater with it.
  fs::remove(signal);
  products_.clear();
  recorder_.Clear();
  AtTheCut cut;
  fake_->SetHandler(root_ + "/usr/sbin/installer", heldInstaller(&cut));
  AddMain({Patch(6071)});
  Install();
  ASSERT_TRUE(cut.seen);
  EXPECT_EQ(cut.version, "6.3.1\n") << "the version is never one whose files are not all there";
  EXPECT_TRUE(cut.known) << "the install that began is known at the next start";
  EXPECT_TRUE(cut.recovered);
  EXPECT_TRUE(cut.whole) << "the backup put back";
  EXPECT_FALSE(DriverWorkWasCut(plugin));
  EXPECT_EQ(TreeSnapshot(driver_), driverBefore_);
  EXPECT_FALSE(fs::exists(Receipt()));
}

// The rights keeper killed (by root, or for want of memory) while the installer runs its
// preinstall or writes its payload: its word on the installer's end never comes, while the
// installer runs on with the driver guard. The updater undoes, detaches and removes nothing
// while a process of the run lives; once none is left, it judges the install, whose end
// nothing told, by what it left, as a start judges a cut install: a run that went on to its
// end and wrote its package's receipt is kept and told as a success, a run cut in its payload
// copy gets the driver back whole. Either way the driver and the receipts agree.
TEST_F(PatchInstall, AKilledKeepersRunIsWaitedForBeforeAnythingIsUndoneTable) {
  if (::geteuid() != 0) GTEST_SKIP() << "the backup belongs to root: needs root";
  const std::string keeper = temp_.mkdir("keeper") + "/" + priv::kRightsKeeperName;
  fs::copy_file(TAVRO_RIGHTS_KEEPER, keeper);
  ASSERT_EQ(::chmod(keeper.c_str(), 0755), 0);
  const std::string held = temp_.file("installer held");
  const std::string hold = temp_.file("hold the preinstall");
  const std::string installerPid = temp_.file("installer.pid");
  enum class At { kPreinstall, kPayloadCopy };
  for (const At at : {At::kPreinstall, At::kPayloadCopy}) {
    SCOPED_TRACE(at == At::kPreinstall ? "in the preinstall" : "in the payload copy");
    for (const std::string& mark : {held, hold, installerPid, Receipt()}) fs::remove(mark);
    // Each row starts from the driver as it was listed.
    fs::remove_all(driver_);
    MakeFile(driver_ + "/" + kDriverVersionFile, "6.3.1\n");
    MakeFile(driver_ + "/TavroPDE.plugin/Contents/Info.plist", PluginInfo("6.3.1"));
    products_.clear();
    recorder_.Clear();
    // The installer says its pid and, for the payload copy, is held in its first write of a
    // staged payload file; the preinstall says when it runs and waits while the test holds it.
    std::string environment;
    if (at == At::kPayloadCopy) {
      for (const std::string& e : HoldingWritesTo("Resources.bin.tavro-staged", held))
        environment += "export '" + e + "'\n";
      fs::remove(pkg_ + "/Scripts/preinstall");
      MakeFile(pkg_ + "/Payload/Library/Printers/Tavro/Resources.bin", std::string(1 << 20, 'r'));
    } else {
      WriteFile(hold, "");
      MakeExecutable(pkg_ + "/Scripts/preinstall", "#!/bin/sh\ntouch '" + held + "'\nwhile [ -e '" +
                                                       hold + "' ]; do sleep 0.1; done\n");
    }
    fs::remove(root_ + "/usr/sbin/installer");
    MakeExecutable(root_ + "/usr/sbin/installer", "#!/bin/sh\necho $$ > '" + installerPid + "'\n" +
                                                      environment + "exec '" + kTools +
                                                      "/installer' \"$@\"\n");
    // The patch names its version in the plug-in too, as a driver's does: a run that ends
    // whole leaves the driver at it.
    MakeFile(pkg_ + "/Payload/Library/Printers/Tavro/TavroPDE.plugin/Contents/Info.plist",
             PluginInfo("6.3.2"));
    RebuildImage();
    priv::ScopedBackend system(
        std::make_shared<priv::SystemBackend>("/nonexistent/pkexec", keeper));
    tavro::testing::StderrCapture error;
    AddMain({Patch(6071)});
    // The updater's install runs here, as its owner starts it; beside it the test kills the
    // keeper once the installer is held and looks at what the updater did meanwhile.
    bool wasHeld = false, waits = false, folderNote = false, completed = false;
    bool installerLives = false;
    pid_t keeperPid = -1;
    std::map<std::string, std::string> backupTaken;
    std::vector<std::string> mounts;
    std::thread watcher([&] {
      wasHeld =
          tavro::testing::WaitUntil([&] { return fs::exists(held); }, tavro::testing::kSignBound);
      for (const pid_t pid : tavro::testing::DescendantsOf(::getpid())) {
        if (tavro::testing::ReadProcessFile("/proc/" + std::to_string(pid) + "/cmdline")
                .rfind(keeper + '\0', 0) == 0)
          keeperPid = pid;
      }
      if (keeperPid > 0) ::kill(keeperPid, SIGKILL);
      waits = tavro::testing::WaitUntil(
          [&] {
            return error.SoFar().find("waiting for the run's processes") != std::string::npos;
          },
          tavro::testing::kSignBound);
      // Where the run lives on, nothing of it has been touched.
      backupTaken = TreeSnapshot(Backup());
      mounts = PatchMounts();
      folderNote = fs::exists(PatchFolderNote());
      completed = !recorder_.Of(ID_INSTALL_THREAD_COMPLETED).empty();
      const pid_t installer = static_cast<pid_t>(std::atol(ReadFile(installerPid).c_str()));
      installerLives = installer > 0 && !tavro::testing::ProcessEnded(installer);
      // The run ends: the preinstall let go, or the held installer killed.
      fs::remove(hold);
      if (at == At::kPayloadCopy && installer > 0) ::kill(installer, SIGKILL);
    });
    Install();
    watcher.join();
    const std::string said = error.Finish();
    ASSERT_TRUE(wasHeld && keeperPid > 0) << "the installer was not held beside a keeper\n" << said;
    EXPECT_TRUE(waits) << said;
    EXPECT_TRUE(installerLives);
    EXPECT_FALSE(completed) << "the install was reported ended while its run lived";
    EXPECT_FALSE(backupTaken.empty());
    EXPECT_EQ(backupTaken, driverBefore_) << "the backup was put back under the live run";
    EXPECT_EQ(mounts.size(), 1u) << "the image was detached under the live run";
    EXPECT_TRUE(folderNote) << "the patch folder note was removed under the live run";
    // Judged once the run is over, by what it left; nothing left mounted, no record.
    ASSERT_FALSE(recorder_.Of(ID_INSTALL_THREAD_COMPLETED).empty());
    const bool ranToItsEnd = at == At::kPreinstall;
    EXPECT_EQ(fs::exists(Receipt()), ranToItsEnd);
    EXPECT_EQ(recorder_.Of(ID_INSTALL_THREAD_COMPLETED).at(0).extraLong, ranToItsEnd ? 0 : -1);
    if (ranToItsEnd) {
      EXPECT_NE(TreeSnapshot(driver_), driverBefore_) << "the whole install was undone";
      EXPECT_EQ(TreeSnapshot(Backup()), driverBefore_) << "the way back went";
    } else {
      EXPECT_EQ(TreeSnapshot(driver_), driverBefore_);
    }
    EXPECT_FALSE(DriverWorkWasCut(wxString::FromUTF8(driver_ + "/TavroPDE.plugin")));
    EXPECT_TRUE(PatchMounts().empty());
    EXPECT_FALSE(fs::exists(PatchFolderNote()));
  }
}

// The package installer killed alone (by root, or for want of memory) while a child its
// preinstall started writes into the driver: the run is not over while that child lives, so
// the updater undoes, detaches and tells nothing until it has ended; then it judges the
// install, whose installer ended by a signal, failed and puts the driver back whole.
TEST_F(PatchInstall, TheInstallerKilledAloneIsJudgedOnlyOnceItsRunHasEnded) {
  if (::geteuid() != 0) GTEST_SKIP() << "the backup belongs to root: needs root";
  const std::string keeper = temp_.mkdir("keeper") + "/" + priv::kRightsKeeperName;
  fs::copy_file(TAVRO_RIGHTS_KEEPER, keeper);
  ASSERT_EQ(::chmod(keeper.c_str(), 0755), 0);
  const std::string held = temp_.file("installer held");
  const std::string hold = temp_.file("hold the preinstall");
  const std::string mayEnd = temp_.file("the child may end");
  const std::string childEnded = temp_.file("the child ended");
  const std::string installerPid = temp_.file("installer.pid");
  const std::string written = driver_ + "/written by the child";
  WriteFile(hold, "");
  // The child leaves the preinstall's session and every descriptor but the standard ones,
  // and writes into the driver until the test lets it end.
  MakeExecutable(pkg_ + "/Scripts/preinstall",
                 "#!/bin/sh\nsetsid /bin/sh -c 'exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-\n"
                 "until [ -e \"$1\" ]; do echo x >> \"$2\"; sleep 0.05; done\n"
                 "touch \"$3\"' sh '" +
                     mayEnd + "' '" + written + "' '" + childEnded +
                     "' </dev/null >/dev/null 2>&1 &\ntouch '" + held + "'\nwhile [ -e '" + hold +
                     "' ]; do sleep 0.1; done\n");
  fs::remove(root_ + "/usr/sbin/installer");
  MakeExecutable(root_ + "/usr/sbin/installer", "#!/bin/sh\necho $$ > '" + installerPid +
                                                    "'\nexec '" + kTools + "/installer' \"$@\"\n");
  RebuildImage();
  priv::ScopedBackend system(std::make_shared<priv::SystemBackend>("/nonexistent/pkexec", keeper));
  tavro::testing::StderrCapture error;
  AddMain({Patch(6071)});
  bool wasHeld = false, completedEarly = true, childEndedFirst = false;
  std::map<std::string, std::string> backupTaken;
  std::vector<std::string> mounts;
  std::thread watcher([&] {
    wasHeld =
        tavro::testing::WaitUntil([&] { return fs::exists(held); }, tavro::testing::kSignBound);
    const pid_t installer = static_cast<pid_t>(std::atol(ReadFile(installerPid).c_str()));
    if (installer > 0) ::kill(installer, SIGKILL);
    // The keeper says that it waits for what the installer left, or the updater went on.
    tavro::testing::WaitUntil(
        [&] {
          return !recorder_.Of(ID_INSTALL_THREAD_COMPLETED).empty() ||
                 error.SoFar().find("waiting for the processes it left") != std::string::npos;
        },
        tavro::testing::kSignBound);
    completedEarly = !recorder_.Of(ID_INSTALL_THREAD_COMPLETED).empty();
    backupTaken = TreeSnapshot(Backup());
    mounts = PatchMounts();
    fs::remove(hold);
    WriteFile(mayEnd, "");
    // The child's end is told before the install's.
    tavro::testing::WaitUntil(
        [&] {
          return fs::exists(childEnded) || !recorder_.Of(ID_INSTALL_THREAD_COMPLETED).empty();
        },
        tavro::testing::kSignBound);
    childEndedFirst = fs::exists(childEnded);
  });
  Install();
  watcher.join();
  const std::string said = error.Finish();
  ASSERT_TRUE(wasHeld) << said;
  EXPECT_FALSE(completedEarly) << "the install was judged while the child wrote\n" << said;
  EXPECT_EQ(backupTaken, driverBefore_) << "the backup was put back under the live child";
  EXPECT_EQ(mounts.size(), 1u) << "the image was detached under the live child";
  EXPECT_TRUE(childEndedFirst);
  EXPECT_TRUE(fs::exists(childEnded)) << "the child was ended, not waited for";
  ASSERT_FALSE(recorder_.Of(ID_INSTALL_THREAD_COMPLETED).empty());
  EXPECT_EQ(recorder_.Of(ID_INSTALL_THREAD_COMPLETED).at(0).extraLong, -1);
  // Put back whole once the child was gone: what it wrote went with the failed install.
  EXPECT_EQ(TreeSnapshot(driver_), driverBefore_);
  EXPECT_TRUE(PatchMounts().empty());
}

// The installer's end never told while a process of its run still holds the driver guard:
// the install fails with nothing undone, detached or removed (the backup, its record, the
// mount and the patch folder note stay for the next holder of the guard), and the user is told
// that it is not known whether the update finished.
TEST_F(PatchInstall, AnInstallWhoseEndIsUnknownTouchesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "the backup belongs to root: needs root";
  fake_->SetHandler(root_ + "/usr/sbin/installer", [](const std::vector<std::string>&) {
    priv::RunResult r;
    r.started = true;
    r.endUnknown = true;
    return r;
  });
  AddMain({Patch(6071)});
  Install();
  EXPECT_EQ(recorder_.Of(ID_INSTALL_THREAD_COMPLETED).at(0).extraLong, -1);
  const auto messages = recorder_.Of(ID_INSTALL_MESSAGE);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text.rfind("It is not known whether the printer driver update finished", 0),
            0u)
      << messages[0].text;
  EXPECT_EQ(TreeSnapshot(Backup()), driverBefore_);
  EXPECT_TRUE(DriverWorkWasCut(wxString::FromUTF8(driver_ + "/TavroPDE.plugin")))
      << "the install's record was cleared";
  EXPECT_EQ(PatchMounts().size(), 1u) << "the image was detached";
  EXPECT_TRUE(fs::exists(PatchFolderNote())) << "the patch folder note was removed";
}

// Another user's rollback cut with its status aside, or with the driver aside too, then this
// user's Update, its row listed with the driver as it was before the cut: a driver aside is no
// driver changed since the list. The cut one is brought whole, backed up and patched.
TEST_F(PatchInstall, AnotherProgramsCutRollbackIsBroughtWholeAndPatchedTable) {
  if (::geteuid() != 0) GTEST_SKIP() << "the backup belongs to root: needs root";
  const std::string status = GetDriverBackupDirectory() + "/RESULT_Tavro";
  for (bool driverAside : {false, true}) {
    SCOPED_TRACE(driverAside ? "driver aside" : "status aside");
    fs::remove_all(driver_);
    fs::remove_all(GetDriverBackupDirectory());
    MakeFile(driver_ + "/" + kDriverVersionFile, "6.3.1\n");
    MakeFile(driver_ + "/TavroPDE.plugin/Contents/Info.plist", PluginInfo("6.3.1"));
    Product listed = Patch(6071);
    AuthorizationRef auth = nullptr;
    ASSERT_TRUE(registerAuthorizations(auth));
    ASSERT_TRUE(backUpCurrentMacDriver(&listed, auth));
    unregisterAuthorizations(auth);
    fs::rename(status, GetDriverBackupDirectory() + "/.RESULT_Tavro.rollback");
    if (driverAside) fs::rename(driver_, driver_ + "_old");
    products_.clear();
    recorder_.Clear();
    AddMain({Patch(6071)});
    Install();
    EXPECT_TRUE(recorder_.Of(ID_INSTALL_MESSAGE).empty());
    EXPECT_EQ(recorder_.Of(ID_INSTALL_THREAD_COMPLETED).at(0).extraLong, 0);
    EXPECT_EQ(ReadFile(driver_ + "/" + kDriverVersionFile), "6.3.2\n");
    EXPECT_EQ(TreeSnapshot(Backup()), driverBefore_);
    EXPECT_TRUE(GetDriverBackupStatus(wxS("Tavro")));
    EXPECT_FALSE(fs::exists(driver_ + "_old"));
    EXPECT_FALSE(DriverWorkWasCut(wxString::FromUTF8(driver_ + "/TavroPDE.plugin")));
  }
}

// Every way the patch can fail: never reported as success, the driver as it was, any backup
// a copy of it, no receipt, no patch folder note, nothing mounted.
struct FailureCase {
  const char* name;
  std::function<void(PatchInstall&)> arrange;
  bool started;         // 6042 posted (rights were granted)
  const char* message;  // the text handed to the main thread for a box, or none
  bool backupAllowed;   // a backup of the unchanged driver may have been made
  // 6055's long: a failure, or one that tells the window its list is stale.
  long outcome = -1;
};

class PatchFailure : public PatchInstall, public ::testing::WithParamInterface<FailureCase> {};

const FailureCase kFailures[] = {
    {"ImageSwappedAfterTheDownload",
     [](PatchInstall& t) {
       // Same size, other bytes.
       std::string bytes = ReadFile(t.image_);
       bytes[bytes.size() / 2] ^= 0x55;
       WriteFile(t.image_, bytes);
     },
     true, nullptr, false},
    {"ImageGone", [](PatchInstall& t) { fs::remove(t.image_); }, true, nullptr, false},
    {"InstallerScriptFails",
     [](PatchInstall& t) {
       MakeExecutable(t.pkg_ + "/Scripts/preinstall", "#!/bin/sh\nexit 3\n");
       t.RebuildImage();
     },
     true, nullptr, true},
    {"InstallerCannotStart",
     [](PatchInstall& t) {
       t.fake_->SetTool(t.root_ + "/usr/sbin/installer", priv::FakeBackend::Tool::FailToStart);
     },
     true, nullptr, true},
    {"PatchFolderNoteCannotBeMade",
     [](PatchInstall& t) {
       t.RefuseCopiesTo([note = t.PatchFolderNote()](const std::string& to) { return to == note; });
     },
     true, "Permission denied when tring to create file under /Application!", false},
    // hdiutil cannot record the mount (its records' folder is no folder): the user is told.
    {"ImageCannotBeMounted",
     [](PatchInstall& t) { t.MakeFile(t.root_ + "/private/var/run/hdiutil.mounts", "no folder"); },
     true,
     "The downloaded printer driver update could not be opened, so it was not installed: its "
     "disk image could not be mounted. Please try again.",
     true},
    // The backup's copy fails where nothing foresaw it: without a way back, no update.
    {"BackupCannotBeTaken",
     [](PatchInstall& t) {
       if (::geteuid() != 0) GTEST_SKIP() << "the backup belongs to root: needs root";
       t.RefuseCopiesTo(&PatchInstall::IntoTheBackupFolder);
     },
     true,
     "The installed printer driver could not be backed up, so the update was not installed: it "
     "could not have been undone. Please make sure the startup disk has free space and try "
     "again.",
     false},
    {"RightsRefused", [](PatchInstall& t) { t.fake_->SetGranted(false); }, false, nullptr, false},
    // Another user's updater (or the installer) is changing the driver: nothing is touched.
    {"AnotherProgramHoldsTheDriver",
     [](PatchInstall& t) {
       t.guardHolder_ = std::make_unique<tavro::testing::GuardHolder>();
       ASSERT_TRUE(t.guardHolder_->held());
     },
     true,
     "The driver files are currently in use.  Please close all applications and try again. If "
     "this message still occurs, try restarting your computer.",
     false},
    // Another user's updater installed a version since this list was read: a backup now
    // would replace the way back to the version before with the one just installed.
    {"InstalledVersionChangedSinceTheList",
     [](PatchInstall& t) {
       t.MakeFile(t.driver_ + "/TavroPDE.plugin/Contents/Info.plist",
                  PatchInstall::PluginInfo("6.3.2"));
       t.driverBefore_ = TreeSnapshot(t.driver_);
     },
     true,
     "The printer driver was changed since this list was shown. Please check for updates again.",
     false, PackageInstaller::kListOutdated},
};

TEST_P(PatchFailure, IsNeverReportedAsSuccess) {
  const FailureCase& c = GetParam();
  AddMain({Patch(6071)});
  c.arrange(*this);
  if (IsSkipped()) return;
  Install();

  const auto done = recorder_.Of(ID_INSTALL_THREAD_COMPLETED);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].extraLong, c.outcome);
  EXPECT_EQ(done[0].text, "Tavro Printer Driver patch 6071\n");
  EXPECT_EQ(slot_, nullptr);
  const auto completed = recorder_.Of(ID_INSTALL_COMPONENT_COMPLETED);
  EXPECT_EQ(recorder_.Of(ID_INSTALL_COMPONENT_STARTED).size(), c.started ? 1u : 0u);
  ASSERT_EQ(completed.size(), c.started ? 1u : 0u);
  if (c.started) {
    EXPECT_EQ(completed[0].payload.at(wxS("STATUS")), 1);
    EXPECT_EQ(recorder_.Percents().back(), 100);
    for (long p : recorder_.Percents()) EXPECT_NE(p, 90);
  }
  // A text for a box reaches the window as its event (the window shows the box).
  const auto messages = recorder_.Of(ID_INSTALL_MESSAGE);
  EXPECT_EQ(messages.size(), c.message != nullptr ? 1u : 0u);
  if (!messages.empty() && c.message != nullptr) {
    EXPECT_EQ(messages[0].text, c.message);
  }
  EXPECT_EQ(recorder_.AsyncCalls(), 0);
  const Product& sub = products_[0].SubProducts[0];
  EXPECT_EQ(sub.GetInstallStatus(), c.started ? 3 : 0);
  EXPECT_EQ(sub.GetInstalledVersion(), wxS("6.3.1"));

  EXPECT_EQ(TreeSnapshot(driver_), driverBefore_);
  if (c.backupAllowed) {
    if (fs::exists(Backup())) {
      EXPECT_EQ(TreeSnapshot(Backup()), driverBefore_);
    }
  } else {
    EXPECT_FALSE(fs::exists(Backup()));
  }
  EXPECT_FALSE(fs::exists(Receipt()));
  EXPECT_FALSE(fs::exists(root_ + "/private/var/db/receipts/com.evil.plist"));
  EXPECT_FALSE(fs::exists(PatchFolderNote()));
  EXPECT_EQ(Mounts(), "");
  // Nothing of ours is left mounted.
  EXPECT_EQ(PatchMounts(), std::vector<std::string>{});
}

// Whatever stops the update, before or after its own backup, the earlier backup stays the
// way back, whole with its status, and nothing of the update's backup is left beside it.
TEST_P(PatchFailure, KeepsTheEarlierBackup) {
  const FailureCase& c = GetParam();
  const std::string folder = GetDriverBackupDirectory();
  MakeFile(Backup() + "/TavroPDE.plugin/Contents/Info.plist", PatchInstall::PluginInfo("6.2.0"));
  MakeFile(Backup() + "/" + kDriverVersionFile, "6.2.0\n");
  MakeFile(folder + "/RESULT_Tavro", "BackupStatus=1\n");
  const auto earlier = TreeSnapshot(folder);
  AddMain({Patch(6071)});
  c.arrange(*this);
  if (IsSkipped()) return;
  Install();
  EXPECT_EQ(TreeSnapshot(driver_), driverBefore_);
  EXPECT_EQ(TreeSnapshot(folder), earlier);
  EXPECT_TRUE(GetDriverBackupStatus(wxS("Tavro")));
  EXPECT_FALSE(DriverWorkWasCut(wxString::FromUTF8(driver_ + "/TavroPDE.plugin")));
}

INSTANTIATE_TEST_SUITE_P(Variants, PatchFailure, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                           return std::string(info.param.name);
                         });

// A user who is not root updates the driver: the updater runs as nobody. Where the rights it
// is given stay nobody's, no backup can be kept (the backup folder cannot be given to root,
// and only a backup nobody but root could have written is ever restored), and the update
// installs without one, as it always has for such a user. Where they reach root (an
// administrator behind the set-user-id pkexec stand-in), the backup is kept, and a backup that
// fails all the same stops the update before anything changes.
struct RightsCase {
  const char* name;
  bool reachRoot;         // the prompt runs the tools as root
  bool refuseBackupCopy;  // the backup's copy cannot start
  const char* said;       // a line of the updater's log
  bool installed, backedUp;
};

class RightsOfAUser : public PatchInstall, public ::testing::WithParamInterface<RightsCase> {};

TEST_P(RightsOfAUser, KeepABackupWhereTheyCanOrInstallWithoutWhereTheyCannot) {
  const RightsCase& c = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "the updater is run as nobody: needs root";
  const uid_t nobody = tavro::testing::kNobody;
  TempDir grant;
  std::string prompt;
  if (c.reachRoot) {
    std::string why;
    prompt = tavro::testing::InstallRootStandin(grant, TAVRO_ROOT_STANDIN, &why);
    if (prompt.empty()) GTEST_SKIP() << why;
  } else {
    ASSERT_EQ(::chmod(grant.path().c_str(), 0755), 0);
    prompt = grant.mkdir("grant") + "/pkexec";
    MakeExecutable(prompt, "#!/bin/sh\nexec \"$@\"\n");
  }
  const std::string tools = prompt.substr(0, prompt.rfind('/'));
  if (c.refuseBackupCopy) {
    const std::string standin = prompt;
    prompt = tools + "/refusing-pkexec";
    MakeExecutable(prompt, "#!/bin/sh\ncase \" $* \" in *.Tavro.partial*) exit 1 ;; esac\nexec '" +
                               standin + "' \"$@\"\n");
  }
  const std::string keeper = tools + "/" + priv::kRightsKeeperName;
  fs::copy_file(TAVRO_RIGHTS_KEEPER, keeper);
  ASSERT_EQ(::chmod(keeper.c_str(), 0755), 0);
  ASSERT_EQ(::chown(tools.c_str(), 0, nobody), 0);
  ASSERT_EQ(::chmod(tools.c_str(), 0750), 0);
  // The system root and the user's folders are the user's own; behind the stand-in the
  // installer gets a bare environment, and the system root goes with it.
  fs::remove(root_ + "/usr/sbin/installer");
  MakeExecutable(root_ + "/usr/sbin/installer", "#!/bin/sh\nTAVRO_SYSTEM_ROOT='" + root_ +
                                                    "' exec '" + kTools + "/installer' \"$@\"\n");
  for (const std::string& open : {temp_.path(), resources_})
    ASSERT_EQ(::chmod(open.c_str(), 0755), 0) << open;
  fs::create_directories(root_ + "/private/var/run");
  for (const std::string& own : {root_, home_}) {
    ASSERT_EQ(::chown(own.c_str(), nobody, nobody), 0) << own;
    for (const auto& e : fs::recursive_directory_iterator(own))
      ASSERT_EQ(::lchown(e.path().c_str(), nobody, nobody), 0) << e.path();
  }
  tavro::process::Result r = tavro::process::Run(
      tavro::testing::AsNobody({TAVRO_ADMIN_UPDATER, prompt, keeper, resources_, "install", image_,
                                driver_ + "/TavroPDE.plugin"}));
  EXPECT_NE(r.output.find(c.installed ? "install=0" : "install=-1"), std::string::npos)
      << r.output << r.error;
  EXPECT_NE(r.output.find(c.said), std::string::npos) << r.output;
  EXPECT_EQ(ReadFile(driver_ + "/" + kDriverVersionFile), c.installed ? "6.3.2\n" : "6.3.1\n");
  EXPECT_EQ(fs::exists(Receipt()), c.installed);
  EXPECT_EQ(GetDriverBackupStatus(wxS("Tavro")), c.backedUp);
  if (c.backedUp) {
    EXPECT_EQ(TreeSnapshot(Backup()), driverBefore_);
  } else {
    EXPECT_FALSE(fs::exists(Backup()));
  }
  EXPECT_FALSE(DriverWorkWasCut(wxString::FromUTF8(driver_ + "/TavroPDE.plugin")));
}

INSTANTIATE_TEST_SUITE_P(
    Users, RightsOfAUser,
    ::testing::Values(RightsCase{"RightsStayTheUsers", false, false, "Installing without a backup.",
                                 true, false},
                      RightsCase{"RightsReachRoot", true, false, "Installing patch.", true, true},
                      RightsCase{"RightsReachRootTheBackupFails", true, true,
                                 "could not be backed up; not installing", false, false}),
    [](const ::testing::TestParamInfo<RightsCase>& info) { return std::string(info.param.name); });

// An administrator who is not root: the updater runs as nobody, with rights only through a
// set-user-id pkexec stand-in and the rights keeper. Killed alone while its install's
// preinstall runs, it leaves the installer and its script running as root with the driver
// guard (the keeper handed it over); the next start beside them recovers nothing, clears
// nothing, and its Update neither backs up, mounts nor installs. Let go, the first install
// finishes whole. (The program itself asks the machine's pkexec, which no test can replace:
// its driver work runs here as the program runs it.)
TEST_F(PatchInstall, AnAdministratorsKilledInstallKeepsTheDriverToItselfBehindPkexec) {
  TempDir grant;
  std::string pkexec, keeper, why;
  const std::string hold = temp_.file("hold-install");
  const std::string runs = temp_.file("preinstall-runs");
  if (!ForAnAdministrator(grant, hold, runs, &pkexec, &keeper, &why)) GTEST_SKIP() << why;
  if (HasFatalFailure()) return;
  const std::string plugin = driver_ + "/TavroPDE.plugin";
  auto asAdministrator = [&](const std::string& mode, tavro::process::Child* child, bool output) {
    return StartAsAdministrator(pkexec, keeper, mode, child, output);
  };

  tavro::process::Child first;
  ASSERT_TRUE(asAdministrator("install", &first, false));
  ASSERT_TRUE(tavro::testing::WaitUntil([&] { return fs::exists(runs); }))
      << "the installation begins";
  // The updater alone is killed: its installer, the script and the keeper run on.
  first.Stop(SIGKILL);
  first.Wait();
  const auto backupTaken = TreeSnapshot(Backup());
  const std::vector<std::string> mounted = PatchMounts();
  ASSERT_FALSE(backupTaken.empty()) << "the install took its backup";
  ASSERT_EQ(mounted.size(), 1u);
  ASSERT_TRUE(fs::exists(PatchFolderNote()));

  tavro::process::Child next;
  ASSERT_TRUE(asAdministrator("start", &next, true));
  std::string said;
  const int status = next.Wait(&said);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
  // Its answers, among the log lines the program writes to the same output.
  std::string answers;
  const std::regex answer("(recovered|clearing|refused|install)=(-?[0-9]+)");
  for (auto it = std::sregex_iterator(said.begin(), said.end(), answer);
       it != std::sregex_iterator(); ++it)
    answers += it->str() + " ";
  EXPECT_EQ(answers, "recovered=0 clearing=2 refused=1 install=-1 ")
      << "no recovery, no clearing and no install beside the live one\n"
      << said;
  EXPECT_EQ(TreeSnapshot(Backup()), backupTaken) << "the backup changed under the live install";
  EXPECT_EQ(PatchMounts(), mounted) << "its image was detached or another mounted";
  EXPECT_TRUE(fs::exists(PatchFolderNote())) << "its patch folder note was removed";
  EXPECT_EQ(ReadFile(runs), "run\n") << "a second installer ran";
  EXPECT_EQ(ReadFile(driver_ + "/" + kDriverVersionFile), "6.3.1\n");

  std::remove(hold.c_str());
  EXPECT_TRUE(tavro::testing::WaitUntil([&] {
    return ReadFile(driver_ + "/" + kDriverVersionFile) == "6.3.2\n";
  })) << "the orphaned install finishes";
  EXPECT_TRUE(tavro::testing::WaitUntil([&] { return fs::exists(Receipt()); }));
  EXPECT_TRUE(tavro::testing::WaitUntil([] { return tavro::driver_guard::TryTake().held(); }))
      << "the guard outlived the install";
  EXPECT_EQ(ReadFile(runs), "run\n");
}

// An administrator's install whose rights keeper is killed (by root) while the preinstall
// runs: the updater, whose rights reach the run only through pkexec, reads the run's end from
// the guard it holds. It touches nothing while the preinstall runs on, and once the run is
// over judges the install, whose end nothing told, failed and puts the driver back whole.
TEST_F(PatchInstall, AnAdministratorsInstallWaitsForTheRunOfItsKilledKeeperBehindPkexec) {
  TempDir grant;
  std::string pkexec, keeper, why;
  const std::string hold = temp_.file("hold-install");
  const std::string runs = temp_.file("preinstall-runs");
  if (!ForAnAdministrator(grant, hold, runs, &pkexec, &keeper, &why)) GTEST_SKIP() << why;
  if (HasFatalFailure()) return;
  struct LetGo {
    std::string hold;
    ~LetGo() { std::remove(hold.c_str()); }
  } letGo{hold};
  tavro::process::Child updater;
  ASSERT_TRUE(StartAsAdministrator(pkexec, keeper, "install", &updater, true, true));
  ::fcntl(updater.outputFd(), F_SETFL, O_NONBLOCK);
  std::string said;
  auto read = [&] {
    char buffer[4096];
    for (ssize_t n; (n = ::read(updater.outputFd(), buffer, sizeof buffer)) > 0;)
      said.append(buffer, static_cast<size_t>(n));
    return said;
  };
  ASSERT_TRUE(
      tavro::testing::WaitUntil([&] { return fs::exists(runs); }, tavro::testing::kSignBound))
      << read();
  const std::string judged = fs::canonical(keeper).string();
  pid_t keeperPid = -1;
  for (const pid_t pid : tavro::testing::DescendantsOf(updater.pid())) {
    if (tavro::testing::ReadProcessFile("/proc/" + std::to_string(pid) + "/cmdline")
            .rfind(judged + '\0', 0) == 0)
      keeperPid = pid;
  }
  ASSERT_GT(keeperPid, 0) << "no keeper beside the installer";
  ::kill(keeperPid, SIGKILL);
  EXPECT_TRUE(tavro::testing::WaitUntil(
      [&] { return read().find("waiting for the run's processes to end") != std::string::npos; },
      tavro::testing::kSignBound))
      << said;
  // The run lives on: nothing of it has been touched, and no end has been told.
  EXPECT_EQ(TreeSnapshot(Backup()), driverBefore_) << "the backup was put back under the live run";
  EXPECT_EQ(PatchMounts().size(), 1u) << "the image was detached under the live run";
  EXPECT_TRUE(fs::exists(PatchFolderNote()))
      << "the patch folder note was removed under the live run";
  EXPECT_EQ(read().find("install="), std::string::npos) << said;
  std::remove(hold.c_str());
  std::string rest;
  const int status = updater.Wait(&rest);
  said += rest;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
  EXPECT_NE(said.find("install=-1"), std::string::npos) << said;
  EXPECT_EQ(TreeSnapshot(driver_), driverBefore_);
  EXPECT_TRUE(PatchMounts().empty());
  EXPECT_FALSE(fs::exists(PatchFolderNote()));
  EXPECT_EQ(ReadFile(runs), "run\n");
}

}  // namespace

namespace {

// An administrator who is not root starts the updater: its clearing removes the update tool's
// copy that a cut tool left with the rights it asks pkexec for, under the tool's own lock,
// which it makes where missing as the tool does (root's, 0700); while a tool at work holds
// that lock, the copy stays.
TEST_F(PatchInstall, AnAdministratorsStartClearsAToolCopyOnlyUnderTheToolsLockBehindPkexecTable) {
  TempDir grant;
  std::string why;
  const std::string pkexec = tavro::testing::InstallRootStandin(grant, TAVRO_ROOT_STANDIN, &why);
  if (pkexec.empty()) GTEST_SKIP() << why;
  const std::string keeper = pkexec.substr(0, pkexec.rfind('/')) + "/" + priv::kRightsKeeperName;
  fs::copy_file(TAVRO_RIGHTS_KEEPER, keeper);
  ASSERT_EQ(::chmod(keeper.c_str(), 0755), 0);
  for (const std::string& open : {temp_.path(), root_, resources_})
    ASSERT_EQ(::chmod(open.c_str(), 0755), 0) << open;
  ASSERT_EQ(::chown(home_.c_str(), tavro::testing::kNobody, tavro::testing::kNobody), 0);
  const std::string installed = root_ + "/Applications/Tavro Driver Updater.app";
  const std::string copy = tavro::update_tool_lock::HiddenCopyPath(installed);
  const std::string lock = tavro::update_tool_lock::LockPath(installed);
  for (const bool toolAtWork : {false, true}) {
    SCOPED_TRACE(toolAtWork ? "a tool at work" : "a cut tool's copy");
    fs::create_directories(copy + "/Contents/MacOS");
    WriteFile(copy + "/Contents/version", "half");
    tavro::update_tool_lock::Lock held;
    if (toolAtWork) {
      bool busy = false;
      held = tavro::update_tool_lock::TryTake(installed, &why, &busy);
      ASSERT_TRUE(held.held()) << why;
    }
    tavro::process::Child start;
    ASSERT_TRUE(
        start.Start(tavro::testing::AsNobody({TAVRO_ADMIN_UPDATER, pkexec, keeper, resources_,
                                              "clear", image_, driver_ + "/TavroPDE.plugin"})));
    std::string said;
    const int status = start.Wait(&said);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
    EXPECT_NE(said.find(toolAtWork ? "found=1 cleared=0 refused=0" : "found=1 cleared=1 refused=0"),
              std::string::npos)
        << said;
    EXPECT_EQ(fs::exists(copy), toolAtWork);
    struct stat st {};
    ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }
}

}  // namespace

namespace {

// The Applications folder of a group (root's, group-writable, nobody's group) or of a plain
// owner (nobody's), and for comparison of root's alone. When the rights come to copy the
// patch folder note into place, nobody swaps in a link at its name to a file or a folder of
// root's. Where nobody may write, the note is never made by name there: the patch fails
// before anything changes, saying so, and root's file and folder stay as they were.
TEST_F(PatchInstall, ThePatchFolderNoteIsMadeOnlyWhereRootAloneWritesTable) {
  if (::geteuid() != 0) GTEST_SKIP() << "a plain user's swap needs root to become nobody";
  const uid_t nobody = 65534;
  const struct {
    const char* name;
    uid_t owner;
    mode_t mode;
    bool toFolder;  // the link leads to a folder of root's, else to a file of root's
    bool made;
  } cases[] = {
      {"a group's, a link to a file", 0, 0775, false, false},
      {"a group's, a link to a folder", 0, 0775, true, false},
      {"a plain owner's, a link to a file", nobody, 0755, false, false},
      {"a plain owner's, a link to a folder", nobody, 0755, true, false},
      {"root's alone (last: it installs the patch)", 0, 0755, false, true},
  };
  ASSERT_EQ(::chmod(temp_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
  const std::string apps = root_ + "/Applications";
  const std::string rootsFile = temp_.file("roots-file");
  const std::string rootsFolder = temp_.mkdir("roots-folder");
  ASSERT_EQ(::chmod(rootsFolder.c_str(), 0700), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    products_.clear();
    recorder_.Clear();
    fs::remove(root_ + "/seen-handover");
    fs::remove(PatchFolderNote());
    WriteFile(rootsFile, "root's own");
    ASSERT_EQ(::chmod(rootsFile.c_str(), 0600), 0);
    ASSERT_EQ(::chown(apps.c_str(), c.owner, nobody), 0);
    ASSERT_EQ(::chmod(apps.c_str(), c.mode), 0);
    const std::string target = c.toFolder ? rootsFolder : rootsFile;
    fake_->SetHandler("/bin/cp", [&](const std::vector<std::string>& argv) {
      if (argv.back() == PatchFolderNote())
        (void)tavro::process::Run(
            tavro::testing::AsNobody({"ln", "-s", "--", target, PatchFolderNote()}));
      const tavro::process::Result real = tavro::process::Run(argv);
      priv::RunResult r;
      r.started = real.started;
      r.rawStatus = real.rawStatus;
      return r;
    });
    AddMain({Patch(6071)});
    Install();

    EXPECT_EQ(ReadFile(rootsFile), "root's own");
    struct stat st {};
    ASSERT_EQ(::lstat(rootsFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(fs::is_empty(rootsFolder)) << "something was made through nobody's link";
    const auto messages = recorder_.Of(ID_INSTALL_MESSAGE);
    if (c.made) {
      EXPECT_EQ(ReadFile(root_ + "/seen-handover"), driver_);
      EXPECT_TRUE(messages.empty());
    } else {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].text,
                "Permission denied when tring to create file under /Application!");
      EXPECT_EQ(TreeSnapshot(driver_), driverBefore_);
      for (const auto& run : fake_->Runs())
        EXPECT_NE(run.back(), PatchFolderNote()) << "the note was made by name: " << run.at(0);
    }
  }
}

}  // namespace
