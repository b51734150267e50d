// The shared stderr capture: what a test and the programs it starts write to the captured
// descriptor comes back, and nothing of it is kept in a folder outside TMPDIR.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "testsupport/scoped_env.h"
#include "testsupport/stderr_capture.h"
#include "testsupport/temp_dir.h"

namespace {

using tavro::testing::ScopedEnv;
using tavro::testing::StderrCapture;
using tavro::testing::TempDir;

// Where the descriptor's bytes go: the path of its file, or a name in no folder.
std::string TargetOf(int fd) {
  char link[4096];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link);
  return n > 0 ? std::string(link, static_cast<size_t>(n)) : std::string();
}

TEST(StderrCapture, BringsBackStdioDirectAndChildWritesOfEitherDescriptor) {
  for (int fd : {2, 1}) {
    std::FILE* stream = fd == 2 ? stderr : stdout;
    std::string text;
    {
      StderrCapture capture(fd);
      std::fprintf(stream, "stdio ");
      std::fflush(stream);  // standard output is buffered: its bytes go before the others
      ASSERT_EQ(::write(fd, "direct ", 7), 7);
      ASSERT_EQ(std::system(("printf child >&" + std::to_string(fd)).c_str()), 0);
      text = capture.Finish();
    }
    EXPECT_EQ(text, "stdio direct child") << "descriptor " << fd;
  }
}

// A run that points TMPDIR at a folder of its own (to keep /tmp clean, or to find what was
// left) finds the capture's file there or in no folder at all, never in /tmp beside it.
TEST(StderrCapture, KeepsNothingInAFolderOutsideTmpdir) {
  TempDir tmp("stderr-capture-tmpdir");
  ScopedEnv env("TMPDIR", tmp.path().c_str());
  StderrCapture capture;
  const std::string target = TargetOf(2);
  std::fprintf(stderr, "held");
  const bool inTmpdir = target.compare(0, tmp.path().size() + 1, tmp.path() + "/") == 0;
  const bool inNoFolder = target.compare(0, 7, "/memfd:") == 0;
  EXPECT_TRUE(inTmpdir || inNoFolder) << "the capture writes to " << target;
  EXPECT_EQ(capture.Finish(), "held");
}

}  // namespace
