// The job-properties module is found the way TavroCFFilter (three folders above its own)
// and tavrobidi (its own folder) find it, also with the scrubbed environment that cupsd
// gives its filters.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <cstdlib>
#include <string>
#include <vector>

#include "testsupport/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Exit code of a normally ended program, or -1 when it could not be started or was ended by a
// signal; out holds its standard output and error together.
struct ProgramRun {
  int status = -1;
  std::string out;
};

// Starts program with exactly the given arguments and environment, reads both output streams from
// one pipe until end of file, then waits for it.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env) {
  ProgramRun run;
  int pipefd[2];
  // O_CLOEXEC keeps both pipe descriptors out of the started program; the dup2 copies onto 1 and 2
  // do not carry the flag, so only those stay open there.
  if (pipe2(pipefd, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 2);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The write end is closed here before reading; otherwise read would never see end of file after
  // the program exits.
  close(pipefd[1]);
  if (rc == 0) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipefd[0], buffer, sizeof buffer)) > 0) run.out.append(buffer, n);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  close(pipefd[0]);
  return run;
}

// Drops the last path component; a path without a slash comes back whole, because rfind gives
// npos.
std::string Folder(const std::string& path) { return path.substr(0, path.rfind('/')); }

std::string Resolved(const std::string& path) {
  char buffer[PATH_MAX];
  // Falls back to the path itself when realpath fails.
  return realpath(path.c_str(), buffer) ? buffer : path;
}

// What cupsd leaves of the environment; a sanitizer build needs its own options through.
std::vector<std::string> FilterEnvironment() {
  // Only a plain PATH and LANG, plus any sanitizer options set for this run, reach the program.
  std::vector<std::string> env{"PATH=/usr/bin:/bin", "LANG=C"};
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = getenv(keep)) env.push_back(std::string(keep) + "=" + v);
  return env;
}

// Folder applied four times: once for the program's own folder and three more times for the folder
// three above it.
TEST(ModuleLinkPath, ProgramsFindTheModuleAndTheSampleServersFromTheirFolders) {
  const std::string module = Resolved(TAVRO_JP_MODULE_FILE);
  struct Case {
    const char* label;
    const char* program;
    std::string expectedModuleFolder;
  } cases[] = {
      {"filter: three folders above", TAVRO_PROBE_FILTER,
       Folder(Folder(Folder(Folder(TAVRO_PROBE_FILTER))))},
      {"query program: its own folder", TAVRO_PROBE_BIDI, Folder(TAVRO_PROBE_BIDI)},
  };
  for (const Case& c : cases) {
    // No fixture variable: the settings file beside the module names the sample servers.
    ProgramRun run = RunProgram(c.program, {"127.0.0.11"}, FilterEnvironment());
    EXPECT_EQ(run.status, 0) << c.label << "\n" << run.out;
    EXPECT_NE(run.out.find("module=" + module + "\n"), std::string::npos) << c.label << "\n"
                                                                          << run.out;
    EXPECT_EQ(Folder(module), Resolved(c.expectedModuleFolder)) << c.label;
    EXPECT_NE(run.out.find("ServerName=Tavro Press 7\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("GetTonerInfo=0\n4\nCyan@80@100@C@1@2@3\n"), std::string::npos)
        << run.out;
  }
}

TEST(ModuleLinkPath, EnvironmentVariableOverridesTheSettingsFile) {
  tavro::testing::TempDir root("tavro-fixtures");
  auto env = FilterEnvironment();
  env.push_back("TAVRO_PRINTSERVER_FIXTURES=" + root.path());
  ProgramRun run = RunProgram(TAVRO_PROBE_FILTER, {"127.0.0.11"}, env);
  // An empty fixture root makes initialization fail, so the probe prints the status and exits with
  // 1.
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("SDMInitialize=-2"), std::string::npos) << run.out;
}

TEST(ModuleLinkPath, RunPathIsRelativeToTheProgram) {
  // A copy of the filter three folders below a folder without the module does not start;
  // with the module placed three folders up it does.
  tavro::testing::TempDir temp("tavro-rpath");
  const std::string top = temp.path();
  // The copy sits three folders below top, which is where the program's relative run path points.
  const std::string bin = temp.mkdir("Filter.bundle/Contents/MacOS");
  fs::copy_file(TAVRO_PROBE_FILTER, bin + "/probe");
  auto env = FilterEnvironment();
  env.push_back(std::string("TAVRO_PRINTSERVER_FIXTURES=") + TAVRO_SAMPLE_PRINTSERVERS);
  ProgramRun without = RunProgram(bin + "/probe", {"127.0.0.12"}, env);
  EXPECT_NE(without.status, 0);
  // Without the module the program does not start, and the loader's message names the library
  // file.
  EXPECT_NE(without.out.find("libzuvjp2.so"), std::string::npos) << without.out;

  fs::copy_file(TAVRO_JP_MODULE_FILE, top + "/libzuvjp2.so");
  ProgramRun with = RunProgram(bin + "/probe", {"127.0.0.12"}, env);
  EXPECT_EQ(with.status, 0) << with.out;
  EXPECT_NE(with.out.find("module=" + Resolved(top) + "/libzuvjp2.so\n"), std::string::npos)
      << with.out;
  EXPECT_NE(with.out.find("ServerName=Tavro Office 2"), std::string::npos) << with.out;
}

}  // namespace
