#include "testsupport/private_cupsd.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "testsupport/file_util.h"
#include "testsupport/temp_dir.h"

namespace fs = std::filesystem;
using tavro::testing::MinimalPpdText;
using tavro::testing::PrivateCupsd;
using tavro::testing::PrivateCupsdOptions;
using tavro::testing::ReadFile;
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
