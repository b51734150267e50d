// The busy test: a file held open, a file mapped (a loaded plug-in), a file nobody uses.
#include "platform/filebusy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/as_nobody.h"
#include "platform/process.h"
#include "testsupport/file_util.h"
#include "testsupport/temp_dir.h"

namespace {

namespace fb = tavro::filebusy;

// Starts python3 running `script` on `path` and waits for its "ready" line.
bool StartHolder(tavro::process::Child& child, const std::string& script, const std::string& path) {
  if (!child.Start({"python3", "-c", script, path})) return false;
  std::string line;
  char c;
  while (::read(child.outputFd(), &c, 1) == 1 && c != '\n') line += c;
  return line == "ready";
}

TEST(FileBusy, HolderTable) {
  tavro::testing::TempDir dir;
  std::string exe = dir.file("Model (KP)");
  std::filesystem::copy_file("/bin/true", exe);
  std::string link = dir.file("link");
  std::filesystem::create_symlink(exe, link);
  struct Case {
    const char* what;
    const char* script;  // empty: nobody holds the file
    bool busy;
  };
  const Case cases[] = {
      {"held open",
       "import sys,time\nf=open(sys.argv[1],'rb')\nprint('ready',flush=True)\n"
       "time.sleep(60)",
       true},
      {"mapped, descriptor closed",
       "import mmap,sys,time\nf=open(sys.argv[1],'rb')\n"
       "m=mmap.mmap(f.fileno(),0,access=mmap.ACCESS_READ)\nf.close()\n"
       "print('ready',flush=True)\ntime.sleep(60)",
       true},
      {"nobody", "import time\nprint('ready',flush=True)\ntime.sleep(60)", false},
  };
  for (const auto& c : cases) {
    tavro::process::Child holder;
    ASSERT_TRUE(StartHolder(holder, c.script, exe)) << c.what;
    EXPECT_EQ(fb::IsFileBusy(exe), c.busy) << c.what;
    EXPECT_EQ(fb::IsFileBusy(link), c.busy) << c.what << " (through a link)";
    holder.Stop(SIGKILL);
    holder.Wait();
  }
  EXPECT_FALSE(fb::IsFileBusy(exe)) << "the holders are gone";
}

TEST(FileBusy, MissingAndEmptyPathsAreNotBusy) {
  EXPECT_FALSE(fb::IsFileBusy(""));
  EXPECT_FALSE(fb::IsFileBusy("/nonexistent/file"));
}

TEST(FileBusy, DoubleAnswersInstead) {
  fb::ScopedBusyCheck scope([](const std::string& path) { return path == "/x"; });
  EXPECT_TRUE(fb::IsFileBusy("/x"));
  EXPECT_FALSE(fb::IsFileBusy("/y"));
}

// An ordinary user's busy test cannot read a root process's entries; with the rights it
// asks for (here a pkexec stand-in that runs only the busy test's program) it sees them.
TEST(FileBusy, AnOrdinaryUserSeesARootProcessOnlyWithRightsTable) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a set-user-id stand-in and a holder of root's needs root";
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to become nobody";
  const uid_t nobody = 65534;
  tavro::testing::TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const std::string exe = dir.file("Model (KP)");
  tavro::testing::WriteFile(exe, std::string(4096, 'x'));
  ::chmod(exe.c_str(), 0644);
  // The stand-in in a folder that only root and nobody's group may enter.
  const std::string grant = dir.mkdir("grant");
  ASSERT_EQ(::chown(grant.c_str(), 0, nobody), 0);
  ::chmod(grant.c_str(), 0750);
  const std::string pkexec = grant + "/pkexec";
  std::filesystem::copy_file(TAVRO_PKEXEC_STANDIN, pkexec);
  ASSERT_EQ(::chmod(pkexec.c_str(), 04755), 0);
  auto asNobody = [&](const char* how) {
    tavro::process::Result r = tavro::process::Run(
        tavro::testing::AsNobody({TAVRO_FILEBUSY_AS_USER, pkexec, TAVRO_FILEBUSY_TOOL, exe, how}));
    std::string out = r.output;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  };
  if (asNobody("own") != "free" || asNobody("rights") == "refused")
    GTEST_SKIP() << "nobody cannot run the test's programs here";

  tavro::process::Child holder;  // root's, mapping the file with its descriptor closed
  ASSERT_TRUE(StartHolder(holder,
                          "import mmap,sys,time\nf=open(sys.argv[1],'rb')\n"
                          "m=mmap.mmap(f.fileno(),0,access=mmap.ACCESS_READ)\nf.close()\n"
                          "print('ready',flush=True)\ntime.sleep(60)",
                          exe));
  EXPECT_EQ(asNobody("own"), "free") << "the user's own scan is blind to root's process";
  EXPECT_EQ(asNobody("rights"), "busy") << "with the rights every process counts";
  holder.Stop(SIGKILL);
  holder.Wait();
  EXPECT_EQ(asNobody("rights"), "free") << "the holder is gone";
}

// A busy-test program that another user could have put in place (its folder open to others,
// its file theirs) is never run with rights: the answer is "unknown", which counts as busy.
TEST(FileBusy, APlantedBusyTestIsNotRunWithRights) {
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to become nobody";
  tavro::testing::TempDir dir;
  std::string why;
  const std::string pkexec = tavro::testing::InstallRootStandin(dir, TAVRO_ROOT_STANDIN, &why);
  if (pkexec.empty()) GTEST_SKIP() << why;
  const std::string file = dir.file("Model (KP)");
  tavro::testing::WriteFile(file, "plug-in");
  ::chmod(file.c_str(), 0644);
  // Only root can write beside the test's folder: the mark shows a run as root.
  const std::string mark = dir.file("ran as root");
  const std::string open = dir.mkdir("open");
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  const std::string planted = open + "/filebusy";
  tavro::testing::WriteFile(planted, "#!/bin/sh\ntouch '" + mark + "'\nexit 1\n");
  ASSERT_EQ(::chown(planted.c_str(), tavro::testing::kNobody, tavro::testing::kNobody), 0);
  ASSERT_EQ(::chmod(planted.c_str(), 0755), 0);
  const tavro::process::Result r = tavro::process::Run(
      tavro::testing::AsNobody({TAVRO_FILEBUSY_AS_USER, pkexec, planted, file, "rights"}), [] {
        tavro::process::Options o;
        o.captureError = true;
        return o;
      }());
  EXPECT_EQ(r.output, "busy\n") << "a busy test that did not run gives no answer: " << r.error;
  EXPECT_FALSE(std::filesystem::exists(mark)) << "the planted program ran as root";
  EXPECT_NE(r.error.find("writable by others"), std::string::npos) << r.error;
}

}  // namespace
