// tavrod and tavrobidi ended in the middle of writing (a held write, then the end a user or
// the watcher's time limit brings): the published data file never changes to a cut one, and
// the next run leaves no temporary file behind. The build's extension folder is copied
// beneath a temporary system root; a private cupsd holds the queue.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <thread>

#include "platform/plist.h"
#include "platform/process.h"
#include "serverdata/testing/chunked_reader.h"
#include "testsupport/private_cupsd.h"
#include "testsupport/processes.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"
#include "watcher/tavrod.h"

namespace {

namespace fs = std::filesystem;
using tavro::testing::ReadFile;
using tavro::testing::ScopedEnv;
using tavro::testing::WriteFile;

const char kExtension[] = "/Library/Printers/Tavro/PDEs/ZU731406";

// The temporaries that a replacement leaves when it is cut: ".<name>.XXXXXX".
std::vector<std::string> Temporaries(const std::string& folder) {
  static const std::regex kTemporary(R"(\..+\.[A-Za-z0-9]{6})");
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    if (std::regex_match(name, kTemporary)) found.push_back(entry.path());
  }
  return found;
}

bool Decodes(const std::string& fileText) {
  const std::vector<std::string> names = tavro::chunked::DataFileEntryNames(fileText);
  if (names.empty()) return false;
  for (const std::string& name : names) {
    std::wstring text;
    if (!tavro::chunked::ReadDataFileEntry(fileText, name, text)) return false;
  }
  return true;
}

class TavrodInterrupted : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!cupsd_.Start()) GTEST_SKIP() << "no private cupsd: " << cupsd_.error();
    pde_ = root_.file(std::string(kExtension).substr(1));
    fs::create_directories(fs::path(pde_).parent_path());
    fs::copy(TAVRO_PDE_DIR, pde_, fs::copy_options::recursive);
    fs::permissions(pde_, fs::perms(0755));
    caches_ = root_.mkdir("Library/Caches");
    root_.mkdir("System/Library/CoreServices");
    tavro::plist::Value version = tavro::plist::Value::MakeDict();
    version.dict.emplace_back("ProductVersion", tavro::plist::Value::MakeString("10.15.7"));
    ASSERT_TRUE(tavro::plist::WriteFileAtomic(
        root_.file("System/Library/CoreServices/SystemVersion.plist"), version));
    tavro::plist::Value delay = tavro::plist::Value::MakeDict();
    delay.dict.emplace_back("delay", tavro::plist::Value::MakeInteger(1));
    ASSERT_TRUE(tavro::plist::WriteFileAtomic(caches_ + "/tavdodDelay.plist", delay));
    ASSERT_TRUE(WriteFile(
        root_.file("Office.src.ppd"),
        tavro::testing::MinimalPpdText(
            {std::string("*APDialogExtension: \"") + kExtension + "/TavroBidiPDEs.plugin\""})));
    ASSERT_EQ(
        cupsd_.AddQueue("Office", root_.file("Office.src.ppd"), "socket://127.0.0.11").exitStatus,
        0);
    ASSERT_TRUE(WriteFile(published(), "published earlier\n"));
  }

  std::string published() const { return pde_ + "/Office.bididata"; }
  std::string signal() const { return root_.file("held"); }

  std::vector<std::string> Environment() const {
    // "localhost": the scheduler hands a local PPD over as a link only to a local client.
    return {"CUPS_SERVER=localhost:" + std::to_string(cupsd_.port()),
            "CUPS_SERVERROOT=" + cupsd_.serverRoot(), "TAVRO_SYSTEM_ROOT=" + root_.path(),
            std::string("TAVRO_PRINTSERVER_FIXTURES=") + TAVRO_SAMPLE_PRINTSERVERS};
  }
  std::vector<std::string> Holding(const std::string& match) const {
    std::vector<std::string> env = Environment();
    env.push_back(std::string("LD_PRELOAD=") + TAVRO_HOLD_CHANGE_LIBRARY);
    env.push_back("TAVRO_HOLD_WRITE=" + match);
    env.push_back("TAVRO_HOLD_CHANGE_SIGNAL=" + signal());
    return env;
  }

  // The tavrod program, run to its end; its output.
  std::string RunTavrod(const std::vector<std::string>& environment) {
    tavro::process::Options options;
    options.mergeError = true;
    options.environment = environment;
    tavro::process::Result r = tavro::process::Run({pde_ + "/tavrod"}, options);
    EXPECT_TRUE(r.succeeded()) << r.output;
    return r.output;
  }

  void ExpectNoTemporaries() {
    for (const std::string& folder : {pde_, caches_})
      for (const std::string& path : Temporaries(folder)) ADD_FAILURE() << "left: " << path;
  }

  tavro::testing::PrivateCupsd cupsd_;
  tavro::testing::TempDir root_;
  std::string pde_, caches_;
};

