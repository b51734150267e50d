// Administrator rights: the system's backend (root, pkexec, neither) and the test double.
#include "platform/privilege.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "testsupport/file_util.h"
#include "testsupport/temp_dir.h"

namespace {

namespace priv = tavro::privilege;

// Runs `body` in a forked child that has become `nobody`; answers the child's exit code,
// or -1 when the switch was impossible (then the caller skips).
int RunAsNobody(const std::function<int()>& body) {
  struct passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr || ::geteuid() != 0) return -1;
  uid_t uid = nobody->pw_uid;
  gid_t gid = nobody->pw_gid;
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 100) return -1;
  return WEXITSTATUS(status);
}

std::string FakePkexec(const tavro::testing::TempDir& dir, const std::string& name, int grant) {
  // A stand-in for pkexec: "/bin/true" answers the grant, anything else runs as asked.
  std::string path = dir.file(name);
  tavro::testing::WriteFile(path, "#!/bin/sh\nif [ \"$1\" = /bin/true ]; then exit " +
                                      std::to_string(grant) + "; fi\nexec \"$@\"\n");
  ::chmod(path.c_str(), 0755);
  ::chmod(dir.path().c_str(), 0755);
  return path;
}

TEST(PrivilegeBackend, RootIsGrantedAndRunsTheToolItself) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  auto backend = std::make_shared<priv::SystemBackend>("/nonexistent/pkexec");
  priv::ScopedBackend scope(backend);
  priv::Handle h = priv::Acquire();
  ASSERT_NE(h, nullptr);
  priv::RunResult r = priv::Run(h, {"/bin/sh", "-c", "id -u; exit 3"});
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exitCode(), 3);
  EXPECT_EQ(r.output, "0\n");
  priv::Release(h);
}

TEST(PrivilegeBackend, WithoutRootTheAnswerIsPkexecs) {
  tavro::testing::TempDir dir("tavro-priv");
  ::chmod(dir.path().c_str(), 0755);
  struct Case {
    const char* what;
    std::string pkexec;
    bool granted;
  };
  const Case cases[] = {
      {"no pkexec", "/nonexistent/pkexec", false},
      {"pkexec grants", FakePkexec(dir, "grants", 0), true},
      {"pkexec refuses", FakePkexec(dir, "refuses", 126), false},
  };
  for (const auto& c : cases) {
    int code = RunAsNobody([&] {
      priv::ScopedBackend scope(std::make_shared<priv::SystemBackend>(c.pkexec));
      priv::Handle h = priv::Acquire();
      if (h == nullptr) return 10;
      // Granted: the tool runs behind pkexec, with its own exit status reported.
      priv::RunResult r = priv::Run(h, {"/bin/sh", "-c", "echo ran; exit 4"});
      priv::Release(h);
      return r.started && r.exitCode() == 4 && r.output == "ran\n" ? 20 : 30;
    });
    if (code == -1) GTEST_SKIP() << "cannot become nobody here (needs root and the user nobody)";
    EXPECT_EQ(code, c.granted ? 20 : 10) << c.what;
  }
}

TEST(PrivilegeBackend, NullHandleRunsNothing) {
  auto fake = std::make_shared<priv::FakeBackend>();
  priv::ScopedBackend scope(fake);
  EXPECT_FALSE(priv::Run(nullptr, {"/bin/true"}).started);
  EXPECT_FALSE(priv::StartDetached(nullptr, {"/bin/true"}));
  priv::Handle h = priv::Acquire();
  EXPECT_FALSE(priv::Run(h, {}).started);
  priv::Release(h);
  priv::Release(nullptr);
  EXPECT_TRUE(fake->Runs().empty());
}

TEST(PrivilegeBackend, DoubleGrantsDeniesAndActsPerTool) {
  tavro::testing::TempDir dir;
  auto fake = std::make_shared<priv::FakeBackend>();
  priv::ScopedBackend scope(fake);
  int before = priv::OutstandingHandles();
  fake->SetGranted(false);
  EXPECT_EQ(priv::Acquire(), nullptr);
  fake->SetGranted(true);
  priv::Handle h = priv::Acquire();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(priv::OutstandingHandles(), before + 1);

  fake->SetTool("/bin/mkdir", priv::FakeBackend::Tool::DoNothing);
  fake->SetTool("/bin/rm", priv::FakeBackend::Tool::FailToStart);
  fake->SetHandler("/bin/cp", [](const std::vector<std::string>&) {
    priv::RunResult r;
    r.started = true;
    r.rawStatus = 1 << 8;
    return r;
  });
  struct Case {
    std::vector<std::string> argv;
    bool started;
    int exitCode;
    bool madeFolder;
  };
  const Case cases[] = {
      {{"/bin/mkdir", dir.file("a")}, true, 0, false},
      {{"/bin/rm", "-rf", dir.path()}, false, -1, false},
      {{"/bin/cp", "x", "y"}, true, 1, false},
      {{"/bin/sh", "-c", "mkdir \"$0\"", dir.file("b c")}, true, 0, true},
  };
  for (const auto& c : cases) {
    priv::RunResult r = priv::Run(h, c.argv);
    EXPECT_EQ(r.started, c.started) << c.argv[0];
    EXPECT_EQ(r.exitCode(), c.exitCode) << c.argv[0];
  }
  struct stat st {};
  EXPECT_NE(::stat(dir.file("a").c_str(), &st), 0) << "a tool that does nothing makes nothing";
  EXPECT_EQ(::stat(dir.file("b c").c_str(), &st), 0) << "a tool run for real has its effect";
  EXPECT_EQ(::stat(dir.path().c_str(), &st), 0) << "a tool that fails to start removes nothing";
  std::vector<std::vector<std::string>> want;
  for (const auto& c : cases) want.push_back(c.argv);
  EXPECT_EQ(fake->Runs(), want);
  EXPECT_EQ(fake->acquired(), 1);
  priv::Release(h);
  EXPECT_EQ(priv::OutstandingHandles(), before);
}

}  // namespace
