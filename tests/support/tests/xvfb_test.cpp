// A private Xvfb ends with the program that started it, also when that program ends without
// stopping it: a benchmark's mismatch ends it with std::exit past the server's owner.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "testsupport/wait.h"
#include "testsupport/xvfb.h"

namespace {

// Whether `pid` is a live process (a zombie has ended).
bool Alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pidText, name, state;
  if (!(stat >> pidText >> name >> state)) return false;
  return state != "Z" && state != "X";
}

TEST(XvfbServer, EndsWithItsProgram) {
  struct Case {
    const char* how;
    int signal;  // 0: std::exit(3) with the server still owned
  };
  for (const Case& c : {Case{"std::exit past its owner", 0}, Case{"killed", SIGKILL}}) {
    SCOPED_TRACE(c.how);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
      ::close(pipeEnds[0]);
      auto* server = new tavro::testing::XvfbServer;  // never destroyed
      const pid_t serverPid = server->Start() ? server->pid() : -1;
      if (::write(pipeEnds[1], &serverPid, sizeof serverPid) != sizeof serverPid) ::_exit(1);
      if (serverPid < 0) ::_exit(1);
      if (c.signal != 0) {
        ::pause();
        ::_exit(1);
      }
      std::exit(3);
    }
    ::close(pipeEnds[1]);
    pid_t serverPid = -1;
    ASSERT_EQ(::read(pipeEnds[0], &serverPid, sizeof serverPid),
              static_cast<ssize_t>(sizeof serverPid));
    ::close(pipeEnds[0]);
    ASSERT_GT(serverPid, 0) << "no Xvfb started";
    if (c.signal != 0) ::kill(program, c.signal);
    int status = 0;
    ASSERT_EQ(::waitpid(program, &status, 0), program);
    const bool ended = tavro::testing::WaitUntil([&] { return !Alive(serverPid); },
                                                 std::chrono::seconds(20));
    if (!ended) ::kill(serverPid, SIGKILL);
    EXPECT_TRUE(ended) << "Xvfb " << serverPid << " outlived its program";
  }
}

}  // namespace
