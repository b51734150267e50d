/*
 * Runs the filter core end to end, mostly through RunFilter, each test inside its own SystemRoot
 * so the version file and cache folder it reads sit in a temporary folder. Options are passed as
 * one CUPS-style text. Texts and deletion patterns reach the filter through a transfer plist named
 * by the ZUV.PSData option, where an integer code picks where each text goes. Expected outputs are
 * built from the input by plain string edits (Replace, Without, WithPageTexts), so each test
 * states exactly which bytes may change. Many cases repeat at the full capacity and at 2048 and
 * 1200 bytes, moving comments and blocks across buffer boundaries.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <random>
#include <thread>

#include "filter_harness.h"

namespace {

using namespace psfilter_test;

// 131072 bytes. Tests place buffer boundaries at multiples of it and pass it as the capacity
// wherever they name the full size.
constexpr size_t kCapacity = 0x20000;

// Option key whose value the filter writes as the %%ZUTitle text.
const char kTitleOpt[] = "com.apple.print.JobInfo.PMJobName";
// Option key for the page format's orientation; the tests pass the values 1 to 4 and use 7 as an
// unknown value.
const char kOrientOpt[] =
    "com.apple.print.subTicket.page_format_ticket..d.com.apple.print.PageFormat.PMOrientation..n.";

// Scanning resumes just past the inserted text, so a replacement that contains `from` is not
// replaced again: Replace("aa", "a", "ab") gives "abab".
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// Removes every occurrence of `cut`.
std::string Without(std::string s, const std::string& cut) {
  return Replace(std::move(s), cut, "");
}

// Without structuring comments the filter must return status 0 and its input byte for byte,
// whatever the options.
TEST(PsFilter, InputsWithoutStructuringCommentsPassThroughByteIdentical) {
  SystemRoot root;
  // A fixed seed keeps the random job the same on every run. 3 * 131072 + 12345 = 405561 bytes
  // spans four fills, and random bytes may contain '%' marks by chance.
  std::mt19937 rng(7);
  std::string binary(3 * kCapacity + 12345, '\0');
  for (char& c : binary) c = static_cast<char>(rng());
  // Grown past two buffers and then cut to exactly 262144 bytes, so the input ends right on a
  // buffer boundary.
  std::string text;
  while (text.size() < 2 * kCapacity) text += "0 0 moveto 100 100 lineto stroke % plain drawing\n";
  struct Case {
    const char* name;
    std::string input;
    std::string options;
  };
  // The options case shows that a title and n-up settings alone add nothing to a job without
  // comments.
  const Case cases[] = {
      {"small fixture", Fixture("no_dsc.ps"), ""},
      {"with options", Fixture("no_dsc.ps"),
       std::string(kTitleOpt) + "=Report number-up=2 " + kOrientOpt + "=2"},
      {"empty", "", ""},
      {"random bytes over several buffers", binary, ""},
      {"text exactly filling buffers", text.substr(0, 2 * kCapacity), ""},
  };
  for (const auto& c : cases) {
    FilterRun r = RunFilter(c.input, c.options);
    EXPECT_EQ(r.status, 0) << c.name;
    // Compares with == so that a failure prints only the two sizes, not hundreds of kilobytes of
    // output.
    EXPECT_TRUE(r.out == c.input) << c.name << ": " << r.out.size() << " vs " << c.input.size();
  }
}

// Each added comment sits right behind its anchor in the header: %%ZUTitle behind %%Title, %%ZUFor
// and %%ZUApplication behind %%For, %%ZUSourceOS behind %%Pages.
TEST(PsFilter, JobCommentsAreAdded) {
  SystemRoot root("10.15.7");
  const std::string job = Fixture("all_comments.ps");
  struct Case {
    const char* name;
    std::string options;
    std::vector<std::string> want;
    std::vector<std::string> absent;
  };
  // Without an owner option, %%ZUFor takes the user argument (carol) and the application is
  // "(unknown)". Without a title option there is no %%ZUTitle; the title argument "job" is not
  // used. Line breaks in a title become blanks, and non-ASCII bytes are written in octal: é is
  // UTF-8 C3 A9, written \303\251.
  const Case cases[] = {
      {"all options",
       std::string(kTitleOpt) + "='Quarterly report' com.apple.print.JobInfo.PMJobOwner=bob "
                                "com.apple.print.JobInfo.PMApplicationName=Writer",
       {"%%Title: all\n%%ZUTitle: (Quarterly report)\n%%For: ann\n",
        "%%For: ann\n%%ZUFor: (bob)\n%%ZUApplication: (Writer)\n%%Pages: 2\n",
        "%%Pages: 2\n%%ZUSourceOS: (Macintosh OSX 10.15.7)\n%%EndComments\n"},
       {}},
      {"no options: user argument and unknown application, no title",
       "",
       {"%%For: ann\n%%ZUFor: (carol)\n%%ZUApplication: (unknown)\n",
        "%%ZUSourceOS: (Macintosh OSX 10.15.7)\n%%EndComments"},
       {"%%ZUTitle:", "Resource:"}},
      {"title with a line break stays one comment line",
       std::string(kTitleOpt) + "='evil\n%%EOF\nshowpage'",
       {"%%ZUTitle: (evil %%EOF showpage)\n"},
       {"\n%%EOF\nshowpage"}},
      {"non-ASCII title in octal",
       std::string(kTitleOpt) + "='Caf\xc3\xa9'",
       {"%%ZUTitle: (Caf\\303\\251)\n"},
       {}},
  };
  for (const auto& c : cases) {
    FilterRun r = RunFilter(job, c.options, "carol");
    ASSERT_EQ(r.status, 0);
    for (const auto& w : c.want)
      EXPECT_NE(r.out.find(w), std::string::npos) << c.name << ": " << w << "\n"
                                                  << r.out.substr(0, 400);
    for (const auto& a : c.absent)
      EXPECT_EQ(r.out.find(a), std::string::npos) << c.name << ": " << a;
    // Everything else is the job as it was.
    std::string stripped = r.out;
    // Removes each added comment line through its newline. Whatever is left must equal the
    // fixture, so the filter may change nothing else.
    for (const char* comment :
         {"%%ZUTitle: ", "%%ZUFor: ", "%%ZUApplication: ", "%%ZUSourceOS: "}) {
      // Each search starts again from the top, because the erase moves everything behind it.
      for (size_t at = stripped.find(comment); at != std::string::npos; at = stripped.find(comment))
        stripped.erase(at, stripped.find('\n', at) + 1 - at);
    }
    EXPECT_EQ(stripped, job) << c.name;
  }
}

// For a resource file the filter leaves out %%ZUTitle and %%ZUSourceOS even when a title is given,
// but still adds %%ZUFor. No resource text is written either.
TEST(PsFilter, ResourceFilesGetNoTitleOrSourceComment) {
  SystemRoot root;
  FilterRun r = RunFilter(Fixture("resource_font.ps"), std::string(kTitleOpt) + "=Fonts");
  EXPECT_EQ(r.out.find("%%ZUTitle:"), std::string::npos);
  EXPECT_EQ(r.out.find("%%ZUSourceOS:"), std::string::npos);
  EXPECT_NE(r.out.find("%%For: ann\n%%ZUFor: (ann)\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Resource: ("), std::string::npos);
}

// One transfer-file code, the exact text its "<code>\n" item must produce around its comment, and
// how often that text must occur.
struct CodeCase {
  int code;
  // Compared verbatim, including the comment the text is attached to.
  std::string expect;  // the text must appear exactly like this in the output
  size_t times;
};

TEST(PsFilter, InsertionCodesPlaceTheirTextsBeforeOrAfterTheirComment) {
  SystemRoot root;
  // In most pairs the even code puts its text before the comment and the odd code behind the
  // comment's line. Codes 1 and 31 follow the header line and %%EndComments, and 72 and 73 follow
  // one particular feature each. Codes 100 and 101 wrap every page comment, 102 goes straight
  // behind each showpage, and 103 comes once, behind 102's text, ahead of the first ep/end. An
  // unknown code writes nothing.
  const std::vector<CodeCase> cases = {
      {1, "%!PS-Adobe-3.0\n<1>\n", 1},
      {10, "<10>\n%%BeginProlog", 1},
      {11, "%%BeginProlog\n<11>\n", 1},
      {20, "<20>\n%%EndProlog", 1},
      {21, "%%EndProlog\n<21>\n", 1},
      {31, "%%EndComments\n<31>\n", 1},
      {40, "<40>\n%%BeginDefaults", 1},
      {41, "%%BeginDefaults\n<41>\n", 1},
      {50, "<50>\n%%EndDefaults", 1},
      {51, "%%EndDefaults\n<51>\n", 1},
      {60, "<60>\n%%EOF", 1},
      {61, "%%EOF\n<61>\n", 1},
      {70, "<70>\n%%EndSetup", 1},
      {71, "%%EndSetup\n<71>\n", 1},
      {72, "%%BeginFeature: *PageSize Letter\n<72>\n", 1},
      {73, "%%BeginFeature: *PageRegion Letter\n<73>\n", 1},
      {80, "<80>\n%%BeginSetup", 1},
      {81, "%%BeginSetup\n<81>\n", 1},
      {100, "<100>\n%%Page:", 2},
      {101, "\n<101>\nsave\n", 2},
      {102, "showpage<102>\n", 2},
      {103, "<102>\n<103>\n\nep\nend\n", 1},
      {501, "<501>\n%%Title:", 1},
      {503, "<503>\n%%For:", 1},
      {900 + 1, "", 0},  // unknown code: ignored
  };
  // Each item's text names its own code, so every placement can be traced back to the code that
  // made it.
  std::vector<std::pair<int, std::string>> items;
  for (const auto& c : cases) items.emplace_back(c.code, "<" + std::to_string(c.code) + ">\n");
  const std::string job = Fixture("all_comments.ps");
  // The option value is the transfer file's full path inside the cache folder.
  std::string opt = "ZUV.PSData=" + root.TransferFile("codes.plist", items);
  FilterRun r = RunFilter(job, opt);
  ASSERT_EQ(r.status, 0);
  for (const auto& c : cases) {
    // A count of zero means the text must not appear anywhere in the output.
    if (c.times == 0) {
      EXPECT_EQ(r.out.find("<" + std::to_string(c.code) + ">"), std::string::npos);
      continue;
    }
    EXPECT_EQ(CountOf(r.out, c.expect), c.times) << "code " << c.code << "\n" << r.out;
  }
  // Every page gets its page texts, the first ep/end gets code 103 only once.
  EXPECT_EQ(CountOf(r.out, "<103>"), 1u);
  // The fixture has two pages, so the per-page text appears twice while code 103's text appears
  // once.
  EXPECT_EQ(CountOf(r.out, "<102>"), 2u);
}

// A matching feature block is removed from %%BeginFeature through %%EndFeature; the line end
// behind it stays.
TEST(PsFilter, DeletesTheFeatureBlocksItIsAskedTo) {
  SystemRoot root;
  const std::string job = Fixture("dsc_features.ps");
  // This block's text must match the fixture exactly, since Without removes only exact
  // occurrences.
  const std::string duplexBlock =
      "%%BeginFeature: *Duplex DuplexNoTumble\n<</Duplex true /Tumble false>> "
      "setpagedevice\n%%EndFeature";
  const std::string pageSizeBlock =
      "%%BeginFeature: *PageSize Letter\n<</PageSize [612 792]>> setpagedevice\n%%EndFeature";
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> items;
    std::string want;
  };
  // A pattern is matched with a trailing blank. "*Duplex" therefore matches "*Duplex
  // DuplexNoTumble" but not "*DuplexMode". A match inside the embedded document, a pattern without
  // a block and an empty pattern all leave the job unchanged.
  const Case cases[] = {
      // A blank is added: "*Duplex" must not take "*DuplexMode" with it, and the
      // mention outside any block must not take the *InputSlot block behind it.
      {"keyword without blank", {{-9, "*Duplex"}}, Without(job, duplexBlock)},
      {"keyword with blank", {{-9, "*PageSize "}}, Without(job, pageSizeBlock)},
      {"two patterns",
       {{-9, "*PageSize"}, {-9, "*Duplex"}},
       Without(Without(job, duplexBlock), pageSizeBlock)},
      {"pattern only inside the embedded document", {{-9, "*Duplex None"}}, job},
      {"pattern without any block", {{-9, "*Collate"}}, job},
      {"empty pattern", {{-9, ""}}, job},
  };
  for (const auto& c : cases) {
    // This option name has an underscore where the other tests use a dot. Because the expected
    // outputs include the deletions, the filter must read the transfer file under this spelling
    // too.
    std::string opt = "ZUV_PSData=" + root.TransferFile("del.plist", c.items);
    FilterRun r = RunFilter(job, opt);
    std::string got = r.out;
    // Removes the comment lines the filter always adds here, so that only the deletions are left
    // to compare.
    for (const char* comment : {"%%ZUFor: (ann)\n%%ZUApplication: (unknown)\n",
                                "%%ZUSourceOS: (Macintosh OSX 10.15.7)\n"})
      got = Without(got, comment);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// The text under code 31 lands behind %%EndComments, with its orientation word set from n-up and
// the page format. For 2-up and 6-up, values 1 and 3 give Landscape and values 2 and 4 give
// Portrait. For 1-up, 3-up and 4-up it is the other way round. With no page format, or with the
// value 7, the text stays as given.
TEST(PsFilter, OrientationFollowsPagesPerSheetAndPageFormat) {
  SystemRoot root;
  struct Case {
    const char* numberUp;
    const char* orientation;
    const char* want;
  };
  const Case cases[] = {
      {"2", "1", "%%Orientation: Landscape\n"}, {"2", "2", "%%Orientation: Portrait\n"},
      {"6", "3", "%%Orientation: Landscape\n"}, {"6", "4", "%%Orientation: Portrait\n"},
      {"4", "2", "%%Orientation: Landscape\n"}, {"4", "1", "%%Orientation: Portrait\n"},
      {"1", "4", "%%Orientation: Landscape\n"}, {"3", "3", "%%Orientation: Portrait\n"},
      {"2", "", "%%Orientation: Landscape\n"},   // no page format: the text as it is
      {"2", "7", "%%Orientation: Landscape\n"},  // unknown value leaves the orientation unset
  };
  for (const auto& c : cases) {
    std::string opt =
        "ZUV.PSData=" + root.TransferFile("o.plist", {{31, "%%Orientation: Landscape\n"}}) +
        " number-up=" + c.numberUp;
    // The page-format option is added only when the case names a value.
    if (*c.orientation) opt += std::string(" ") + kOrientOpt + "=" + c.orientation;
    FilterRun r = RunFilter(Fixture("all_comments.ps"), opt);
    EXPECT_NE(r.out.find(std::string("%%EndComments\n") + c.want), std::string::npos)
        << c.numberUp << "/" << c.orientation;
    // Exactly one %%Orientation line: the text's word is replaced, never added to.
    EXPECT_EQ(CountOf(r.out, "%%Orientation:"), 1u);
  }
}

// The %%ViewingOrientation line is dropped only when all of these hold: the creator is Acrobat
// 9.5.5 or InDesign CS5, a landscape text is given under code 1000, and the page format is not
// portrait. The empty BeginDefaults/EndDefaults pair is kept.
TEST(PsFilter, ViewingOrientationDefaultIsDroppedOnlyWhenAllConditionsHold) {
  SystemRoot root;
  const std::string job = Fixture("landscape_acrobat9.ps");
  const std::string defaults = "\n%%BeginDefaults\n%%ViewingOrientation: 0 1 -1 0\n%%EndDefaults\n";
  const std::string emptied = "\n%%BeginDefaults\n%%EndDefaults\n";
  struct Case {
    const char* name;
    std::string input;
    bool landscapeText;
    const char* orientation;
    bool applied;
  };
  // Other creators are made by rewriting the fixture's creator string; CS4 and an unrelated
  // creator must not qualify.
  std::string cs5 = Replace(job, "Adobe Acrobat 9.5.5", "Adobe InDesign CS5");
  std::string cs4 = Replace(job, "Adobe Acrobat 9.5.5", "Adobe InDesign CS4");
  std::string other = Replace(job, "Adobe Acrobat 9.5.5", "Writer");
  const Case cases[] = {
      {"acrobat 9, landscape text, no page format", job, true, "", true},
      {"acrobat 9, landscape page format", job, true, "2", true},
      {"acrobat 9, portrait page format", job, true, "1", false},
      {"no landscape text", job, false, "", false},
      {"creative suite 5", cs5, true, "", true},
      {"creative suite 4", cs4, true, "", false},
      {"other creator", other, true, "", false},
  };
  for (const auto& c : cases) {
    std::string opt;
    if (c.landscapeText)
      opt = "ZUV.PSData=" + root.TransferFile("v.plist", {{1000, "%%Orientation: Landscape\n"}});
    if (*c.orientation) opt += std::string(" ") + kOrientOpt + "=" + c.orientation;
    FilterRun r = RunFilter(c.input, opt);
    // Checks both sides: with the change applied the original block is gone and the emptied pair
    // is present, and otherwise the reverse.
    EXPECT_EQ(r.out.find(defaults) == std::string::npos, c.applied) << c.name;
    EXPECT_EQ(r.out.find(emptied) != std::string::npos, c.applied) << c.name;
  }
}

// After "1 -1 scale", each height or width lookup through the page size is rewritten to read
// userdict/origSizeH or origSizeW when they exist. This happens before a page comment, behind
// showpage and behind %%EndPageSetup.
TEST(PsFilter, PageSetupSequencesAreFixedEverywhere) {
  SystemRoot root;
  const std::string job = Fixture("cups_pagesetup.ps");
  const std::string oldH = "0 currentpagedevice/PageSize get 1 get neg translate";
  const std::string newH =
      "0 userdict/origSizeH known { userdict/origSizeH }{ currentpagedevice/PageSize get 1 } "
      "ifelse get neg translate";
  FilterRun r = RunFilter(job, "");
  ASSERT_EQ(r.status, 0);
  struct Case {
    std::string text;
    size_t times;
  };
  // The last three cases need no old form to remain, neither the single-blank sequence nor
  // variants with two blanks before "get".
  const Case cases[] = {
      {"\n1 -1 scale " + newH + "\nuserdict/ESPwl{}bind put\n%%Page: 2 2", 1},
      {"\n1 -1 scale " + newH + "\nuserdict/ESPwl{}bind put\n%%Page: 6 6", 1},
      {"\nshowpage\n1 -1 scale " + newH + "\n\n%%Page: 3 3", 1},
      {"\nshowpage\n1 -1 scale " + newH + "\n\nuserdict /ESPsave get restore\n%%Page: 4 4", 1},
      {"\n1 -1 scale " + newH + "\n%%Page: 5 5", 1},
      {"\n%%EndPageSetup\n1 -1 scale " + newH + "\npgsv\n", 1},
      {"\n%%EndPageSetup\n1 -1 scale 0 userdict/origSizeW known { userdict/origSizeW }{ "
       "currentpagedevice/PageSize get 0 } ifelse get neg translate\npgsv\n",
       1},
      {oldH, 0},
      {"get 1  get", 0},
      {"get 0  get", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(CountOf(r.out, c.text), c.times) << c.text;
}

// The fix-ups and deletions are skipped for a buffer in which the comment scan saw
// none of their rarest byte ('/' of the page-setup sequences, '*' of "*Duplex "):
// that byte, once at each distance from the end of the job (where the scan's last
// bytes are read apart from its blocks), must still let them run.
TEST(PsFilter, FixupsAndDeletionsRunWhereverTheirRareByteStands) {
  // Head of 700 bytes, then the rewritable sequence or a feature block, then 0 to 140 bytes of
  // padding. This puts the rare byte at every distance from the end of the job.
  SystemRoot root;
  const std::string seq =
      "\n1 -1 scale 0 currentpagedevice/PageSize get 1 get neg translate\n%%Page:";
  const std::string fixed =
      "\n1 -1 scale 0 userdict/origSizeH known { userdict/origSizeH }{ currentpagedevice/PageSize "
      "get 1 } ifelse get neg translate\n%%Page:";
  const std::string block = "%%BeginFeature: *Duplex DuplexTumble\ntrue setduplex\n%%EndFeature";
  const std::string head = "%!\n" + std::string(700, 'x') + "\n";
  for (size_t tail = 0; tail <= 140; ++tail) {
    // " 1 1\n" completes the page comment behind the sequence; the 'y' bytes are the varying tail.
    const std::string end = " 1 1\n" + std::string(tail, 'y');
    FilterRun r = RunFilter(head + seq + end, "");
    EXPECT_TRUE(r.out == head + fixed + end) << "page setup, " << tail << " bytes behind it";

    // The transfer file is rewritten under the same name on each pass of the loop.
    const std::string opt = "ZUV.PSData=" + root.TransferFile("d.plist", {{-9, "*Duplex"}});
    const std::string job = head + block + "\n" + std::string(tail, 'y');
    r = RunFilter(job, opt);
    EXPECT_TRUE(r.out == Without(job, block)) << "feature block, " << tail << " bytes behind it";
  }
}

// A job that comes through a pipe a byte at a time (a slow peer filter) gives the
// bytes it gives from a file: the scan, the fix-ups and the page batches never see
// a different job for the way it arrived.
TEST(PsFilter, AJobArrivingAByteAtATimeGivesTheSameOutput) {
  // The piped run must produce the same bytes as a run from a file, for three very different jobs.
  SystemRoot root;
  const std::string setup =
      "\n1 -1 scale 0 currentpagedevice/PageSize get 1 get neg translate\n%%Page:";
  std::string pages = "%!PS-Adobe-3.0\n%%EndComments\n%%BeginFeature: *Duplex X\n%%EndFeature\n";
  // Every seventh page starts with the rewritable page-setup sequence. Pages are added until the
  // job passes 20000 bytes, about five 4096-byte buffers.
  for (int p = 1; pages.size() < 20000; ++p)
    pages += (p % 7 == 0 ? setup : std::string("%%Page:")) + " " + std::to_string(p) +
             " 1\n%%BeginPageSetup\n/F findfont\n%%EndPageSetup\nF (x) show\n";
  std::string comments;
  while (comments.size() < 9000) comments += "%%%%!%%EOF%%Page:%";
  std::mt19937 rng(3);
  std::string binary(9000, '\0');
  for (char& c : binary) c = static_cast<char>(rng());
  struct Case {
    const char* name;
    std::string job;
  };
  const Case cases[] = {
      {"small pages with page-setup sequences and a feature block", pages},
      {"nothing but comment marks", comments},
      {"binary data", binary},
  };
  for (const Case& c : cases) {
    const std::string opt =
        "ZUV.PSData=" +
        root.TransferFile("t.plist", {{100, "%%B\n"}, {101, "%%A\n"}, {-9, "*Duplex"}});
    // Reference run from a temporary file, with the same 4096-byte capacity as the piped run.
    const FilterRun fromFile = RunFilter(c.job, opt, "ann", nullptr, "job", 4096);
    // For the page job, the reference output itself must show the rewrite, the deletion and the
    // page texts, so that matching it proves something.
    if (c.job == pages) {
      EXPECT_NE(fromFile.out.find("origSizeH"), std::string::npos);
      EXPECT_EQ(fromFile.out.find("*Duplex"), std::string::npos);
      EXPECT_NE(fromFile.out.find("%%B\n%%Page: 2 1\n%%A\n"), std::string::npos);
    }
    // A writer thread sends one byte per write, so any read can return as little as one byte.
    // Closing the write end gives the filter its end of input.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread writer([&] {
      for (char byte : c.job)
        if (write(fds[1], &byte, 1) != 1) break;
      close(fds[1]);
    });
    FILE* in = fdopen(fds[0], "rb");
    FILE* out = std::tmpfile();
    // A fresh transfer file for the piped run, so it does not depend on what the first run left
    // behind.
    const std::string opt2 =
        "ZUV.PSData=" +
        root.TransferFile("t.plist", {{100, "%%B\n"}, {101, "%%A\n"}, {-9, "*Duplex"}});
    std::vector<const char*> argv = {"tavrocupsfilter", "42", "ann", "job", "1", opt2.c_str()};
    const int status = tavro::psfilter::RunTavroCupsFilter(static_cast<int>(argv.size()),
                                                           argv.data(), in, out, 4096);
    // Joined before checking, so the whole job was written before the outputs are compared.
    writer.join();
    EXPECT_EQ(status, 0) << c.name;
    EXPECT_TRUE(DrainStream(out) == fromFile.out) << c.name;
    std::fclose(in);
    std::fclose(out);
  }
}

// The sequence ahead of the NUL byte is rewritten; the identical one behind it is left as it came.
TEST(PsFilter, PageSetupFixupsStopAtANulByte) {
  SystemRoot root;
  const std::string seq =
      "\n1 -1 scale 0 currentpagedevice/PageSize get 1 get neg translate\n%%Page:";
  std::string job = "%!\n" + seq + " 1 1\n" + std::string(1, '\0') + seq + " 2 2\n";
  FilterRun r = RunFilter(job, "");
  EXPECT_EQ(CountOf(r.out, seq), 1u);
  // One rewrite mentions origSizeH twice, so two mentions mean exactly one sequence was rewritten.
  EXPECT_EQ(CountOf(r.out, "origSizeH"), 2u);  // two mentions in one replacement
}

// Builds a job whose page comments land on every offset around the first buffer
// boundary, with a page-before and a page-after text and a deletion block.
TEST(PsFilter, CommentSplitAcrossTheBufferBoundaryIsStillFound) {
  // A page comment and %%EndSetup are each made to start 24 bytes before to 8 bytes after the full
  // buffer's end. Page texts and the setup text must still land exactly where they would in one
  // buffer.
  SystemRoot root;
  const std::string head = "%!PS-Adobe-3.0\n%%Pages: 3\n%%EndComments\n";
  for (long shift = -24; shift <= 8; ++shift) {
    for (const char* comment : {"%%Page: 2 2\n", "%%EndSetup\n"}) {
      std::string job = head + "%%Page: 1 1\n";
      long target = static_cast<long>(kCapacity) + shift;  // where the comment starts
      while (static_cast<long>(job.size()) < target - 2) job += "%\n";
      if (static_cast<long>(job.size()) < target)
        job += std::string(static_cast<size_t>(target) - job.size() - 1, ' ') + "\n";
      job += comment;
      job += "showpage\n%%Page: 3 3\nshowpage\n%%EOF\n";
      std::string opt = "ZUV.PSData=" + root.TransferFile("b.plist", {{100, "%%ZUBefore\n"},
                                                                      {101, "%%ZUAfter\n"},
                                                                      {71, "%%ZUSetup\n"}});
      FilterRun r = RunFilter(job, opt);
      // The expected output is built by edits: a text before every page comment, one behind every
      // page line, the setup text, and %%ZUSourceOS just before %%EndComments. The job has no
      // %%For, so no %%ZUFor or %%ZUApplication is expected.
      std::string want = Replace(job, "%%Page:", "%%ZUBefore\n%%Page:");
      for (const char* page : {"%%Page: 1 1\n", "%%Page: 2 2\n", "%%Page: 3 3\n"})
        want = Replace(want, page, std::string(page) + "%%ZUAfter\n");
      want = Replace(want, "%%EndSetup\n", "%%EndSetup\n%%ZUSetup\n");
      want = Replace(want, "%%EndComments\n",
                     "%%ZUSourceOS: (Macintosh OSX 10.15.7)\n%%EndComments\n");
      EXPECT_TRUE(r.out == want) << comment << " at shift " << shift << ": got " << r.out.size()
                                 << " bytes, want " << want.size();
    }
  }
}

// A 200-byte comment line makes the feature block reach across the first buffer's end at each
// shift. The block must go whole or not at all.
TEST(PsFilter, FeatureBlockAcrossTheBufferBoundaryIsDeletedWhole) {
  SystemRoot root;
  for (long shift : {-300L, -40L, -10L, 0L, 20L}) {
    std::string job = "%!PS-Adobe-3.0\n%%EndComments\n%%BeginSetup\n";
    long target = static_cast<long>(kCapacity) + shift;
    while (static_cast<long>(job.size()) < target - 40) job += "% padding line\n";
    const std::string block = "%%BeginFeature: *Duplex DuplexTumble\n" + std::string(200, '%') +
                              "\n<</Duplex true>> setpagedevice\n%%EndFeature";
    job += block + "\n%%EndSetup\n%%EOF\n";
    std::string opt = "ZUV.PSData=" + root.TransferFile("d.plist", {{-9, "*Duplex"}});
    FilterRun r = RunFilter(job, opt);
    std::string want = Replace(Without(job, block), "%%EndComments\n",
                               "%%ZUSourceOS: (Macintosh OSX 10.15.7)\n%%EndComments\n");
    EXPECT_TRUE(r.out == want) << "shift " << shift;
  }
}

// The fixture's %%EOF and all behind it are cut, then filler grows the job to five buffers. The
// output may grow only by the three lines added in the header.
TEST(PsFilter, LongJobsEndAfterAllOneShotCommentsAreUsed) {
  // All records are used in the first buffer; later buffers have none left.
  SystemRoot root;
  std::string job = Fixture("all_comments.ps");
  // rfind keeps any earlier %%EOF; only the job's last one and its tail are removed.
  job.erase(job.rfind("%%EOF"));
  while (job.size() < 5 * kCapacity) job += "% filler line without comments\n";
  FilterRun r = RunFilter(job, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.size(), job.size() + std::string("%%ZUFor: (ann)\n%%ZUApplication: (unknown)\n"
                                                   "%%ZUSourceOS: (Macintosh OSX 10.15.7)\n")
                                           .size());
}

// Each of 3000 pages gets both texts exactly once. The page comment inside the embedded document
// at the end gets neither.
TEST(PsFilter, PageTextsRepeatOnEveryPageOfALongJob) {
  SystemRoot root;
  std::string job = "%!PS-Adobe-3.0\n%%EndComments\n";
  const int pages = 3000;
  for (int i = 1; i <= pages; ++i)
    job += "%%Page: " + std::to_string(i) + " " + std::to_string(i) + "\n" + std::string(97, 'x') +
           "\nshowpage\n";
  // An embedded document with page comments that must not count.
  job += "%%BeginDocument: x\n%%Page: 0 0\n%%EndDocument\n%%EOF\n";
  std::string opt = "ZUV.PSData=" + root.TransferFile("p.plist", {{100, "%%B\n"}, {101, "%%A\n"}});
  FilterRun r = RunFilter(job, opt);
  EXPECT_EQ(CountOf(r.out, "%%B\n%%Page: "), static_cast<size_t>(pages));
  EXPECT_EQ(CountOf(r.out, "\n%%A\n"), static_cast<size_t>(pages));
  EXPECT_NE(r.out.find("%%BeginDocument: x\n%%Page: 0 0\n%%EndDocument"), std::string::npos);
}

// -v prints the version line with status 0, even with a full argument list. A missing input file
// gives status 1 and no output, even with -v. A readable file named as the sixth argument is read
// instead of standard input. With only four arguments, standard input is copied as it is.
TEST(PsFilter, VersionAndInputFileHandling) {
  SystemRoot root;
  fs::path file = root.root() / "job.ps";
  WriteFile(file, Fixture("no_dsc.ps"));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  const std::string version = "tavrocupsfilter version 1.8.01 (turbo, PowerPC)\n";
  const Case cases[] = {
      {{"tavrocupsfilter", "-v"}, 0, version},
      {{"tavrocupsfilter", "-v", "u", "t", "1", "", file.string()}, 0, version},
      {{"tavrocupsfilter", "-v", "u", "t", "1", "", "/nonexistent/job.ps"}, 1, ""},
      {{"tavrocupsfilter", "1", "u", "t", "1", "", "/nonexistent/job.ps"}, 1, ""},
      {{"tavrocupsfilter", "1", "u", "t", "1", "", file.string()}, 0, Fixture("no_dsc.ps")},
      {{"tavrocupsfilter", "1", "u", "t"}, 0, "stdin"},  // no options argument
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv;
    for (const auto& a : c.args) argv.push_back(a.c_str());
    FILE* in = std::tmpfile();
    std::fputs("stdin", in);
    std::rewind(in);
    FILE* out = std::tmpfile();
    // Called without a capacity, so the filter's default applies.
    int status =
        tavro::psfilter::RunTavroCupsFilter(static_cast<int>(argv.size()), argv.data(), in, out);
    std::string got = DrainStream(out);
    EXPECT_EQ(status, c.status) << c.args[1] << " " << c.args.size();
    EXPECT_EQ(got, c.out) << c.args[1] << " " << c.args.size();
    std::fclose(in);
    std::fclose(out);
  }
}

// Code 900 names an output file, its path ending in a NUL byte. The whole job goes there, standard
// output stays empty, and the file gets mode 0666.
TEST(PsFilter, OutputFileNamedByTheDialogTakesTheWholeOutput) {
  SystemRoot root;
  const std::string job = Fixture("no_dsc.ps");
  fs::path target = root.cache() / "job-out.ps";
  std::string opt =
      "ZUV.PSData=" + root.TransferFile("o.plist", {{900, target.string() + std::string(1, '\0')}});
  FilterRun r = RunFilter(job, opt);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFile(target), job);
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
}

// Each path leaves the cache folder or reaches out of it: an absolute path elsewhere, a path
// climbing out with "..", a link in the cache, a new file in the root, and a name of 1100 bytes.
// The output must then go to standard output. The linked file keeps its content and its mode 0600,
// and no new file appears.
TEST(PsFilter, OutputFileOutsideTheTransferFolderIsRefused) {
  SystemRoot root;
  const std::string job = Fixture("no_dsc.ps");
  fs::path victim = root.root() / "victim.txt";
  WriteFile(victim, "keep me");
  chmod(victim.c_str(), 0600);
  fs::create_symlink(victim, root.cache() / "link.ps");
  const std::string cases[] = {victim.string(), (root.cache() / "../../../victim.txt").string(),
                               (root.cache() / "link.ps").string(),
                               (root.root() / "new.ps").string(),
                               root.cache().string() + "/" + std::string(1100, 'n')};
  for (const auto& path : cases) {
    std::string opt = "ZUV.PSData=" + root.TransferFile("o.plist", {{900, path}});
    FilterRun r = RunFilter(job, opt);
    EXPECT_EQ(r.out, job) << path;  // falls back to standard output
  }
  EXPECT_EQ(ReadFile(victim), "keep me");
  struct stat st {};
  stat(victim.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(root.root() / "new.ps"));
}

// The filter writes its log, output copy and input copy only into files that already exist.
TEST(PsFilter, DiagnosticFilesAreUsedOnlyWhenTheyExist) {
  const std::string job = Fixture("all_comments.ps");
  {
    SystemRoot root("10.15.7");
    // Nothing existed beforehand, so neither the cache folder nor the root may hold any of the
    // three files afterwards.
    RunFilter(job, "");
    for (const char* name : {"filterlog.txt", "TavroFilterSniffer.ps", "TavroFilterInput.ps"}) {
      EXPECT_FALSE(fs::exists(root.cache() / name)) << name;
      EXPECT_FALSE(fs::exists(root.root() / name)) << name;
    }
  }
  {
    // With all three files present, their old content is replaced: the log, the output copy (which
    // gets mode 0666) and the input copy.
    SystemRoot root("10.15.7");
    for (const char* name : {"filterlog.txt", "TavroFilterSniffer.ps", "TavroFilterInput.ps"})
      WriteFile(root.cache() / name, "old content");
    FilterRun r = RunFilter(job, "");
    EXPECT_EQ(ReadFile(root.cache() / "TavroFilterSniffer.ps"), r.out);
    EXPECT_EQ(ReadFile(root.cache() / "TavroFilterInput.ps"), job);
    std::string log = ReadFile(root.cache() / "filterlog.txt");
    EXPECT_NE(log.find("argv[2] = \"ann\""), std::string::npos);
    EXPECT_NE(log.find("Exiting tavrocupsfilter"), std::string::npos);
    struct stat st {};
    stat((root.cache() / "TavroFilterSniffer.ps").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
  }
  {
    // Before 10.7 the copies live in the root folder; links are never followed.
    SystemRoot root("10.6.8");
    // For system 10.6.8 the copies go to the root folder. The links there and in the cache point
    // at the same victim file, which must not change, while the plain input file in the root is
    // filled. A log is not created in the root.
    fs::path victim = root.root() / "victim.txt";
    WriteFile(victim, "keep me");
    fs::create_symlink(victim, root.root() / "TavroFilterSniffer.ps");
    fs::create_symlink(victim, root.cache() / "filterlog.txt");
    WriteFile(root.root() / "TavroFilterInput.ps", "");
    RunFilter(job, "");
    EXPECT_EQ(ReadFile(victim), "keep me");
    EXPECT_EQ(ReadFile(root.root() / "TavroFilterInput.ps"), job);
    EXPECT_FALSE(fs::exists(root.root() / "filterlog.txt"));
  }
}

// Page and end-of-file comments that occur only inside an embedded document get no texts, and the
// job must still run to its end.
TEST(PsFilter, OnlyExcludedOccurrencesDoNotStallTheJob) {
  SystemRoot root;
  std::string job =
      "%!PS-Adobe-3.0\n%%EndComments\n%%BeginDocument: a\n%%Page: 1 1\n%%EOF\n%%EndDocument\n";
  std::string opt = "ZUV.PSData=" + root.TransferFile("x.plist", {{100, "%%B\n"}, {60, "%%E\n"}});
  FilterRun r = RunFilter(job, opt);
  EXPECT_EQ(r.out, Replace(job, "%%EndComments\n",
                           "%%ZUSourceOS: (Macintosh OSX 10.15.7)\n%%EndComments\n"));
}

// Embedded documents over many buffers: every begin counts until its own end, however many
// were never ended before it, so a page counts again only once each begin has its end; ends
// without a begin count for nothing.
TEST(PsFilter, EveryBeginOfAnEmbeddedDocumentNeedsItsOwnEnd) {
  // 9000 begins of 19 bytes each, about 171000 bytes, reach over more than one full buffer. The
  // last page gets its text only when every begin has its own end. Ends that come before any begin
  // do not cancel later begins.
  SystemRoot root;
  const std::string head = "%!PS-Adobe-3.0\n%%Page: 1 1\nshowpage\n";
  const std::string page = "%%Page: 9 9\nshowpage\n";
  // Repeats `text` n times.
  auto times = [](const std::string& text, long n) {
    std::string all;
    for (long i = 0; i < n; ++i) all += text;
    return all;
  };
  constexpr long kMany = 9000;  // begins over a few full buffers
  struct Case {
    const char* name;
    std::string job;
    // Always 1 for the first page, plus 1 when the last page counts.
    size_t pageTexts;  // the first page's and, when it counts, the last page's
  };
  const Case cases[] = {
      {"one end short",
       head + times("%%BeginDocument: x\n", kMany) + times("%%EndDocument\n", kMany - 1) + page, 1},
      {"every begin ended",
       head + times("%%BeginDocument: x\n", kMany) + times("%%EndDocument\n", kMany) + page, 2},
      {"ends first count for nothing",
       head + times("%%EndDocument\n", 50) + times("%%BeginDocument: x\n", kMany) +
           times("%%EndDocument\n", kMany - 1) + page,
       1},
      {"nested and in turns",
       head + times("%%BeginDocument: x\n", kMany) +
           times("%%BeginDocument: y\n%%Page: 5 5\n%%EndDocument\n", 3000) +
           times("%%EndDocument\n", kMany) + page,
       2},
  };
  for (const Case& c : cases) {
    // The same job at three capacities, which moves every begin and end to other places relative
    // to the buffer ends.
    for (long capacity : {static_cast<long>(kCapacity), 2048L, 1200L}) {
      std::string opt = "ZUV.PSData=" + root.TransferFile("d.plist", {{101, "%%ZUAfterPage\n"}});
      FilterRun r = RunFilter(c.job, opt, "ann", nullptr, "job", capacity);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(CountOf(r.out, "%%ZUAfterPage\n"), c.pageTexts)
          << c.name << ", buffer " << capacity;
      // Removing the texts must give back the job, so only texts were added.
      EXPECT_EQ(Replace(r.out, "%%ZUAfterPage\n", ""), c.job) << c.name << ", buffer " << capacity;
    }
  }
}

// A small buffer (the fuzz target's) must not hold back more than its next fill can
// add to: a page comment with a text behind it whose line is longer than the
// buffer, or a feature block without its end, once stalled the job for ever.
TEST(PsFilter, HeldBackBytesNeverStallASmallBuffer) {
  // With a 2048-byte buffer, a page line longer than the buffer still gets its text behind the
  // line. A feature block longer than the buffer is left in place, and the job finishes.
  SystemRoot root;
  const std::string longLine(5000, 'y');
  struct Case {
    const char* name;
    std::string job;
    std::vector<std::pair<int, std::string>> items;
    std::string want;
  };
  const Case cases[] = {
      {"page comment on a long line",
       "%!\n" + std::string(900, 'x') + "\n%%Page: 1 1" + longLine + "\nshowpage\n",
       {{101, "%%A\n"}},
       "%!\n" + std::string(900, 'x') + "\n%%Page: 1 1" + longLine + "\n%%A\nshowpage\n"},
      {"feature block longer than the buffer",
       "%%BeginFeature: *Duplex x\n" + longLine + "\n%%EndFeature\n",
       {{-9, "*Duplex"}},
       "%%BeginFeature: *Duplex x\n" + longLine + "\n%%EndFeature\n"},
  };
  for (const auto& c : cases) {
    std::string opt = "ZUV.PSData=" + root.TransferFile("s.plist", c.items);
    FilterRun r = RunFilter(c.job, opt, "ann", nullptr, "job", 2048);
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.out, c.want) << c.name;
  }
}

// The job with `before` in front of every page comment and `after` behind its line;
// a page line the job ends on is ended first. A page comment within a page line is
// part of that line.
std::string WithPageTexts(const std::string& job, const std::string& before,
                          const std::string& after) {
  // Builds the expected output. Each "%%Page:" gets `before` in front of it; its line through the
  // first CR or LF behind the 7-byte marker then gets `after`. Searching resumes behind that line
  // end, so page marks inside a page line are skipped. A job ending on a page line gets "\n" and
  // `after`. Example: "X\n%%Page: 2 2" with "B" and "A" gives "X\nB%%Page: 2 2\nA".
  std::string want;
  size_t at = 0;
  for (size_t page = job.find("%%Page:"); page != std::string::npos;
       page = job.find("%%Page:", at)) {
    const size_t end = job.find_first_of("\r\n", page + 7);
    want += job.substr(at, page - at) + before;
    if (end == std::string::npos) return want + job.substr(page) + "\n" + after;
    want += job.substr(page, end + 1 - page) + after;
    at = end + 1;
  }
  return want + job.substr(at);
}

// Texts placed behind the page comment go behind its whole line, wherever the line
// falls on the buffers: a long page label, one longer than the buffer, a page line
// the job ends on. The job's own bytes stay as they are.
TEST(PsFilter, PageTextsNeverGoInsideThePageLine) {
  // Page texts go behind the whole page line for labels up to 6000 bytes, for lines that cross
  // buffer ends, and for lines the job ends on. Each case is tried with both text sets and at
  // three capacities.
  SystemRoot root;
  const std::string label(6000, 'L');
  const std::string head = "%!PS-Adobe-3.0\n%%Page: 1 1\nshowpage\n";
  // A job whose page line with the long label starts `before` bytes ahead of the end
  // of the first (full-size) buffer.
  auto acrossFirstBuffer = [&](long before) {
    // Drawing lines fill up to within before+40 of the full buffer's end. A '%' line then ends
    // exactly there, so the page line starts `before` bytes ahead of it: with before 60 it starts
    // at 131012.
    std::string job = head;
    while (static_cast<long>(job.size()) < static_cast<long>(kCapacity) - before - 40)
      job += "0 0 moveto 72 72 lineto stroke\n";
    job += std::string(
               static_cast<size_t>(kCapacity - job.size()) - static_cast<size_t>(before) - 1, '%') +
           "\n";
    return job + "%%Page: (" + label + ") 2\nshowpage\n%%Page: 3 3\nshowpage\n%%EOF\n";
  };
  struct Case {
    const char* name;
    std::string job;
  };
  const Case cases[] = {
      {"job ends on a page line", head + "%%Page: 2 2"},
      {"job ends on the page comment", head + "%%Page:"},
      {"job ends within a long page label", head + "%%Page: (" + label},
      {"long page label", head + "%%Page: (" + label + ") 2\nshowpage\n%%Page: 3 3\n%%EOF\n"},
      {"long label across the first buffer", acrossFirstBuffer(3000)},
      {"long label just past the held bound", acrossFirstBuffer(4100)},
      {"long label in the kept tail", acrossFirstBuffer(60)},
      {"long label with page comments in it", head + "%%Page: (" + label + " %%Page: 8 8 " + label +
                                                  " %%Page: 9 9) 2\nshowpage\n" + "%%Page: 3 3\n" +
                                                  std::string(300, 'x') + "\nshowpage\n"},
      {"long label ending in a carriage return",
       head + "%%Page: (" + label + ") 2\rshowpage\r%%Page: 3 3\rshowpage\r"},
      {"ordinary pages",
       head + "%%Page: 2 2\r\nshowpage\r\n%%Page:\n%%Page: 4 4\rshowpage\r%%EOF\n"},
  };
  struct Texts {
    std::string before;
    std::string after;
  };
  // The first set's text has no line end of its own, so nothing may supply one behind it.
  const Texts texts[] = {{"", "%%ZUAfterPage"}, {"%%ZUBeforePage\n", "%%ZUAfterPage\n"}};
  for (const Case& c : cases) {
    for (const Texts& t : texts) {
      std::vector<std::pair<int, std::string>> items = {{101, t.after}};
      // Code 100 is given only when there is a text to put before the page comment.
      if (!t.before.empty()) items.emplace_back(100, t.before);
      const std::string want = WithPageTexts(c.job, t.before, t.after);
      for (long capacity : {static_cast<long>(kCapacity), 2048L, 1200L}) {
        std::string opt = "ZUV.PSData=" + root.TransferFile("a.plist", items);
        FilterRun r = RunFilter(c.job, opt, "ann", nullptr, "job", capacity);
        EXPECT_EQ(r.status, 0);
        // Reports the first differing offset rather than the whole output.
        EXPECT_TRUE(r.out == want)
            << c.name << ", buffer " << capacity << ", texts " << t.before.size() << "+"
            << t.after.size() << ": got " << r.out.size() << " bytes, want " << want.size()
            << "; first difference at "
            << std::mismatch(r.out.begin(), r.out.end(), want.begin(), want.end()).first -
                   r.out.begin();
      }
    }
  }
}

// The same for the comments whose texts are written once: behind the comment's line,
// on a line of their own when the job ends on it, and the comments after it still
// get theirs.
TEST(PsFilter, OneTimeTextsGoBehindTheWholeCommentLine) {
  // A one-time text goes behind its comment's whole line. A job ending on that comment gains a
  // line end before the text, and later comments still get their own texts.
  SystemRoot root;
  const std::string label(6000, 'S');
  // The line the filter adds just before %%EndComments in these jobs.
  const std::string os = "%%ZUSourceOS: (Macintosh OSX 10.15.7)\n";
  struct Case {
    const char* name;
    std::string job;
    std::vector<std::pair<int, std::string>> items;
    std::string want;
  };
  const Case cases[] = {
      {"job ends on the end-of-file comment",
       "%!PS-Adobe-3.0\n%%EOF",
       {{61, "%%ZUEnd\n"}},
       "%!PS-Adobe-3.0\n%%EOF\n%%ZUEnd\n"},
      {"job is its header line",
       "%!PS-Adobe-3.0",
       {{1, "%%ZUFirst\n"}},
       "%!PS-Adobe-3.0\n%%ZUFirst\n"},
      {"job ends on the end of the comments",
       "%!PS-Adobe-3.0\n%%EndComments",
       {{31, "%%ZUComments\n"}},
       "%!PS-Adobe-3.0\n" + os + "%%EndComments\n%%ZUComments\n"},
      {"one-time comment right behind a page line longer than the held tail",
       "%!PS-Adobe-3.0\n%%Page: (" + label + ") 1\n%%EOF\n",
       {{101, "%%ZUAfterPage\n"}, {60, "%%ZUBeforeEnd\n"}, {61, "%%ZUAfterEnd\n"}},
       "%!PS-Adobe-3.0\n%%Page: (" + label +
           ") 1\n%%ZUAfterPage\n%%ZUBeforeEnd\n%%EOF\n%%ZUAfterEnd\n"},
      {"long setup line, then pages",
       "%!PS-Adobe-3.0\n%%EndSetup " + label + "\n%%Page: 1 1\nshowpage\n%%Page: 2 2",
       {{71, "%%ZUSetup\n"}, {101, "%%ZUAfterPage\n"}},
       "%!PS-Adobe-3.0\n%%EndSetup " + label +
           "\n%%ZUSetup\n%%Page: 1 1\n%%ZUAfterPage\nshowpage\n%%Page: 2 2\n%%ZUAfterPage\n"},
  };
  for (const Case& c : cases) {
    for (long capacity : {static_cast<long>(kCapacity), 2048L, 1200L}) {
      std::string opt = "ZUV.PSData=" + root.TransferFile("o.plist", c.items);
      FilterRun r = RunFilter(c.job, opt, "ann", nullptr, "job", capacity);
      EXPECT_EQ(r.status, 0);
      EXPECT_TRUE(r.out == c.want) << c.name << ", buffer " << capacity << ": got "
                                   << r.out.substr(0, 200) << " ... " << r.out.size() << " bytes";
    }
  }
}

// A one-time comment that stands inside a page line is part of that line, as a page
// comment within it is: its texts are used up there and go nowhere. That holds for a
// page line longer than the filter holds back, wherever the line falls on the buffers.
TEST(PsFilter, OneTimeCommentInsideAPageLineIsUsedUpThere) {
  // A %%EOF inside a page label belongs to that page line: the texts for codes 60 and 61 are used
  // up there and written nowhere. The real %%EOF at the end then gets none either, which is why
  // the expected output holds only the page texts.
  SystemRoot root;
  const std::string head = "%!PS-Adobe-3.0\n%%Page: 1 1\nshowpage\n";
  const std::string half(2500, 'L');
  struct Line {
    const char* name;
    std::string label;
  };
  const Line lines[] = {
      {"short page line", "(a %%EOF b"},
      {"page line longer than the held tail", "(" + half + " %%EOF " + half},
  };
  // The page line starts `before` bytes ahead of the end of the first full buffer:
  // wholly inside it, its end in the kept tail, held back whole, cut before or behind
  // the comment inside it, or the comment itself cut.
  const long befores[] = {12000, 5150, 4000, 4500, 2400, 2507, 2510, 60};
  // Places the page line `before` bytes ahead of the first full buffer's end, using the same
  // padding as the long-label test above.
  auto jobFor = [&](const std::string& label, long before) {
    std::string job = head;
    while (static_cast<long>(job.size()) < static_cast<long>(kCapacity) - before - 40)
      job += "0 0 moveto 72 72 lineto stroke\n";
    job += std::string(kCapacity - job.size() - static_cast<size_t>(before) - 1, '%') + "\n";
    return job + "%%Page: " + label + ") 2\nshowpage\n%%Page: 3 3\nshowpage\n%%EOF\n";
  };
  // The two one-time texts must never appear; only the page text behind each page line does.
  const std::vector<std::pair<int, std::string>> items = {
      {101, "%%ZUAfterPage\n"}, {60, "%%ZUBeforeEnd\n"}, {61, "%%ZUAfterEnd\n"}};
  for (const Line& line : lines) {
    for (long before : befores) {
      const std::string job = jobFor(line.label, before);
      const std::string want = WithPageTexts(job, "", "%%ZUAfterPage\n");
      for (long capacity : {static_cast<long>(kCapacity), 2048L, 1200L}) {
        std::string opt = "ZUV.PSData=" + root.TransferFile("e.plist", items);
        FilterRun r = RunFilter(job, opt, "ann", nullptr, "job", capacity);
        EXPECT_EQ(r.status, 0);
        // Offset of the first difference, shown with 40 bytes of each side when the outputs
        // differ.
        const size_t at =
            std::mismatch(r.out.begin(), r.out.end(), want.begin(), want.end()).first -
            r.out.begin();
        EXPECT_TRUE(r.out == want)
            << line.name << ", " << before << " bytes ahead of the first buffer's end, buffer "
            << capacity << ": first difference at " << at << ", got \"" << r.out.substr(at, 40)
            << "\", want \"" << want.substr(at, 40) << "\"";
      }
    }
  }
}

// A page line the job ends on gains a line end only for texts that go out behind it:
// an empty text, an item that is not a text, or a text the filter never writes leaves
// the job byte for byte as it came.
TEST(PsFilter, NothingPlacedBehindTheLastPageLineLeavesTheJobAsItCame) {
  // A job ending on a page line gains a line end only when a text is actually written behind it.
  // Empty items, non-text items and a text the filter does not write leave the job exactly as it
  // came.
  SystemRoot root;
  const std::string head = "%!PS-Adobe-3.0\n%%Page: 1 1\nshowpage\n";
  const std::string jobs[] = {head + "%%Page: 2 2",
                              head + "%%Page:", head + "%%Page: (" + std::string(6000, 'L')};
  // A boolean item, set field by field.
  tavro::plist::Value flag;
  flag.type = tavro::plist::Type::Boolean;
  flag.boolean = true;
  struct Item {
    const char* name;
    tavro::plist::Value value;
  };
  const Item items[] = {
      {"empty data", tavro::plist::Value::MakeData("")},
      {"empty string", tavro::plist::Value::MakeString("")},
      {"number", tavro::plist::Value::MakeInteger(7)},
      {"flag", flag},
      {"resource marker", tavro::plist::Value::MakeData("%%ZU1Resource: (1Resource)\n")},
  };
  for (const std::string& job : jobs) {
    for (const Item& item : items) {
      for (long capacity : {static_cast<long>(kCapacity), 2048L, 1200L}) {
        // TransferFileOf writes each item as given, so the transfer file can hold numbers and
        // flags where a text belongs.
        std::string opt = "ZUV.PSData=" + root.TransferFileOf("n.plist", {{101, item.value}});
        FilterRun r = RunFilter(job, opt, "ann", nullptr, "job", capacity);
        EXPECT_EQ(r.status, 0);
        // A failure message notes when the only change is one added line end.
        EXPECT_TRUE(r.out == job) << item.name << ", job of " << job.size() << " bytes, buffer "
                                  << capacity << ": got " << r.out.size() << " bytes"
                                  << (r.out.size() == job.size() + 1 && r.out.back() == '\n'
                                          ? ", a line end added"
                                          : "");
      }
    }
  }
}

}  // namespace
