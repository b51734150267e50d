// The filter's output pinned byte for byte: every fixture and a set of generated jobs
// (DSC comments, page-setup sequences, embedded documents and feature blocks in
// random order, across buffer boundaries) with many insertion lists, compared with
// the outputs recorded in fixtures/golden_outputs.txt. A change of the engine that
// changes any output byte fails here.
//
// TAVRO_PSFILTER_WRITE_GOLDEN=1 rewrites the record from the filter as it is now;
// do that only for a change of behaviour that is meant.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "filter_harness.h"

namespace {

using namespace psfilter_test;
using Items = std::vector<std::pair<int, std::string>>;

constexpr long kSmall = 2048;  // the fuzz target's buffer: short jobs cross its boundaries
// Most cases run at the engine's own buffer capacity. kSmall, and the 1200 used in Corpus, make
// even short fixtures span several buffers.
constexpr long kNormal = tavro::psfilter::kFilterBufferCapacity;

const char kTitleOpt[] = "com.apple.print.JobInfo.PMJobName";
const char kOrientOpt[] =
    "com.apple.print.subTicket.page_format_ticket..d.com.apple.print.PageFormat.PMOrientation..n.";

// name is the key of the case's line in the record, so it must be unique and must not change.
// items are written to a transfer file at run time. capacity is passed to the filter run.
struct GoldenCase {
  std::string name;
  std::string input;
  std::string options;
  Items items;
  long capacity = kNormal;
};

// This is 64-bit FNV-1a: each byte is XORed into the hash, which is then multiplied by the FNV
// prime. A changed, added or moved byte therefore changes the result except in rare collisions.
uint64_t Fnv1a(const std::string& bytes) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return h;
}

// Every insertion code of the engine, each with a text that names it.
Items AllCodes() {
  Items items;
  // Code 777 is not among the codes RandomItems draws. Every text names its own code (31 gives
  // "<31>" and a line end), so an output shows which code put a text where.
  for (int code : {1,  10, 11, 20,  21,  30,  31,  40,  41,  50,  51,  60,  61,  70,  71, 72,
                   73, 80, 81, 100, 101, 102, 103, 104, 105, 106, 501, 502, 503, 504, 777})
    items.emplace_back(code, "<" + std::to_string(code) + ">\n");
  return items;
}

// Each deletion is code -9 with a feature pattern as its text. The trailing space in "*PageSize "
// is kept, so it differs from the "*PageSize" pattern used elsewhere.
const Items kDeletions = {{-9, "*Duplex"}, {-9, "*PageSize "}, {-9, "*InputSlot"}, {-9, ""}};

// The pieces random jobs are made of: every comment the engine looks for, the
// sequences it rewrites, and the bytes around them that matter (line ends, NUL).
const std::vector<std::string>& Vocabulary() {
  static const std::vector<std::string> v = {
      "%!PS-Adobe-3.0\n",
      "%!PS-Adobe-1.0 Resource-Font\n",
      "%!PS-Adobe-2.0 Resource-ProcSet\n",
      "%!PS-Adobe-3.0 Resource-Encoding\n",
      "%%BeginProlog\n",
      "%%EndProlog\n",
      "%%BeginSetup\n",
      "%%EndSetup\n",
      "%%EndComments\n",
      "%%BeginDefaults\n",
      "%%EndDefaults\n",
      "%%Page: 1 1\n",
      "%%Page: 2 2\n",
      "%%Title: t\n",
      "%%For: f\n",
      "%%EOF\n",
      "\nep\nend\n",
      "%%BeginFeature: *PageSize Letter\n",
      "%%BeginFeature: *PageRegion A4\n",
      "%%BeginFeature: *Duplex DuplexTumble\n",
      "%%BeginFeature: *DuplexMode Simplex\n",
      "%%BeginFeature: *InputSlot Auto\n",
      "%%EndFeature\n",
      "%%BeginDocument: inner.eps\n",
      "%%EndDocument\n",
      "\n1 -1 scale 0 currentpagedevice/PageSize get 1 get neg translate\nuserdict/ESPwl{}bind "
      "put\n%%Page:",
      "\nshowpage\n1 -1 scale 0 currentpagedevice/PageSize get 1 get neg translate\n\n%%Page:",
      "\n1 -1 scale 0 currentpagedevice/PageSize get 1 get neg translate\n%%Page:",
      "\nshowpage\n1 -1 scale 0 currentpagedevice/PageSize get 1 get neg translate\n\nuserdict "
      "/ESPsave get restore\n%%Page:",
      "%%EndPageSetup\n1 -1 scale 0 currentpagedevice/PageSize get 1  get neg translate\npgsv\n",
      "%%EndPageSetup\n1 -1 scale 0 currentpagedevice/PageSize get 0  get neg translate\npgsv\n",
      "\n%%BeginDefaults\n%%ViewingOrientation: 0 1 -1 0\n%%EndDefaults\n",
      "\n%%Orientation: Landscape\n",
      "%%Creator: Adobe Acrobat 9.5\n",
      "%%Creator: Adobe InDesign CS5\n",
      "%%Creator:\n%%For:\n",
      "\n",
      "\r",
      "\r\n",
      "%",
      "%%",
      std::string(1, '\0'),
      "0 0 moveto 72 72 lineto stroke\n",
      "showpage\n",
  };
  return v;
}

