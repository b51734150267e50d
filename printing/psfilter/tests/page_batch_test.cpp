// Short pages go out in batches: the same bytes as one site at a time, and the
// page texts at every page of a job whose pages vary in shape.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "filter_harness.h"
#include "filter_io_buffer.h"

namespace {

using psfilter_test::CountOf;
using psfilter_test::DrainStream;
using psfilter_test::FilterRun;
using psfilter_test::RunFilter;
using psfilter_test::StreamOf;
using psfilter_test::SystemRoot;
using tavro::psfilter::FilterIOBuffer;

struct Written {
  std::string output;
  long size = 0;
  long consumed = 0;
  size_t taken = 0;
};

// Where WriteAroundSites ends a site's bytes: through the comment, or through the
// end of its line.
long EndOf(const std::string& content, long site, long patternLength, bool throughLineEnd) {
  long end = site + patternLength;
  if (!throughLineEnd) return end;
  const size_t nl = content.find_first_of("\r\n", static_cast<size_t>(end));
  return nl == std::string::npos ? -1 : static_cast<long>(nl) + 1;
}

// Fills a buffer with `input`, writes one byte (so the content does not start at
// the storage start), then the sites either in one batch or one at a time (with
// WriteAround, skipping a site inside the bytes already written, as the batch
// does).
Written WriteSites(const std::string& input, const std::vector<long>& sites, long patternLength,
                   bool throughLineEnd, const std::string& before, const std::string& after,
                   bool batch, bool batched = true) {
  Written w;
  FILE* in = StreamOf(input);
  FILE* out = std::tmpfile();
  {
    FilterIOBuffer b(8192, nullptr, nullptr, false, out);
    b.SetBatchedOutput(batched);
    b.FillBuffer(in);
    b.WriteBuffer(1);
    if (batch) {
      w.taken = b.WriteAroundSites(sites.data(), sites.size(), b.Consumed(), patternLength,
                                   throughLineEnd, before, after);
    } else {
      const std::string content(b.GetBufferPtr(), static_cast<size_t>(b.GetBufferSize()));
      long done = 0;
      for (long site : sites) {
        if (site < done) continue;
        const long end = EndOf(content, site, patternLength, throughLineEnd);
        b.WriteAround(site - done, before, end - done, after);
        done = end;
      }
      w.taken = sites.size();
    }
    w.size = b.GetBufferSize();
    w.consumed = b.Consumed();
    b.WriteInjectionData("|", 1);
    b.WriteBuffer(b.GetBufferSize());
  }
  w.output = DrainStream(out);
  std::fclose(out);
  std::fclose(in);
  return w;
}

TEST(PageBatch, WriteAroundSitesMatchesOneSiteAtATime) {
  std::string input;
  for (int i = 0; input.size() < 7000; ++i) input += "%%Page: " + std::to_string(i) + "\nbody\n";
  struct Case {
    const char* name;
    std::vector<long> sites;
    long patternLength;
    bool throughLineEnd;
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {"one site through its line", {10}, 7, true, "<b>\n", "<a>\n"},
      {"sites that touch", {0, 5, 9}, 4, false, "B", "A"},
      {"a site inside an earlier site's line", {0, 3, 19}, 2, true, "", "<a>"},
      {"an empty comment", {4, 4}, 0, false, "", "<a>"},
      {"no texts", {3, 40, 41}, 1, true, "", ""},
      {"many sites", {}, 7, true, "%%ZUBeforePage\n", "%%ZUAfterPage\n"},
  };
  for (Case c : cases) {
    if (c.sites.empty())
      for (long s = 0; s + 19 < 6000; s += 20) c.sites.push_back(s);
    const Written batch =
        WriteSites(input, c.sites, c.patternLength, c.throughLineEnd, c.before, c.after, true);
    ASSERT_GT(batch.taken, 0u) << c.name;
    std::vector<long> taken(c.sites.begin(), c.sites.begin() + static_cast<long>(batch.taken));
    const Written one =
        WriteSites(input, taken, c.patternLength, c.throughLineEnd, c.before, c.after, false);
    EXPECT_EQ(batch.output, one.output) << c.name;
    EXPECT_EQ(batch.size, one.size) << c.name;
    EXPECT_EQ(batch.consumed, one.consumed) << c.name;
  }
}

// A batch stops where batching stops paying (a long stretch) or could split a
// line (no line end yet): the sites before it go out, the rest is the caller's.
TEST(PageBatch, BatchStopsAtTheFirstSiteItCannotTake) {
  // The harness writes the first byte before the batch: positions below are in the
  // input as it stands, one less in the buffer.
  const std::string longPage = "x%%Page: 1\nshort\n%%Page: 2\n" + std::string(3000, 'L') +
                               "\n%%Page: 3\nx\n";
  const std::string arriving = "x%%Page: 1\nshort\n%%Page: 2 still arriving";
  auto at = [](const std::string& in, const char* what, size_t nth = 0) {
    size_t p = in.find(what);
    while (nth-- > 0) p = in.find(what, p + 1);
    return static_cast<long>(p) - 1;
  };
  struct Case {
    const char* name;
    std::string input;
    std::vector<long> sites;
    size_t wantTaken;
  };
  const Case cases[] = {
      {"a long stretch before the third page",
       longPage,
       {at(longPage, "%%Page: 1"), at(longPage, "%%Page: 2"), at(longPage, "%%Page: 3")},
       2},
      {"a line still arriving", arriving, {at(arriving, "%%Page: 1"), at(arriving, "%%Page: 2")}, 1},
      {"the first site already too far", longPage, {at(longPage, "%%Page: 3")}, 0},
  };
  for (const Case& c : cases) {
    const Written w = WriteSites(c.input, c.sites, 7, true, "B", "A", true);
    EXPECT_EQ(w.taken, c.wantTaken) << c.name;
  }
}

TEST(PageBatch, RefusedBatchesWriteNothing) {
  const std::string input(5000, 'x');
  const std::string huge(200 * 1024, 'T');
  struct Case {
    const char* name;
    std::vector<long> sites;
    std::string texts;
    bool batched;
  };
  const Case cases[] = {
      {"output not batched", {1}, "t", false},
      {"comment behind the content", {4998}, "t", true},
      {"texts beyond the copies", {1, 2}, huge, true},
      {"no sites", {}, "t", true},
  };
  for (const Case& c : cases) {
    const Written w = WriteSites(input, c.sites, 3, false, c.texts, c.texts, true, c.batched);
    EXPECT_EQ(w.taken, 0u) << c.name;
    EXPECT_EQ(w.output, input.substr(0, 1) + "|" + input.substr(1)) << c.name;
  }
}

TEST(PageBatch, PageTextsAtEveryPageOfPagesOfEveryShape) {
  SystemRoot root;
  std::string job = "%!PS-Adobe-3.0\n%%EndComments\n";
  long sites = 0;
  // Several buffers of pages: short ones, one that is longer than a batch piece,
  // one whose line ends with a carriage return, and two comments on one line
  // (only the first is a site: the second is written with its line).
  for (int i = 1; i <= 3000; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 7) {
      case 3:
        job += "%%Page: " + n + " " + n + "\n" + std::string(2100, 'L') + "\nshowpage\n";
        break;
      case 5:
        job += "%%Page: " + n + " " + n + "\rF show\r";
        break;
      case 6:
        job += "%%Page: " + n + " %%Page: " + n + "b\nF show\n";
        break;
      default:
        job += "%%Page: " + n + " " + n + "\nF 72 700 moveto (small page) show\nshowpage\n";
    }
    ++sites;
  }
  job += "%%EOF\n";
  std::string opt = "ZUV.PSData=" + root.TransferFile("p.plist", {{100, "%%B\n"}, {101, "%%A\n"}});
  FilterRun r = RunFilter(job, opt);
  EXPECT_EQ(CountOf(r.out, "%%B\n%%Page: "), static_cast<size_t>(sites));
  EXPECT_EQ(CountOf(r.out, "%%A\n"), static_cast<size_t>(sites));
  EXPECT_NE(r.out.find("%%B\n%%Page: 6 %%Page: 6b\n%%A\nF show\n"), std::string::npos);
  EXPECT_NE(r.out.find("%%B\n%%Page: 5 5\r%%A\nF show\r"), std::string::npos);
  EXPECT_NE(r.out.find("%%B\n%%Page: 3 3\n%%A\n" + std::string(2100, 'L')), std::string::npos);
  // Nothing else changed: without the texts and the job comments the output is the job.
  std::string rest;
  for (size_t at = 0; at < r.out.size();) {
    size_t next = r.out.find('\n', at);
    next = next == std::string::npos ? r.out.size() : next + 1;
    if (r.out.compare(at, 4, "%%ZU") != 0) rest.append(r.out, at, next - at);
    at = next;
  }
  for (const char* text : {"%%B\n", "%%A\n"})
    for (size_t at = rest.find(text); at != std::string::npos; at = rest.find(text, at))
      rest.erase(at, 4);
  EXPECT_TRUE(rest == job) << "the job's own bytes changed";
}

}  // namespace
