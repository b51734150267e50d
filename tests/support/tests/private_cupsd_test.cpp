#include "testsupport/private_cupsd.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "testsupport/file_util.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"

namespace fs = std::filesystem;
using tavro::testing::MinimalPpdText;
using tavro::testing::PrivateCupsd;
using tavro::testing::PrivateCupsdOptions;
using tavro::testing::ReadFile;
using tavro::testing::ScopedEnv;
using tavro::testing::TempDir;
using tavro::testing::WriteFile;

// The harness itself: a command job reaches a filter named by the queue's PPD, the
// filter sees the SetEnv variables, and its "PPD:" messages land in the queue's PPD.
TEST(PrivateCupsdTest, RunsFilterWithEnvironmentAndAppliesPpdKeywords) {
  // A scratch folder the filter (running as lp) may write into.
  TempDir scratch("tavro-harness");
  ASSERT_EQ(chmod(scratch.path().c_str(), 01777), 0);
  std::string filter = scratch.path() + "/probefilter";
  ASSERT_TRUE(WriteFile(filter,
                        "#!/bin/sh\n"
                        "printf '%s|%s' \"$3\" \"$PROBE_VALUE\" > \"$PROBE_DIR/seen\"\n"
                        "echo 'PPD: HarnessProbe0000=abc HarnessProbe0001=\"\"' >&2\n"
                        "exit 0\n"));
  chmod(filter.c_str(), 0755);

  PrivateCupsdOptions options;
  options.filters["probefilter"] = filter;
  options.env["PROBE_DIR"] = scratch.path();
  options.env["PROBE_VALUE"] = "from-setenv";
  PrivateCupsd cupsd(options);
  if (!cupsd.Start()) GTEST_SKIP() << "no private cupsd: " << cupsd.error();

  std::string ppd = scratch.path() + "/probe.ppd";
  ASSERT_TRUE(WriteFile(ppd, MinimalPpdText({"*cupsFilter2: \"application/vnd.cups-command "
                                             "application/vnd.cups-command 0 probefilter\""})));
  auto added = cupsd.AddQueue("probe", ppd);
  ASSERT_EQ(added.exitStatus, 0) << added.output;

  std::string job = scratch.path() + "/job.txt";
  ASSERT_TRUE(WriteFile(job, "#CUPS-COMMAND\nline\n"));
  tavro::testing::CommandResult submitted;
  int id = cupsd.SubmitJob("probe", job, "Command_Probe", {}, &submitted);
  ASSERT_GT(id, 0) << submitted.output;
  EXPECT_EQ(cupsd.WaitForJob(id), 9) << cupsd.errorLog();

  EXPECT_EQ(ReadFile(scratch.file("seen")), "Command_Probe|from-setenv");
  std::string queuePpd = cupsd.ReadQueuePpd("probe");
  // cupsd stores the values as cupsParseOptions left them: without their quotes.
  EXPECT_NE(queuePpd.find("\n*HarnessProbe0000: abc\n"), std::string::npos) << queuePpd;
  EXPECT_NE(queuePpd.find("\n*HarnessProbe0001: \n"), std::string::npos) << queuePpd;
}

// A queue for lpd:// whose backend is the keeping stand-in, added and printed to by a caller
// whose PATH names no /usr/sbin (a Debian user's): the job reaches the stand-in, which keeps
// it with the device URI it was run for.
TEST(PrivateCupsdTest, KeepingBackendTakesAnLpdQueuesJobWithoutSbinOnThePath) {
  ScopedEnv path("PATH", "/usr/local/bin:/usr/bin:/bin");
  TempDir scratch("tavro-harness");
  ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
  const std::string received = scratch.mkdir("received");
  // The backend runs as lp under a cupsd started by root.
  ASSERT_EQ(chmod(received.c_str(), 0777), 0);
  const std::string backend = scratch.file("lpd-backend");
  ASSERT_TRUE(tavro::testing::WriteKeepingBackend(backend, received));

  PrivateCupsdOptions options;
  options.backends["lpd"] = backend;
  PrivateCupsd cupsd(options);
  if (!cupsd.Start()) GTEST_SKIP() << "no private cupsd: " << cupsd.error();
  const std::string ppd = scratch.file("raw.ppd");
  ASSERT_TRUE(WriteFile(ppd, MinimalPpdText({})));
  auto added = cupsd.AddQueue("kept", ppd, "lpd://127.0.0.11/print");
  ASSERT_EQ(added.exitStatus, 0) << added.output;
  EXPECT_NE(cupsd.RunClient({"lpstat", "-v", "kept"}).output.find("lpd://127.0.0.11/print"),
            std::string::npos);

  const std::string job = scratch.file("job.ps");
  ASSERT_TRUE(WriteFile(job, "%!PS-Adobe-3.0\n%%Title: kept\nshowpage\n%%EOF\n"));
  ASSERT_EQ(chmod(job.c_str(), 0644), 0);
  tavro::testing::CommandResult submitted;
  const int id = cupsd.SubmitJob("kept", job, "kept", {"-o", "raw"}, &submitted);
  ASSERT_GT(id, 0) << submitted.output;
  EXPECT_EQ(cupsd.WaitForJob(id), 9) << cupsd.errorLog();
  const std::string prefix = received + "/job-" + std::to_string(id);
  EXPECT_EQ(ReadFile(prefix + ".uri"), "lpd://127.0.0.11/print\n");
  EXPECT_EQ(ReadFile(prefix + ".ps"), ReadFile(job));
}

TEST(PrivateCupsdTest, StopsAndRemovesItsFolder) {
  std::string base;
  {
    PrivateCupsd cupsd;
    if (!cupsd.Start()) GTEST_SKIP() << "no private cupsd: " << cupsd.error();
    base = cupsd.base();
    EXPECT_TRUE(fs::exists(base + "/conf/cupsd.conf"));
  }
  const char* keep = std::getenv("TAVRO_KEEP_CUPSD");
  if (keep == nullptr || std::string(keep) != "1") {
    EXPECT_FALSE(fs::exists(base));
  }
}