// tavrobidi held in the middle of writing its data file; the watcher's time limit then asks
// it to end. The published file stays as it was; the next run publishes whole data.
TEST_F(TavrodInterrupted, QueryEndedDuringItsCommitPublishesNothing) {
  std::string said;
  {
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const std::string& item : Holding(".dupdata")) {
      const size_t eq = item.find('=');
      env.push_back(
          std::make_unique<ScopedEnv>(item.substr(0, eq).c_str(), item.substr(eq + 1).c_str()));
    }
    tavro::watcher::WatcherEnvironment watcher;
    watcher.ownFolder = pde_;
    watcher.out = std::tmpfile();
    // The time limit is all tavrobidi has to reach its held write: a limit shorter than the
    // program's own 60 s would end it first on a loaded machine. Waits of 100 ms, for an end
    // soon after the limit.
    watcher.bidiTick = std::chrono::milliseconds(100);
    watcher.bidiTermAfterTicks = 600;
    const char* argv[] = {"tavrod"};
    // On a thread of its own: libcups reads CUPS_SERVER and CUPS_SERVERROOT once per thread,
    // and this one has talked to the scheduler before they were set.
    int status = -1;
    std::thread([&] { status = tavro::watcher::TavrodMain(1, argv, watcher); }).join();
    EXPECT_EQ(status, 0);
    std::rewind(watcher.out);
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, watcher.out)) > 0;)
      said.append(buffer, n);
    std::fclose(watcher.out);
  }
  ASSERT_TRUE(fs::exists(signal())) << "tavrobidi was never held: " << said;
  EXPECT_NE(said.find("sudden exit. tavrobidi exit with 1"), std::string::npos) << said;
  EXPECT_EQ(ReadFile(published()), "published earlier\n");

  // A run of its own afterwards publishes whole data and leaves nothing behind.
  const std::string output = RunTavrod(Environment());
  EXPECT_TRUE(Decodes(ReadFile(published()))) << output;
  EXPECT_EQ(ReadFile(published()), ReadFile(pde_ + "/Office.dupdata"));
  ExpectNoTemporaries();
}

