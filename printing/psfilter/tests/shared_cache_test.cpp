// The shared cache folder is writable by every user: whatever another user plants
// there (links under the names the filter writes, a link in place of the folder, a
// FIFO or a huge file as transfer file) must neither change a file elsewhere nor
// stop the job from printing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "filter_harness.h"

namespace {

using namespace psfilter_test;

enum class Plant { HardLink, SymLink, Fifo, FolderLink, Oversized };

struct HostileCase {
  const char* name;
  Plant plant;
  const char* at;   // the name in the cache folder that gets the plant
  bool outputFile;  // the transfer file names an output file (code 900) "job-out.ps"
  // What standard output must carry: the job with the transfer file's texts, or the
  // job without them when the transfer file cannot be read safely.
  bool transferRead;
  bool outputOnStdout;
};

mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  return lstat(p.c_str(), &st) == 0 ? st.st_mode : 0;
}

TEST(PsFilterSharedCache, PlantedFilesNeverChangeAFileElsewhereAndTheJobStillPrints) {
  const HostileCase cases[] = {
      {"hard link at the filter log", Plant::HardLink, "filterlog.txt", false, true, true},
      {"hard link at the output copy", Plant::HardLink, "TavroFilterSniffer.ps", false, true, true},
      {"hard link at the input copy", Plant::HardLink, "TavroFilterInput.ps", false, true, true},
      {"hard link at the output file", Plant::HardLink, "job-out.ps", true, true, true},
      {"symbolic link at the filter log", Plant::SymLink, "filterlog.txt", false, true, true},
      {"symbolic link at the output copy", Plant::SymLink, "TavroFilterSniffer.ps", false, true,
       true},
      {"symbolic link at the input copy", Plant::SymLink, "TavroFilterInput.ps", false, true, true},
      {"symbolic link at the output file", Plant::SymLink, "job-out.ps", true, true, true},
      {"FIFO at the output copy", Plant::Fifo, "TavroFilterSniffer.ps", false, true, true},
      {"FIFO at the output file", Plant::Fifo, "job-out.ps", true, true, true},
      {"FIFO at the transfer file", Plant::Fifo, "t.plist", false, false, true},
      {"hard link at the transfer file", Plant::HardLink, "t.plist", false, false, true},
      {"transfer file above the size bound", Plant::Oversized, "t.plist", false, false, true},
      {"cache folder replaced by a link", Plant::FolderLink, "", true, false, true},
  };
  const std::string job = Fixture("all_comments.ps");
  const std::vector<std::pair<int, std::string>> texts = {{100, "%%ZUBefore\n"},
                                                          {31, "%%ZUComments\n"}};

  // What a clean run prints, with and without the transfer file's texts.
  std::string withTexts, withoutTexts;
  {
    SystemRoot root;
    withTexts = RunFilter(job, "ZUV.PSData=" + root.TransferFile("t.plist", texts)).out;
    withoutTexts = RunFilter(job, "").out;
    ASSERT_NE(withTexts, withoutTexts);
  }

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SystemRoot root;
    const fs::path elsewhere = root.root() / "elsewhere";
    fs::create_directories(elsewhere);
    const fs::path victim = elsewhere / "victim";
    ASSERT_TRUE(WriteFile(victim, "keep me"));
    chmod(victim.c_str(), 0600);

    auto items = texts;
    if (c.outputFile) items.emplace_back(900, (root.cache() / "job-out.ps").string());
    const std::string transfer = root.TransferFile("t.plist", items);
    const fs::path at = root.cache() / c.at;
    switch (c.plant) {
      case Plant::HardLink:
        fs::remove(at);
        fs::create_hard_link(victim, at);
        break;
      case Plant::SymLink:
        fs::create_symlink(victim, at);
        break;
      case Plant::Fifo:
        fs::remove(at);
        ASSERT_EQ(mkfifo(at.c_str(), 0666), 0);
        break;
      case Plant::Oversized: {
        // Sparse: the size is what counts, not the disk it takes.
        ASSERT_EQ(truncate(at.c_str(), 64L << 20), 0);
        break;
      }
      case Plant::FolderLink:
        // The folder moves away and a link to a folder of victims takes its place;
        // every name the filter could write there is a victim.
        fs::rename(root.cache(), elsewhere / "moved");
        for (const char* name :
             {"filterlog.txt", "TavroFilterSniffer.ps", "TavroFilterInput.ps", "job-out.ps"}) {
          ASSERT_TRUE(WriteFile(elsewhere / name, "keep me"));
          chmod((elsewhere / name).c_str(), 0600);
        }
        fs::rename(elsewhere / "moved/t.plist", elsewhere / "t.plist");
        fs::create_directory_symlink(elsewhere, root.cache());
        break;
    }
    const std::string before = ReadFile(victim);

    FilterRun r = RunFilter(job, "ZUV.PSData=" + transfer);
    EXPECT_EQ(r.status, 0);
    if (c.outputOnStdout) {
      EXPECT_TRUE(r.out == (c.transferRead ? withTexts : withoutTexts)) << r.out;
    }

    EXPECT_EQ(ReadFile(victim), before);
    EXPECT_EQ(ModeOf(victim) & 07777, 0600u);
    if (c.plant == Plant::FolderLink) {
      for (const char* name :
           {"filterlog.txt", "TavroFilterSniffer.ps", "TavroFilterInput.ps", "job-out.ps"}) {
        EXPECT_EQ(ReadFile(elsewhere / name), "keep me") << name;
        EXPECT_EQ(ModeOf(elsewhere / name) & 07777, 0600u) << name;
      }
      EXPECT_TRUE(fs::exists(elsewhere / "t.plist"))
          << "a transfer file outside the folder was deleted";
    }
    // A plant the filter refused stays what it was.
    EXPECT_TRUE(fs::exists(fs::symlink_status(at)));
    if (c.plant == Plant::SymLink) {
      EXPECT_TRUE(fs::is_symlink(at));
    }
    if (c.plant == Plant::Fifo) {
      EXPECT_TRUE(S_ISFIFO(ModeOf(at)));
    }
  }
}

TEST(PsFilterSharedCache, OutputFileIsCreatedFreshAndNeverThroughALink) {
  // The dialog's output file is made new in the folder (or an earlier one of the
  // same name reused when it is a plain file of its own) and ends with mode 0666.
  const std::string job = Fixture("no_dsc.ps");
  struct Case {
    const char* name;
    bool existing;
  };
  for (const Case& c : {Case{"new", false}, Case{"earlier output of the same name", true}}) {
    SCOPED_TRACE(c.name);
    SystemRoot root;
    const fs::path target = root.cache() / "job-out.ps";
    if (c.existing) {
      ASSERT_TRUE(WriteFile(target, std::string(100000, 'o')));
      chmod(target.c_str(), 0600);
    }
    FilterRun r =
        RunFilter(job, "ZUV.PSData=" + root.TransferFile("o.plist", {{900, target.string()}}));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(target), job);
    EXPECT_EQ(ModeOf(target) & 07777, 0666u);
  }
}

}  // namespace
