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
  bool accepted = false;
};

// Fills a buffer with `input`, writes one byte (so the content does not start at
// the storage start), then the sites either in one batch or one at a time.
Written WriteSites(const std::string& input, const std::vector<long>& sites,
                   const std::vector<long>& ends, const std::string& before,
                   const std::string& after, bool batch, bool batched = true) {
  Written w;
  FILE* in = StreamOf(input);
  FILE* out = std::tmpfile();
  {
    FilterIOBuffer b(8192, nullptr, nullptr, false, out);
    b.SetBatchedOutput(batched);
    b.FillBuffer(in);
    b.WriteBuffer(1);
    if (batch) {
      w.accepted = b.WriteAroundEach(sites.data(), ends.data(), sites.size(), before, after);
    } else {
      long done = 0;
      for (size_t k = 0; k < sites.size(); ++k) {
        b.WriteAround(sites[k] - done, before, ends[k] - done, after);
        done = ends[k];
      }
      w.accepted = true;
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

TEST(PageBatch, WriteAroundEachMatchesOneSiteAtATime) {
  std::string input;
  for (int i = 0; input.size() < 7000; ++i) input += "%%Page: " + std::to_string(i) + "\nbody\n";
  struct Case {
    const char* name;
    std::vector<long> sites;
    std::vector<long> ends;
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {"one site", {10}, {22}, "<b>\n", "<a>\n"},
      {"sites that touch", {0, 5, 9}, {5, 9, 30}, "B", "A"},
      {"a site at its own end", {4, 4}, {4, 4}, "", "<a>"},
      {"no texts", {3, 40, 41}, {20, 41, 60}, "", ""},
      {"many sites", {}, {}, "%%ZUBeforePage\n", "%%ZUAfterPage\n"},
  };
  for (Case c : cases) {
    if (c.sites.empty())
      for (long s = 0; s + 19 < 6000; s += 20) {
        c.sites.push_back(s);
        c.ends.push_back(s + 13);
      }
    const Written one = WriteSites(input, c.sites, c.ends, c.before, c.after, false);
    const Written batch = WriteSites(input, c.sites, c.ends, c.before, c.after, true);
    EXPECT_TRUE(batch.accepted) << c.name;
    EXPECT_EQ(batch.output, one.output) << c.name;
    EXPECT_EQ(batch.size, one.size) << c.name;
    EXPECT_EQ(batch.consumed, one.consumed) << c.name;
  }
}

TEST(PageBatch, RefusedBatchesWriteNothing) {
  const std::string input(5000, 'x');
  const std::string huge(200 * 1024, 'T');
  struct Case {
    const char* name;
    std::vector<long> sites;
    std::vector<long> ends;
    std::string texts;
    bool batched;
  };
  const Case cases[] = {
      {"output not batched", {1}, {2}, "t", false},
      {"ends behind the content", {10}, {5000}, "t", true},
      {"texts beyond the copies", {1, 2}, {2, 3}, huge, true},
      {"no sites", {}, {}, "t", true},
  };
  for (const Case& c : cases) {
    const Written w = WriteSites(input, c.sites, c.ends, c.texts, c.texts, true, c.batched);
    EXPECT_FALSE(w.accepted) << c.name;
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
