// A real job through a private cupsd: the queue's PPD names tavrocupsfilter, the
// device is a file, and the file must hold the job with the maker's comments.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "filter_harness.h"
#include "testsupport/private_cupsd.h"

namespace {

using namespace psfilter_test;
using namespace tavro::testing;

TEST(PsFilterCups, PrivateCupsdRunsTheFilterIntoAFileQueue) {
  SystemRoot root("10.15.7");
  // cupsd runs filters as lp: the root and the shared cache folder must be reachable.
  chmod(root.root().c_str(), 0755);
  chmod(root.cache().c_str(), 01777);
  for (const fs::path& leaf : {root.cache(), root.versionFile()})
    for (fs::path d = leaf.parent_path(); d != root.root() && d.has_relative_path();
         d = d.parent_path())
      chmod(d.c_str(), 0755);
  chmod(root.versionFile().c_str(), 0644);

  // The transfer file belongs to the job's user (the filter deletes only such a file),
  // and the job is sent as the user cupsd runs the filter as, so that it may remove it from
  // the sticky folder: lp under a cupsd started by root, else the user who started it.
  std::string transfer =
      root.TransferFile("job-1.plist", {{100, "%%ZUBeforePage\n"}, {-9, "*Duplex"}});
  chmod(transfer.c_str(), 0644);
  passwd* filterUser = geteuid() == 0 ? getpwnam("lp") : getpwuid(geteuid());
  ASSERT_NE(filterUser, nullptr);
  const std::string jobUser = filterUser->pw_name;
  EXPECT_EQ(chown(transfer.c_str(), filterUser->pw_uid, filterUser->pw_gid), 0);

  PrivateCupsdOptions o;
  o.filters["tavrocupsfilter"] = TAVROCUPSFILTER_PATH;
  o.env["TAVRO_SYSTEM_ROOT"] = root.root().string();
  PrivateCupsd cupsd(o);
  if (!cupsd.Start()) GTEST_SKIP() << cupsd.error();

  fs::path ppd = root.root() / "tavro.ppd";
  ASSERT_TRUE(
      WriteFile(ppd.string(), MinimalPpdText({"*cupsFilter2: \"application/vnd.cups-postscript "
                                              "application/postscript 0 tavrocupsfilter\""})));
  fs::path out = root.root() / "out.ps";
  WriteFile(out, "");
  chmod(out.c_str(), 0666);
  CommandResult added = cupsd.AddQueue("tavro", ppd.string(), "file://" + out.string());
  ASSERT_EQ(added.exitStatus, 0) << added.output;

  fs::path job = root.root() / "job.ps";
  WriteFile(job, Fixture("dsc_features.ps"));
  chmod(job.c_str(), 0644);
  CommandResult submitted;
  int id = cupsd.SubmitJob(
      "tavro", job.string(), "cupsjob",
      {"-U", jobUser, "-o", "com.apple.print.JobInfo.PMJobName=Report", "-o",
       "com.apple.print.JobInfo.PMApplicationName=Writer", "-o", "ZUV.PSData=" + transfer},
      &submitted);
  ASSERT_GT(id, 0) << submitted.output;
  EXPECT_EQ(cupsd.WaitForJob(id), 9) << cupsd.errorLog();

  std::string printed = ReadFile(out);
  EXPECT_NE(printed.find("%%ZUTitle: (Report)\n"), std::string::npos) << printed.substr(0, 2000);
  EXPECT_NE(printed.find("%%ZUApplication: (Writer)\n"), std::string::npos);
  EXPECT_NE(printed.find("%%ZUSourceOS: (Macintosh OSX 10.15.7)\n"), std::string::npos);
  EXPECT_GE(CountOf(printed, "%%ZUBeforePage\n%%Page:"), 2u);
  EXPECT_EQ(printed.find("*Duplex DuplexNoTumble"), std::string::npos);
  EXPECT_FALSE(fs::exists(transfer));
}

}  // namespace
