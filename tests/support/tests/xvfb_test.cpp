// A private Xvfb ends with the program that started it, also when that program ends without
// stopping it: a benchmark's mismatch ends it with std::exit past the server's owner. Suites
// started together get servers of their own.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "testsupport/processes.h"
#include "testsupport/wait.h"
#include "testsupport/xvfb.h"

namespace {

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
    const bool ended = tavro::testing::WaitUntil(
        [&] { return tavro::testing::ProcessEnded(serverPid); }, tavro::testing::kSignBound);
    if (!ended) ::kill(serverPid, SIGKILL);
    EXPECT_TRUE(ended) << "Xvfb " << serverPid << " outlived its program";
  }
}

// What one suite does: start a server, mark its screen with `mark`, tell the parent its
// display, wait until every suite has done so, and exit 0 only when the mark is still its own.
[[noreturn]] void Suite(int mark, int go, int report) {
  char byte = 0;
  if (::read(go, &byte, 1) != 1) ::_exit(10);
  tavro::testing::XvfbServer server;
  int number = -1;
  Display* display = nullptr;
  if (server.Start()) {
    number = std::stoi(server.display().substr(1));
    display = XOpenDisplay(server.display().c_str());
  }
  const Atom property = display ? XInternAtom(display, "TAVRO_TEST_SUITE", False) : None;
  if (display) {
    const long value = mark;
    XChangeProperty(display, DefaultRootWindow(display), property, XA_INTEGER, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
    XSync(display, False);
  }
  if (::write(report, &number, sizeof number) != sizeof number) ::_exit(11);
  if (::read(go, &byte, 1) != 1) ::_exit(12);
  if (!display) ::_exit(13);
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  long seen = -1;
  if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1, False, XA_INTEGER,
                         &type, &format, &items, &after, &data) == Success &&
      items == 1 && data != nullptr)
    seen = *reinterpret_cast<long*>(data);
  if (data) XFree(data);
  XCloseDisplay(display);
  ::_exit(seen == mark ? 0 : 14);
}

// Suites start their servers at the same moment, every other one in a process namespace of
// its own as the updater's tests run (when the test may make one): each gets a display of its
// own, and what it puts on its screen is still there once all have started.
TEST(XvfbServer, SuitesStartedTogetherGetServersOfTheirOwn) {
  constexpr int kSuites = 6;
  int go[2], report[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(report), 0);
  std::vector<pid_t> suites;
  for (int mark = 0; mark < kSuites; ++mark) {
    const pid_t suite = ::fork();
    ASSERT_GE(suite, 0);
    if (suite != 0) {
      suites.push_back(suite);
      continue;
    }
    ::close(go[1]);
    ::close(report[0]);
    if (mark % 2 == 1 && ::unshare(CLONE_NEWPID) == 0) {
      const pid_t first = ::fork();  // the namespace's first process
      if (first < 0) ::_exit(15);
      if (first == 0) Suite(mark, go[0], report[1]);
      int status = 0;
      if (::waitpid(first, &status, 0) != first) ::_exit(16);
      ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 17);
    }
    Suite(mark, go[0], report[1]);
  }
  ::close(go[0]);
  ::close(report[1]);
  const std::string all(kSuites, 'g');
  ASSERT_EQ(::write(go[1], all.data(), all.size()), static_cast<ssize_t>(all.size()));
  std::multiset<int> displays;
  for (int i = 0; i < kSuites; ++i) {
    int number = -1;
    if (::read(report[0], &number, sizeof number) != sizeof number) break;
    displays.insert(number);
  }
  ASSERT_EQ(::write(go[1], all.data(), all.size()), static_cast<ssize_t>(all.size()));
  ::close(go[1]);
  ::close(report[0]);
  for (pid_t suite : suites) {
    int status = 0;
    ASSERT_EQ(::waitpid(suite, &status, 0), suite);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "suite " << suite << " ended with status " << status;
  }
  EXPECT_EQ(displays.count(-1), 0u) << "a suite got no server";
  EXPECT_EQ(std::set<int>(displays.begin(), displays.end()).size(), displays.size())
      << "two suites got the same display";
}

}  // namespace