// Pieces are appended until the job reaches targetSize, so a job is usually a little longer than
// asked. A job is empty only when targetSize is 0.
std::string RandomJob(std::mt19937& rng, size_t targetSize) {
  const auto& v = Vocabulary();
  std::string job;
  while (job.size() < targetSize) {
    // pick splits 100 draws as follows: 70 take a vocabulary piece, 20 a content line of 0 to 599
    // x's, 7 an unterminated run of 0 to 8999 y's, and 3 a run of 0 to 63 random bytes.
    const uint32_t pick = rng() % 100;
    if (pick < 70) {
      job += v[rng() % v.size()];
    } else if (pick < 90) {
      job += std::string(rng() % 600, 'x') + "\n";  // page content between comments
    } else if (pick < 97) {
      job += std::string(rng() % 9000, 'y');  // long lines, without a line end
    } else {
      // The random bytes may include NUL, CR, LF or '%', so they can form or break comment lines
      // anywhere in the job.
      for (uint32_t n = rng() % 64; n > 0; --n) job.push_back(static_cast<char>(rng()));
    }
  }
  return job;
}

const std::vector<std::string>& SpecialTexts() {
  static const std::vector<std::string> t = {"%%Orientation: Landscape\n",
                                             "%%Orientation: Portrait\n",
                                             "%%ZUTitle: (x)\n",
                                             "%%ZUSourceOS: (y)\n",
                                             "%%ZU1Resource: (r)\n",
                                             "no line end",
                                             "",
                                             "*ZUSourceAppType ACROBAT\n"};
  return t;
}

// Draws 0 to 11 items. Code -9 takes a pattern instead of a text, and code 5 is absent from
// AllCodes. One in four of the other items carries a special text instead of its own tag.
Items RandomItems(std::mt19937& rng) {
  static const int kCodes[] = {1,   10,  11,  20,  21,  30,  31,  40,  41,  50,  51,
                               60,  61,  70,  71,  72,  73,  80,  81,  100, 101, 102,
                               103, 104, 105, 106, 501, 502, 503, 504, -9,  5};
  static const char* const kPatterns[] = {"*Duplex", "*PageSize ", "*InputSlot", "Auto\n", ""};
  Items items;
  for (uint32_t n = rng() % 12; n > 0; --n) {
    const int code = kCodes[rng() % (sizeof kCodes / sizeof kCodes[0])];
    if (code == -9) {
      items.emplace_back(code, kPatterns[rng() % (sizeof kPatterns / sizeof kPatterns[0])]);
    } else if (rng() % 4 == 0) {
      items.emplace_back(code, SpecialTexts()[rng() % SpecialTexts().size()]);
    } else {
      items.emplace_back(code, "<" + std::to_string(code) + ">\n");
    }
  }
  return items;
}

// The three options are chosen independently. A title is added half the time. Number-up and
// orientation are each left out when the drawn entry is the empty one, 1 time in 5.
std::string RandomOptions(std::mt19937& rng) {
  static const char* const kNumberUp[] = {"", "1", "2", "4", "6"};
  static const char* const kOrient[] = {"", "1", "2", "3", "4"};
  std::string opt = rng() % 2 ? std::string(kTitleOpt) + "=Report" : "";
  if (const char* n = kNumberUp[rng() % 5]; *n) opt += std::string(" number-up=") + n;
  if (const char* o = kOrient[rng() % 5]; *o) opt += std::string(" ") + kOrientOpt + "=" + o;
  return opt;
}

