// The filter's output must stay a PostScript program that prints the same pages.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "filter_harness.h"

namespace {

using namespace psfilter_test;

// `command -v` exits 0 only when the shell finds gs on the PATH, so std::system returns 0 only
// then. Any other status, including a shell that cannot start, counts as gs being absent.
bool HaveGhostscript() { return std::system("command -v gs >/dev/null 2>&1") == 0; }

// Runs ghostscript's bbox device; returns the page count or -1 when gs fails.
int GhostscriptPages(const fs::path& file) {
  fs::path log = file.string() + ".gs";
  // The bbox device renders nothing and prints one %%BoundingBox line per page it processes. Both
  // stdout and stderr go to a log file beside the input, and the count below reads that log.
  std::string cmd = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=bbox '" + file.string() + "' >'" +
                    log.string() + "' 2>&1";
  int rc = std::system(cmd.c_str());
  // A nonzero status, such as a PostScript error under -dBATCH, gives -1. The test's EXPECT_GE
  // catches -1 for the input, and its equality check catches it for the output.
  if (rc != 0) return -1;
  std::string out = ReadFile(log);
  return static_cast<int>(CountOf(out, "%%BoundingBox:"));
}

TEST(PsFilterGhostscript, OutputOfEveryFixtureIsAcceptedWithTheSamePageCount) {
  if (!HaveGhostscript()) GTEST_SKIP() << "ghostscript not installed";
  SystemRoot root;
  struct Case {
    const char* fixture;
    std::vector<std::pair<int, std::string>> items;
    std::string options;
  };
  const std::string orient =
      "com.apple.print.subTicket.page_format_ticket..d.com.apple.print.PageFormat.PMOrientation..n."
      "=2";
  const Case cases[] = {
      {"no_dsc.ps", {}, ""},
      {"dsc_features.ps", {{-9, "*Duplex"}, {-9, "*PageSize"}, {101, "%%ZUPage\n"}}, ""},
      {"cups_pagesetup.ps", {{100, "%%ZUBeforePage\n"}}, ""},
      {"landscape_acrobat9.ps", {{31, "%%Orientation: Landscape\n"}}, "number-up=2 " + orient},
      {"resource_font.ps", {{1, "%%ZUFirst\n"}}, ""},
      {"all_comments.ps",
       {{102, "% ep text\n"}, {103, "% first ep text\n"}, {-9, "*PageRegion"}, {1, "%%ZU1\n"}},
       "com.apple.print.JobInfo.PMJobName='R\xc3\xa9sum\xc3\xa9 (draft'"},
  };
  for (const auto& c : cases) {
    std::string opt = c.options;
    // A case with insertion items has its transfer file's path appended as the ZUV.PSData option.
    // A case without items runs with its own options only.
    if (!c.items.empty()) opt += " ZUV.PSData=" + root.TransferFile("g.plist", c.items);
    const std::string input = Fixture(c.fixture);
    FilterRun r = RunFilter(input, opt);
    ASSERT_EQ(r.status, 0);
    // in.ps and out.ps are overwritten for each case in the same root folder, so each gs run reads
    // only the current case's bytes.
    fs::path in = root.root() / "in.ps", out = root.root() / "out.ps";
    WriteFile(in, input);
    WriteFile(out, r.out);
    int before = GhostscriptPages(in);
    int after = GhostscriptPages(out);
    EXPECT_GE(before, 0) << c.fixture;
    EXPECT_EQ(after, before) << c.fixture << "\n" << r.out;
  }
}

}  // namespace