// tavrod killed in the middle of each file it replaces: the next run removes what the
// killed one left and publishes whole data.
TEST_F(TavrodInterrupted, KilledWriterLeavesNoTemporaryAfterTheNextRun) {
  const struct {
    const char* label;
    const char* match;  // the temporary tavrod is held writing
  } cases[] = {
      {"installed-printers plist", "/.com.zuv.InstalledPrinters.plist."},
      {"PPD copy", "/.Office.ppd."},
      {"published data file", "/.Office.bididata."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(signal());
    fs::remove(pde_ + "/Office.ppd");
    ASSERT_TRUE(WriteFile(published(), "published earlier\n"));
    tavro::process::Options options;
    options.mergeError = true;
    options.environment = Holding(c.match);
    tavro::process::Child tavrod;
    ASSERT_TRUE(tavrod.Start({pde_ + "/tavrod"}, options));
    const bool held =
        tavro::testing::WaitUntil([&] { return fs::exists(signal()); }, tavro::testing::kSignBound);
    tavrod.Stop(SIGKILL);
    std::string output;
    tavrod.Wait(&output);
    ASSERT_TRUE(held) << output;
    EXPECT_EQ(Temporaries(pde_).size() + Temporaries(caches_).size(), 1u)
        << "the kill left its temporary";

    output = RunTavrod(Environment());
    EXPECT_TRUE(Decodes(ReadFile(published()))) << output;
    ExpectNoTemporaries();
  }
}

// The language goes from "en" to "de", whose publication is killed half-written, and back:
// the runs that follow answer what is published and replace nothing, yet the killed run's
// temporary goes with the first of them; the temporary of a writer still at work stays.
TEST_F(TavrodInterrupted, KilledWritersTemporaryGoesWhenTheAnswerIsUnchanged) {
  const std::string language = root_.mkdir("Library/Caches/ZUV") + "/localeCode.txt";
  ASSERT_TRUE(WriteFile(language, "en"));
  std::string output = RunTavrod(Environment());
  const std::string english = ReadFile(published());
  ASSERT_TRUE(Decodes(english)) << output;

  ASSERT_TRUE(WriteFile(language, "de"));
  tavro::process::Options options;
  options.mergeError = true;
  options.environment = Holding("/.Office.bididata.");
  tavro::process::Child tavrod;
  ASSERT_TRUE(tavrod.Start({pde_ + "/tavrod"}, options));
  const bool held =
      tavro::testing::WaitUntil([&] { return fs::exists(signal()); }, tavro::testing::kSignBound);
  tavrod.Stop(SIGKILL);
  tavrod.Wait(&output);
  ASSERT_TRUE(held) << output;
  const std::vector<std::string> killed = Temporaries(pde_);
  ASSERT_EQ(killed.size(), 1u);
  EXPECT_EQ(ReadFile(published()), english);

  // A writer at work holds its temporary locked until it renames it.
  const std::string live = pde_ + "/.Office.bididata.Live01";
  const int liveFd = ::open(live.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(liveFd, 0);
  ASSERT_EQ(::flock(liveFd, LOCK_EX | LOCK_NB), 0);

  ASSERT_TRUE(WriteFile(language, "en"));
  for (const char* run : {"first run back in en", "second run back in en"}) {
    output = RunTavrod(Environment());
    EXPECT_EQ(ReadFile(published()), english) << run << ": " << output;
    EXPECT_FALSE(fs::exists(killed.front())) << run;
    EXPECT_TRUE(fs::exists(live)) << run;
  }
  ::close(liveFd);
}

// The queue is removed while tavrobidi queries its server (tavrobidi stopped in the middle of
// its query until the scheduler has let the queue go): nothing is published for the queue
// that is no more, and tavrod says why.
TEST_F(TavrodInterrupted, QueueRemovedDuringItsQueryGetsNothingPublished) {
  // The server answers its first call slowly, so that the query is found running.
  const std::string servers = root_.mkdir("servers");
  fs::copy(std::string(TAVRO_SAMPLE_PRINTSERVERS) + "/127.0.0.11", servers + "/127.0.0.11",
           fs::copy_options::recursive);
  ASSERT_TRUE(WriteFile(servers + "/127.0.0.11/faults.json",
                        "{\"SDMInitialize\": {\"sleepMs\": 3000}}"));
  std::vector<std::string> environment = Environment();
  for (std::string& item : environment) {
    if (item.rfind("TAVRO_PRINTSERVER_FIXTURES=", 0) == 0) {
      item = "TAVRO_PRINTSERVER_FIXTURES=" + servers;
    }
  }
  tavro::process::Options options;
  options.mergeError = true;
  options.environment = environment;
  tavro::process::Child tavrod;
  ASSERT_TRUE(tavrod.Start({pde_ + "/tavrod"}, options));
  const std::string bidi = pde_ + "/tavrobidi";
  pid_t query = -1;
  tavro::testing::WaitUntil(
      [&] {
        for (const auto& p : tavro::testing::ProcessCommandLines()) {
          if (p.arguments.rfind(bidi + '\0', 0) == 0) query = p.pid;
        }
        return query > 0;
      },
      std::chrono::seconds(120));
  // Stopped, it stays in its query however long the removal takes.
  const bool stopped = query > 0 && ::kill(query, SIGSTOP) == 0 &&
                       !tavro::testing::ProcessEnded(query);
  const auto removal = cupsd_.RunClient({"lpadmin", "-x", "Office"});
  if (query > 0) ::kill(query, SIGCONT);
  std::string output;
  tavrod.Wait(&output);
  ASSERT_TRUE(stopped) << "tavrobidi was not found in its query: " << output;
  ASSERT_EQ(removal.exitStatus, 0) << removal.output;
  EXPECT_EQ(ReadFile(published()), "published earlier\n") << output;
  EXPECT_NE(output.find("skipped Office: the queue was removed or changed during its query"),
            std::string::npos)
      << output;
}

}  // namespace
