// tavrod's rules for device URIs, extension lines, the watch plan, trust and publication.
#include "queue_rules.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "monitor.h"
#include "platform/plist.h"
#include "platform/text_file.h"
#include "testsupport/fifo_watchdog.h"
#include "testsupport/file_util.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"

namespace {

using namespace tavro::watcher;
using tavro::testing::ReadFile;
using tavro::testing::WriteFile;

TEST(QueueRules, AddressOfDeviceUri) {
  struct Case {
    const char* uri;
    const char* address;
  } cases[] = {
      {"socket://10.0.0.5:9100", "10.0.0.5:9100"},
      {"socket://127.0.0.12", "127.0.0.12"},
      {"dnssd://Printer._ipp._tcp.local./?uuid=1", "dnssd://Printer._ipp._tcp.local."},
      {"mdns://Printer._printer._tcp.local./", "mdns://Printer._printer._tcp.local."},
      {"ipp://host.example:631/printers/q", "host.example:631"},
      {"lpd://10.1.1.1/queue", "10.1.1.1"},
      {"file:///dev/null", ""},
      {"socket:10.0.0.5", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(AddressOfDeviceUri(c.uri), c.address) << c.uri;
}

TEST(QueueRules, ExtensionFolderOfLine) {
  // The keyword, ": " and the opening quote take 21 characters. With a 20-character plug-in and
  // the closing quote, that makes the 42 the cut subtracts.
  const std::string plugin = "TavroBidiPDEs.plugin";  // 20 characters, as the cut assumes
  ASSERT_EQ(plugin.size(), 20u);
  const std::string longFolder = "/" + std::string(300, 'f');
  struct Case {
    const char* label;
    std::string line;
    std::optional<std::string> folder;
    bool fits;
  } cases[] = {
      {"folder with its slash",
       "*APDialogExtension: \"/Library/Printers/Tavro/PDEs/ZU731406/" + plugin + "\"",
       std::string("/Library/Printers/Tavro/PDEs/ZU731406/"), true},
      {"no keyword", "*PCFileName: \"ZUOFFICE.PPD\"", std::nullopt, true},
      {"shorter than 42 characters: the rest", "*APDialogExtension: \"/x/ab.plugin\"",
       std::string("/x/ab.plugin\""), true},
      {"fewer than 21 characters after the keyword", "*APDialogExtension: ", std::nullopt, false},
      {"cut above 255 bytes", "*APDialogExtension: \"" + longFolder + "/" + plugin + "\"",
       std::nullopt, false},
  };
  for (const Case& c : cases) {
    // Starts false, so the "no keyword" case proves that the call sets fits to true itself rather
    // than leaving it as it was.
    bool fits = false;
    EXPECT_EQ(ExtensionFolderOfLine(c.line, &fits), c.folder) << c.label;
    EXPECT_EQ(fits, c.fits) << c.label;
  }
}

TEST(QueueRules, WatchPlan) {
  struct Case {
    int delay;
    int passes, pause, rest;
    bool logged;
  } cases[] = {
      {12, 2, 5, 2, true},   {5, 1, 5, 0, true},     {3, 1, 3, 0, true},     {1, 1, 1, 0, true},
      {0, 120, 5, 0, false}, {-1, 120, 5, 0, false}, {600, 120, 5, 0, true}, {601, 120, 5, 1, true},
  };
  for (const Case& c : cases) {
    const WatchPlan plan = PlanForDelay(c.delay);
    EXPECT_EQ(plan.passes, c.passes) << c.delay;
    EXPECT_EQ(plan.pauseSeconds, c.pause) << c.delay;
    EXPECT_EQ(plan.restSeconds, c.rest) << c.delay;
    EXPECT_EQ(plan.logDelay, c.logged) << c.delay;
  }
}

TEST(QueueRules, DelayOfPlist) {
  tavro::testing::TempDir dir;
  using tavro::plist::Value;
  auto dictWith = [](Value v) {
    Value d = Value::MakeDict();
    d.dict.emplace_back("delay", v);
    return d;
  };
  struct Case {
    const char* label;
    std::optional<Value> plist;
    const char* raw;
    int delay;
  } cases[] = {
      {"a number", dictWith(Value::MakeInteger(12)), nullptr, 12},
      {"a text holding a number", dictWith(Value::MakeString("15")), nullptr, 15},
      {"a text", dictWith(Value::MakeString("soon")), nullptr, 0},
      {"negative", dictWith(Value::MakeInteger(-1)), nullptr, -1},
      {"no key", Value::MakeDict(), nullptr, 0},
      {"not a dictionary", Value::MakeArray(), nullptr, 0},
      {"malformed", std::nullopt, "<plist><dict><key>delay", 0},
      {"no file", std::nullopt, nullptr, 0},
  };
  for (const Case& c : cases) {
    const std::string path = dir.file("tavdodDelay.plist");
    ::unlink(path.c_str());
    if (c.plist) {
      ASSERT_TRUE(tavro::plist::WriteFileAtomic(path, *c.plist));
    }
    if (c.raw) {
      // Raw text written with WriteFile, because a plist writer cannot produce this cut-off
      // document.
      ASSERT_TRUE(WriteFile(path, c.raw));
    }
    EXPECT_EQ(DelayOfPlist(path), c.delay) << c.label;
  }
}

TEST(QueueRules, PublicationOfTheDataFile) {
  struct Case {
    const char* label;
    std::optional<std::string> dupdata;
    std::optional<std::string> bididata;
    bool published;
    std::optional<std::string> after;
  } cases[] = {
      {"identical", std::string("same\n"), std::string("same\n"), false, std::string("same\n")},
      {"different", std::string("new\n"), std::string("old\n"), true, std::string("new\n")},
      {"no published file yet", std::string("new\n"), std::nullopt, true, std::string("new\n")},
      {"missing data file", std::nullopt, std::string("old\n"), false, std::string("old\n")},
      {"empty data file is never published", std::string(""), std::string("old\n"), false,
       std::string("old\n")},
  };
  for (const Case& c : cases) {
    tavro::testing::TempDir dir;
    const std::string dup = dir.file("Office.dupdata");
    const std::string bidi = dir.file("Office.bididata");
    if (c.dupdata) {
      ASSERT_TRUE(WriteFile(dup, *c.dupdata));
    }
    if (c.bididata) {
      ASSERT_TRUE(WriteFile(bidi, *c.bididata));
    }
    // Taken before publishing so the inode can be compared afterwards. When the published file is
    // missing, stat fails and leaves the zeroed struct, which is only compared in cases where a
    // published file existed.
    struct stat before {};
    ::stat(bidi.c_str(), &before);
    EXPECT_EQ(PublishDataFile(dup, bidi), c.published) << c.label;
    EXPECT_EQ(
        std::filesystem::exists(bidi) ? std::optional<std::string>(ReadFile(bidi)) : std::nullopt,
        c.after)
        << c.label;
    struct stat now {};
    ::stat(bidi.c_str(), &now);
    // A refusal must leave the very same file in place, not a rewritten copy with the same bytes:
    // a changed inode would reveal a rename.
    if (!c.published && c.bididata) {
      EXPECT_EQ(now.st_ino, before.st_ino) << c.label << ": left untouched";
    }
  }
}

// What tavrobidi printed and how it ended decide whether its data file is published.
TEST(QueueRules, QueryEndedWhole) {
  // Raw waitpid statuses: an exit code sits in bits 8 to 15, so 1 << 8 is exit status 1. A bare
  // signal number in the low bits means the process was ended by that signal.
  const int exited = 0;          // exit status 0
  const int killed = SIGKILL;    // ended by a signal
  const int exitedOne = 1 << 8;  // exit status 1
  struct Case {
    const char* label;
    const char* output;
    int status;
    bool whole;
  } cases[] = {
      {"completed query", "tavrobidi exit with 0sudden exit.tavrobidi exit with 0", exited, true},
      {"failed query", "tavrobidi exit with 5sudden exit.tavrobidi exit with 0", exited, false},
      {"status that only begins with 0", "tavrobidi exit with 0123", exited, false},
      {"negative status", "tavrobidi exit with -2sudden exit.tavrobidi exit with 0", exited, false},
      {"cut short during the query", "sudden exit. tavrobidi exit with 1", exited, false},
      {"completed, then a late termination line",
       "tavrobidi exit with 0sudden exit. tavrobidi exit with 1", exited, false},
      {"ended before any query", "sudden exit.tavrobidi exit with 0", exited, false},
      {"nothing said", "", exited, false},
      {"killed after its status line", "tavrobidi exit with 0", killed, false},
      {"another exit status", "tavrobidi exit with 0sudden exit.tavrobidi exit with 0", exitedOne,
       false},
  };
  for (const Case& c : cases) EXPECT_EQ(QueryEndedWhole(c.output, c.status), c.whole) << c.label;
}

TEST(QueueRules, PublicationNeverFollowsALink) {
  tavro::testing::TempDir dir;
  tavro::testing::TempDir elsewhere;
  ASSERT_TRUE(WriteFile(elsewhere.file("target"), "keep\n"));
  ASSERT_TRUE(WriteFile(dir.file("Office.dupdata"), "new\n"));
  // The published path is a link: publishing must replace the link itself, since the new bytes are
  // renamed over it, and the file it pointed at keeps "keep\n".
  ASSERT_EQ(::symlink(elsewhere.file("target").c_str(), dir.file("Office.bididata").c_str()), 0);
  EXPECT_TRUE(PublishDataFile(dir.file("Office.dupdata"), dir.file("Office.bididata")));
  EXPECT_EQ(ReadFile(elsewhere.file("target")), "keep\n");
  EXPECT_EQ(ReadFile(dir.file("Office.bididata")), "new\n");
  // Here the fresh data file is the link, and it is refused as a source.
  ASSERT_EQ(::symlink(elsewhere.file("target").c_str(), dir.file("Link.dupdata").c_str()), 0);
  EXPECT_FALSE(PublishDataFile(dir.file("Link.dupdata"), dir.file("Link.bididata")))
      << "a data file reached through a link is not published";
}

// The query's limit on a loop that wakes late at every tick, as on a loaded machine: it waits
// as long as the ticks allow, comes round `late` after that, and asks tavrobidi to end once
// the limit's 121 ticks of 500 ms are taken. The limit counts from the start: it is reached
// within one late wake-up of 60.5 s, however late each wake-up is.
TEST(QueueRules, QueryLimitCountsFromTheStart) {
  using namespace std::chrono;
  // Each lateness is traced. At 1700 ms the first wake-up comes at 2200 ms and takes the four
  // ticks due at 500 to 2000 ms. The next wait is 300 ms, up to the tick at 2500 ms, so lateness
  // never shifts the ticks.
  const milliseconds lateness[] = {0ms, 1ms, 120ms, 499ms, 500ms, 1700ms};
  for (const milliseconds late : lateness) {
    const QueryTicks::Clock::time_point start{};
    QueryTicks clock(start, 500ms);
    auto now = start;
    int ticks = 0;
    int wakes = 0;
    // The cap of 1000 wake-ups ends the loop even if ticks were never handed out, so the test
    // fails instead of hanging.
    while (ticks < 121 && wakes++ < 1000) {
      const milliseconds wait = clock.WaitAt(now);
      EXPECT_LE(wait, 500ms) << "late " << late.count();
      now += wait + late;
      ticks += clock.TakeDue(now);
    }
    // 121 ticks of 500 ms put the limit at 60.5 s from the start. A late wake-up can overshoot
    // that by at most one lateness.
    const milliseconds limit = duration_cast<milliseconds>(now - start);
    EXPECT_GE(limit, 60500ms) << "late " << late.count();
    EXPECT_LE(limit, 60500ms + late) << "late " << late.count();
  }
}

// Waits end at the ticks' own times, never before the next one and never twice for one tick.
TEST(QueueRules, QueryTicksWaitForTheNextTick) {
  using namespace std::chrono;
  const QueryTicks::Clock::time_point start{};
  QueryTicks clock(start, 500ms);
  // Worked: at 499 ms no tick is due, and the next is 1 ms away. At 1600 ms the ticks at 500, 1000
  // and 1500 ms are due, so the wait is zero until they are taken. After taking them, the next
  // tick is at 2000 ms, 400 ms on.
  EXPECT_EQ(clock.WaitAt(start), 500ms);
  EXPECT_EQ(clock.TakeDue(start + 499ms), 0);
  EXPECT_EQ(clock.WaitAt(start + 499ms), 1ms);
  EXPECT_EQ(clock.WaitAt(start + 1600ms), 0ms) << "three ticks are due and not taken";
  EXPECT_EQ(clock.TakeDue(start + 1600ms), 3);
  EXPECT_EQ(clock.TakeDue(start + 1600ms), 0) << "a tick is taken once";
  EXPECT_EQ(clock.WaitAt(start + 1600ms), 400ms) << "the next tick is the start's 2 s";
  EXPECT_EQ(clock.TakeDue(start + 2000ms), 1);
}

TEST(QueueRules, TrustedProgram) {
  struct Case {
    const char* label;
    mode_t fileMode;
    mode_t folderMode;
    bool link;
    bool trusted;
  } cases[] = {
      {"root or own, 0755 in 0755", 0755, 0755, false, true},
      {"group-writable program", 0775, 0755, false, false},
      {"world-writable program", 0757, 0755, false, false},
      {"group-writable folder", 0755, 0775, false, false},
      {"world-writable sticky folder", 0755, 01777, false, false},
      {"a link", 0755, 0755, true, false},
  };
  for (const Case& c : cases) {
    tavro::testing::TempDir dir;
    const std::string folder = dir.mkdir("pde");
    const std::string program = folder + "/tavrobidi";
    if (c.link) {
      ASSERT_TRUE(WriteFile(dir.file("real"), "#!/bin/sh\n"));
      ASSERT_EQ(::symlink(dir.file("real").c_str(), program.c_str()), 0);
    } else {
      ASSERT_TRUE(WriteFile(program, "#!/bin/sh\n"));
      ::chmod(program.c_str(), c.fileMode);
    }
    ::chmod(folder.c_str(), c.folderMode);
    std::string reason;
    EXPECT_EQ(IsTrustedProgram(program, &reason), c.trusted) << c.label << " " << reason;
  }
}

TEST(Monitor, MakersPpdAndItsExtensionFolder) {
  tavro::testing::TempDir dir;
  WatcherEnvironment env;
  env.ownFolder = dir.path();
  struct Case {
    const char* label;
    std::string ppd;
    bool maker;
    bool fits;
    const char* folder;
  } cases[] = {
      {"company text", "*Manufacturer: \"Corvantis\"\n", true, true, ""},
      {"maker's file name", "*PCFileName: \"ZUOFFICE.PPD\"\r\n", true, true, ""},
      {"another maker's file name", "*PCFileName: \"HPLJ.PPD\"\n", false, true, ""},
      {"an extension line of another maker counts, last line wins",
       "*APDialogExtension: \"/A/B/C/TavroBidiPDEs.plugin\"\r"
       "*APDialogExtension: \"/Other/Dir/TavroBidiPDEs.plugin\"",
       true, true, "/Other/Dir/"},
      {"a line that does not fit", "*APDialogExtension: \n", true, false, ""},
  };
  for (const Case& c : cases) {
    monitor m(env);
    ASSERT_TRUE(WriteFile(dir.file("q.ppd"), c.ppd));
    // Starts true: the expectation of false can only come from the call.
    bool fits = true;
    EXPECT_EQ(m.checkIfZUVPPD(dir.file("q.ppd"), &fits), c.maker) << c.label;
    EXPECT_EQ(fits, c.fits) << c.label;
    EXPECT_EQ(m.PDEinstallPath, c.folder) << c.label;
  }
}

// A watcher whose extension folder is "pde" in a folder of its own, with the paths of a
// queue's PPD and of its copy set.
struct CopyBed {
  tavro::testing::TempDir dir;
  WatcherEnvironment env;
  std::unique_ptr<monitor> watcher;
  // The monitor is made in the body, through a pointer, because a plain member would be built
  // before ownFolder is set. The queue's PPD sits outside the extension folder, and its copy
  // inside it.
  CopyBed() {
    env.ownFolder = dir.mkdir("pde");
    watcher = std::make_unique<monitor>(env);
    watcher->sessionPPDPath = dir.file("cups-Office.ppd");
    watcher->sessionPPDCopyPath = dir.file("pde/Office.ppd");
  }
};

TEST(Monitor, PpdCopyIsRefreshedOnlyWhenItsFileNameLineDiffers) {
  CopyBed bed;
  monitor& m = *bed.watcher;
  ASSERT_TRUE(WriteFile(m.sessionPPDPath, "*PCFileName: \"ZUA.PPD\"\n*X: 1\n"));
  // The first call copies because no copy exists yet.
  EXPECT_TRUE(m.copySessionPPD());
  EXPECT_EQ(ReadFile(m.sessionPPDCopyPath), "*PCFileName: \"ZUA.PPD\"\n*X: 1\n");
  ASSERT_TRUE(WriteFile(m.sessionPPDPath, "*PCFileName: \"ZUA.PPD\"\n*X: 2\n"));
  // Only the PCFileName line is compared, so a changed "*X" line leaves the old copy in place.
  EXPECT_FALSE(m.copySessionPPD()) << "only the file name line decides";
  EXPECT_EQ(ReadFile(m.sessionPPDCopyPath), "*PCFileName: \"ZUA.PPD\"\n*X: 1\n");
  ASSERT_TRUE(WriteFile(m.sessionPPDPath, "*PCFileName: \"ZUB.PPD\"\n"));
  EXPECT_TRUE(m.copySessionPPD());
  EXPECT_EQ(ReadFile(m.sessionPPDCopyPath), "*PCFileName: \"ZUB.PPD\"\n");
}

// What lies at the copy's path is read only as a plain file: a FIFO never holds the watcher
// and a link never stands in for the copy; either is replaced by a plain copy of the
// queue's PPD, and whatever a link pointed at stays as it was.
TEST(Monitor, PpdCopyThatIsNoPlainFileIsReplaced) {
  // In the second case the queue's PPD has no file name line, yet it is still copied: a FIFO copy
  // cannot be read as a plain file, which counts as different from an empty line. In the link case
  // the target has the same file name line, but it is still replaced.
  const std::string queuePpd = "*PCFileName: \"ZUA.PPD\"\n*X: 1\n";
  const struct {
    const char* label;
    bool fifo;          // else a link to a file with the same file name line
    std::string queue;  // the queue's PPD
  } cases[] = {
      {"FIFO", true, queuePpd},
      {"FIFO, queue's PPD without a file name line", true, "*X: 1\n"},
      {"link to a PPD with the same file name line", false, queuePpd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CopyBed bed;
    monitor& m = *bed.watcher;
    ASSERT_TRUE(WriteFile(m.sessionPPDPath, c.queue));
    const std::string target = bed.dir.file("elsewhere.ppd");
    ASSERT_TRUE(WriteFile(target, queuePpd));
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(m.sessionPPDCopyPath.c_str(), 0644), 0);
    } else {
      ASSERT_EQ(::symlink(target.c_str(), m.sessionPPDCopyPath.c_str()), 0);
    }
    bool copied = false;
    EXPECT_TRUE(tavro::testing::ReturnsWithoutWaitingOnFifo(m.sessionPPDCopyPath,
                                                            [&] { copied = m.copySessionPPD(); }));
    EXPECT_TRUE(copied);
    struct stat st;
    ASSERT_EQ(::lstat(m.sessionPPDCopyPath.c_str(), &st), 0);
    ASSERT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadFile(m.sessionPPDCopyPath), c.queue);
    // Whatever the link pointed at keeps its bytes, because the link is replaced rather than
    // written through.
    EXPECT_EQ(ReadFile(target), queuePpd);
  }
}

// A queue's PPD is read only as a plain file of at most the PPD bound: a FIFO in its place
// never holds the watcher, and neither a maker's PPD past the bound nor a link to one is
// taken as the maker's or copied.
TEST(Monitor, QueuePpdIsReadOnlyAsAPlainFileWithinTheBound) {
  const std::string makers = "*PCFileName: \"ZUA.PPD\"\n*X: 1\n";
  enum class Kind { kPlain, kFifo, kOversized, kLink };
  const struct {
    const char* label;
    Kind kind;
    bool read;  // taken as the maker's PPD and copied
  } cases[] = {
      {"plain", Kind::kPlain, true},
      {"FIFO", Kind::kFifo, false},
      {"past the bound", Kind::kOversized, false},
      {"link to a maker's PPD", Kind::kLink, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CopyBed bed;
    monitor& m = *bed.watcher;
    const std::string target = bed.dir.file("elsewhere.ppd");
    ASSERT_TRUE(WriteFile(target, makers));
    switch (c.kind) {
      case Kind::kPlain:
        ASSERT_TRUE(WriteFile(m.sessionPPDPath, makers));
        break;
      case Kind::kFifo:
        ASSERT_EQ(::mkfifo(m.sessionPPDPath.c_str(), 0644), 0);
        break;
      case Kind::kOversized: {
        std::string text = makers;
        // Each comment line is 2 + 77 + 1 = 80 bytes. They are appended until the text first
        // exceeds kMaxPpdBytes, so the file lies just past the bound.
        const std::string comment = "*%" + std::string(77, 'x') + "\n";
        while (text.size() <= tavro::text_file::kMaxPpdBytes) text += comment;
        ASSERT_TRUE(WriteFile(m.sessionPPDPath, text));
        break;
      }
      case Kind::kLink:
        ASSERT_EQ(::symlink(target.c_str(), m.sessionPPDPath.c_str()), 0);
        break;
    }
    // These start opposite to the expected outcome, so a call that never ran cannot pass by
    // default.
    bool maker = !c.read;
    bool fits = false;
    bool copied = !c.read;
    EXPECT_TRUE(tavro::testing::ReturnsWithoutWaitingOnFifo(
        m.sessionPPDPath,
        [&] {
          maker = m.checkIfZUVPPD(m.sessionPPDPath, &fits);
          copied = m.copySessionPPD();
        },
        tavro::testing::kSignBound));
    EXPECT_EQ(maker, c.read);
    EXPECT_EQ(copied, c.read);
    // A copy may exist only when the PPD was read as a plain file within the bound.
    EXPECT_EQ(std::filesystem::exists(m.sessionPPDCopyPath), c.read);
  }
}

TEST(Monitor, MarkerIsRemovedAndNeverMadeThroughALink) {
  tavro::testing::TempDir dir;
  tavro::testing::TempDir elsewhere;
  WatcherEnvironment env;
  env.ownFolder = dir.path();
  monitor m(env);
  m.ppdOpenFilePath = dir.file("Office.open");
  m.duplicateBiDiFilePath = dir.file("Office.dupdata");
  m.actualBiDiFilePath = dir.file("Office.bididata");
  ASSERT_TRUE(WriteFile(m.duplicateBiDiFilePath, "data\n"));
  // Publishes because no published file exists yet, and the ".open" marker is gone afterwards.
  EXPECT_TRUE(m.overwriteBiDiDataFile());
  EXPECT_FALSE(std::filesystem::exists(m.ppdOpenFilePath));
  // The link points to a path that does not exist. Identical data is not published, yet the marker
  // link is removed, and nothing is created where it pointed.
  ASSERT_EQ(::symlink(elsewhere.file("made").c_str(), m.ppdOpenFilePath.c_str()), 0);
  EXPECT_FALSE(m.overwriteBiDiDataFile()) << "identical data";
  EXPECT_FALSE(std::filesystem::exists(elsewhere.file("made")));
  EXPECT_FALSE(std::filesystem::is_symlink(m.ppdOpenFilePath));
}

TEST(Tavrod, VersionLine) {
  std::FILE* out = std::tmpfile();
  WatcherEnvironment env;
  env.out = out;
  // "-v" is honoured only as the single argument.
  const char* argv[] = {"tavrod", "-v"};
  EXPECT_EQ(TavrodMain(2, argv, env), 0);
  std::rewind(out);
  // Zero-filled, and fread reads at most 63 bytes, so the buffer stays a terminated string.
  char text[64] = {};
  std::fread(text, 1, sizeof text - 1, out);
  std::fclose(out);
  EXPECT_STREQ(text, "6.3.0.003\n");
}

}  // namespace
