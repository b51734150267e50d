#include "testsupport/private_cupsd.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using tavro::testing::MinimalPpdText;
using tavro::testing::PrivateCupsd;
using tavro::testing::PrivateCupsdOptions;
using tavro::testing::WriteFile;

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A scratch folder the filter (running as lp) may write into.
class ScratchFolder {
 public:
  ScratchFolder() {
    char tmpl[] = "/tmp/tavro-harness-XXXXXX";
    path_ = mkdtemp(tmpl);
    chmod(path_.c_str(), 01777);
  }
  ~ScratchFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

// The harness itself: a command job reaches a filter named by the queue's PPD, the
// filter sees the SetEnv variables, and its "PPD:" messages land in the queue's PPD.
TEST(PrivateCupsdTest, RunsFilterWithEnvironmentAndAppliesPpdKeywords) {
  ScratchFolder scratch;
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
  ASSERT_TRUE(WriteFile(
      ppd, MinimalPpdText({"*cupsFilter2: \"application/vnd.cups-command "
                           "application/vnd.cups-command 0 probefilter\""})));
  auto added = cupsd.AddQueue("probe", ppd);
  ASSERT_EQ(added.exitStatus, 0) << added.output;

  std::string job = scratch.path() + "/job.txt";
  ASSERT_TRUE(WriteFile(job, "#CUPS-COMMAND\nline\n"));
  tavro::testing::CommandResult submitted;
  int id = cupsd.SubmitJob("probe", job, "Command_Probe", {}, &submitted);
  ASSERT_GT(id, 0) << submitted.output;
  EXPECT_EQ(cupsd.WaitForJob(id), 9) << cupsd.errorLog();

  EXPECT_EQ(Slurp(scratch.path() + "/seen"), "Command_Probe|from-setenv");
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