// A job of the shape the benchmark generates: a prolog, a deleted feature block and
// pages of `lines` lines.
std::string BenchShapedJob(int pages, int lines) {
  // Every page gets a save/restore page setup and the same body. Line y positions step down by 6
  // from 700, so with 110 lines the last one is at 700 - 109*6 = 46.
  std::string job =
      "%!PS-Adobe-3.0\n%%Title: bench\n%%Creator: Writer\n%%For: bench\n%%Pages: " +
      std::to_string(pages) +
      "\n%%EndComments\n%%BeginProlog\n/pgsv { } def\n%%EndProlog\n%%BeginSetup\n"
      "%%BeginFeature: *Duplex DuplexNoTumble\n<</Duplex true>> setpagedevice\n%%EndFeature\n"
      "%%BeginFeature: *PageSize Letter\n<</PageSize [612 792]>> setpagedevice\n%%EndFeature\n"
      "%%EndSetup\n";
  std::string body;
  for (int l = 0; l < lines; ++l)
    body += "F 72 " + std::to_string(700 - l * 6) + " moveto (The quick brown fox " +
            std::to_string(l) + ") show\n";
  for (int p = 1; p <= pages; ++p)
    job += "%%Page: " + std::to_string(p) + " " + std::to_string(p) +
           "\n%%BeginPageSetup\nsave\n%%EndPageSetup\n" + body + "restore\nshowpage\n";
  return job + "%%Trailer\n%%EOF\n";
}

// Cases are built in a fixed order. Adding a case needs a rewritten record, and renaming one makes
// its record lookup fail.
std::vector<GoldenCase> Corpus() {
  std::vector<GoldenCase> cases;
  const char* const fixtures[] = {"all_comments.ps",  "cups_pagesetup.ps",     "dsc_features.ps",
                                  "resource_font.ps", "landscape_acrobat9.ps", "no_dsc.ps"};
  const std::string allOptions = std::string(kTitleOpt) +
                                 "='Quarterly report' com.apple.print.JobInfo.PMJobOwner=bob "
                                 "com.apple.print.JobInfo.PMApplicationName=Writer";
  struct Setting {
    const char* name;
    std::string options;
    Items items;
  };
  const Setting settings[] = {
      {"plain", "", {}},
      {"all-codes", allOptions, AllCodes()},
      {"deletions", "", kDeletions},
      {"landscape-2up",
       "number-up=2 " + std::string(kOrientOpt) + "=1",
       {{31, "%%Orientation: Landscape\n"}, {1000, "%%Orientation: Landscape\n"}}},
      {"landscape-viewing", "", {{1000, "%%Orientation: Landscape\n"}}},
  };
  // 6 fixtures times 5 settings times 3 capacities gives 90 cases, each named
  // fixture/setting/capacity.
  for (const char* fixture : fixtures)
    for (const Setting& s : settings)
      for (long capacity : {kNormal, kSmall, 1200L})
        cases.push_back({std::string(fixture) + "/" + s.name + "/" + std::to_string(capacity),
                         Fixture(fixture), s.options, s.items, capacity});

  // Comments and feature blocks on every offset around the first buffer boundary.
  for (long shift = -24; shift <= 8; shift += 2) {
    for (const char* comment : {"%%Page: 2 2\n", "%%EndSetup\n"}) {
      // Padding uses "%" lines and then at most one line of spaces, bringing the job to exactly
      // kNormal + shift bytes. The comment therefore starts at that offset, from 24 bytes before
      // kNormal to 8 bytes after it.
      std::string job = "%!PS-Adobe-3.0\n%%Pages: 3\n%%EndComments\n%%Page: 1 1\n";
      const long target = kNormal + shift;
      while (static_cast<long>(job.size()) < target - 2) job += "%\n";
      if (static_cast<long>(job.size()) < target)
        job += std::string(static_cast<size_t>(target) - job.size() - 1, ' ') + "\n";
      job += comment + std::string("showpage\n%%Page: 3 3\nshowpage\n%%EOF\n");
      // The name keeps only the comment's first 6 bytes, "%%Page" or "%%EndS", which is still
      // enough to keep the two comments' case names distinct.
      cases.push_back({"boundary " + std::string(comment, 6) + std::to_string(shift),
                       job,
                       "",
                       {{100, "%%ZUBefore\n"}, {101, "%%ZUAfter\n"}, {71, "%%ZUSetup\n"}}});
    }
  }
  for (long shift : {-300L, -40L, -10L, 0L, 20L}) {
    std::string job = "%!PS-Adobe-3.0\n%%EndComments\n%%BeginSetup\n";
    while (static_cast<long>(job.size()) < kNormal + shift - 40) job += "% padding line\n";
    // The block begins 26 to 40 bytes before kNormal + shift and is 282 bytes long. At shift -300
    // it ends before kNormal; at every other shift it covers kNormal.
    job += "%%BeginFeature: *Duplex DuplexTumble\n" + std::string(200, '%') +
           "\n<</Duplex true>> setpagedevice\n%%EndFeature\n%%EndSetup\n%%EOF\n";
    cases.push_back(
        {"feature across boundary " + std::to_string(shift), job, "", {{-9, "*Duplex"}}});
  }

  const Items benchItems = {{100, "%%ZUBeforePage\n"}, {101, "%%ZUAfterPage\n"}, {-9, "*Duplex"}};
  const std::string benchOptions = std::string(kTitleOpt) + "=bench";
  // 300 pages of 110 lines make long pages. 5000 one-line pages at kNormal, and 500 at kSmall,
  // pack many short pages into each buffer.
  cases.push_back({"bench job", BenchShapedJob(300, 110), benchOptions, benchItems});
  cases.push_back({"bench small pages", BenchShapedJob(5000, 1), benchOptions, benchItems});
  cases.push_back({"bench small pages, small buffer", BenchShapedJob(500, 1), benchOptions,
                   benchItems, kSmall});

  // The fixed seed makes the 300 random jobs identical on every run. Changing the seed, the draw
  // order or the helpers keeps the names but changes the jobs behind them, so the record must be
  // rewritten.
  std::mt19937 rng(20261213);
  for (int i = 0; i < 300; ++i) {
    // Capacities cycle by i % 3 through normal, small and 1200. Jobs at normal capacity are up to
    // 399999 bytes, and the others up to 11999 bytes.
    const long capacity = i % 3 == 0 ? kNormal : (i % 3 == 1 ? kSmall : 1200L);
    const size_t size = capacity == kNormal ? rng() % 400000 : rng() % 12000;
    // Braced initializers evaluate left to right, so RandomOptions draws before RandomItems, and
    // the job is drawn after both. Reordering these calls changes every random case.
    GoldenCase c{"random " + std::to_string(i), "", RandomOptions(rng), RandomItems(rng), capacity};
    c.input = RandomJob(rng, size);
    cases.push_back(std::move(c));
  }
  return cases;
}

