// The busy test: a file held open, a file mapped (a loaded plug-in), a file nobody uses.
#include "platform/filebusy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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

}  // namespace