const std::string kRecord = std::string(PSFILTER_FIXTURES) + "/golden_outputs.txt";

// name -> "size hash" as the record holds them.
std::map<std::string, std::string> ReadRecord() {
  std::map<std::string, std::string> record;
  std::ifstream in(kRecord);
  std::string line;
  // Lines without a tab are skipped, and a repeated name keeps its last value. A missing file
  // yields an empty map.
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) record[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return record;
}

std::string Digest(const std::string& out) {
  char buf[64];
  // The digest is the size in decimal, a space, and the hash zero-padded to 16 hex digits. The
  // record compares these as strings, so this format is part of the record.
  std::snprintf(buf, sizeof buf, "%zu %016" PRIx64, out.size(), Fnv1a(out));
  return buf;
}

TEST(PsFilterGolden, OutputOfEveryJobOfTheCorpusIsUnchanged) {
  SystemRoot root;
  // Only the variable's presence is tested, so any value, even an empty one, selects writing.
  const bool write = std::getenv("TAVRO_PSFILTER_WRITE_GOLDEN") != nullptr;
  const auto record = write ? std::map<std::string, std::string>() : ReadRecord();
  if (!write) {
    // An empty record means the file is missing or has no tab lines. This check stops the test
    // before any case runs.
    ASSERT_FALSE(record.empty()) << kRecord;
  }
  std::ostringstream written;
  size_t checked = 0;
  for (const GoldenCase& c : Corpus()) {
    std::string options = c.options;
    if (!c.items.empty()) options += " ZUV.PSData=" + root.TransferFile("golden.plist", c.items);
    // Only the input, the options and the capacity vary between cases. The other arguments are
    // fixed, so they cannot shift a digest from one case to another.
    FilterRun r = RunFilter(c.input, options, "ann", nullptr, "job", c.capacity);
    ASSERT_EQ(r.status, 0) << c.name;
    const std::string digest = Digest(r.out);
    if (write) {
      written << c.name << '\t' << digest << '\n';
      continue;
    }
    auto it = record.find(c.name);
    ASSERT_NE(it, record.end()) << "no recorded output for " << c.name;
    // ADD_FAILURE lets the rest of the corpus run, so every changed case is reported in one run.
    if (it->second != digest) {
      // The output stays in the build folder for a look with diff.
      std::string file = "golden-mismatch-" + std::to_string(checked) + ".ps";
      WriteFile(file, r.out);
      ADD_FAILURE() << c.name << ": output " << digest << ", recorded " << it->second
                    << " (written to " << file << ")";
    }
    // checked counts only cases that found their record line. It also numbers the mismatch files,
    // so those file names shift when cases are added before them.
    ++checked;
  }
  if (write) {
    // Writing replaces the whole record, so cases dropped from the corpus disappear from it.
    ASSERT_TRUE(WriteFile(kRecord, written.str()));
  } else {
    // Each case that reaches this point found its name in the record. A count below the record's
    // size therefore means the record holds names the corpus no longer builds.
    EXPECT_EQ(checked, record.size()) << "the record holds cases the corpus no longer has";
  }
}

}  // namespace
