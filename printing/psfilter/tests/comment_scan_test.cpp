// The comment index's vector pass over whole buffers: every occurrence a plain
// search finds, across its 4 KiB stretches and block edges, in dense and sparse
// data, and never a byte read beyond the data it was given.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "comment_index.h"

namespace {

using tavro::psfilter::CommentIndex;

std::vector<long> PlainSearch(const char* data, long size, const std::string& pattern) {
  std::vector<long> at;
  const long n = static_cast<long>(pattern.size());
  for (long i = 0; i + n <= size; ++i)
    if (std::memcmp(data + i, pattern.data(), static_cast<size_t>(n)) == 0) at.push_back(i);
  return at;
}

// The filter's own comments, one that the vector pass checks by a byte beyond its
// 32-byte reach, and two that differ only after their first byte of note.
const std::vector<std::string>& Patterns() {
  static const std::vector<std::string> patterns = {
      "%%Page:",
      "%%BeginDocument",
      "%%EndDocument",
      "%!PS-Adobe-3.0 Resource-",
      "%!PS-Adobe",
      "%%EOF",
      "%%BeginFeature: *PageRegion",
      "%%BeginFeature: *PageRegion Letter and a long tail",
      "%%%",
      "%%BeginPageSetup",
  };
  return patterns;
}

void ExpectSameAsPlainSearch(const char* data, long size, const std::string& what) {
  CommentIndex index;
  std::vector<int> ids;
  for (const std::string& p : Patterns())
    ids.push_back(index.Add(p.c_str(), static_cast<long>(p.size())));
  index.Scan(data, size);
  for (size_t k = 0; k < Patterns().size(); ++k)
    EXPECT_EQ(index.Occurrences(ids[k]), PlainSearch(data, size, Patterns()[k]))
        << Patterns()[k] << " in " << what << " of " << size << " bytes";
}

TEST(CommentIndexScan, FindsWhatAPlainSearchFindsInLongBuffers) {
  std::mt19937 rng(5);
  const std::string pieces[] = {"%",
                                "%%",
                                "%!",
                                "Page: 1 1\n",
                                "EOF",
                                "PS-Adobe-3.0 Resource-",
                                "BeginDocument",
                                "EndDocument",
                                "BeginFeature: *PageRegion",
                                " Letter and a long tail",
                                "\n",
                                "moveto show\n",
                                "BeginPageSetup\n"};
  struct Case {
    const char* name;
    std::function<std::string(size_t)> make;
  };
  const Case cases[] = {
      // Every position a candidate: the list of one stretch is full.
      {"percent signs only", [](size_t n) { return std::string(n, '%'); }},
      // Small pages, the filter's hardest case: several comments in every block.
      {"small pages",
       [](size_t n) {
         std::string s;
         for (int p = 1; s.size() < n; ++p)
           s += "%%Page: " + std::to_string(p) + " " + std::to_string(p) +
                "\n%%BeginPageSetup\nsave\n%%EndPageSetup\nF (small page) show\nrestore\n";
         s.resize(n);
         return s;
       }},
      // Long runs without any '%' between rare comments.
      {"sparse comments",
       [&rng](size_t n) {
         std::string s(n, 'x');
         for (int k = 0; k < 20 && n > 0; ++k) {
           const std::string& p = Patterns()[rng() % Patterns().size()];
           const size_t at = rng() % n;
           s.replace(at, std::min(p.size(), n - at), p.substr(0, n - at));
         }
         return s;
       }},
      {"random pieces",
       [&](size_t n) {
         std::string s;
         while (s.size() < n) s += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
         s.resize(n);
         return s;
       }},
  };
  // Sizes around the vector blocks and the 4 KiB stretches, and a whole buffer.
  const size_t sizes[] = {0,    2,    3,    63,   64,   65,   95,    96,    127,    128,
                          4095, 4096, 4097, 4160, 8191, 8193, 12345, 65536, 131072, 131185};
  for (const Case& c : cases)
    for (size_t size : sizes) {
      const std::string data = c.make(size);
      ExpectSameAsPlainSearch(data.data(), static_cast<long>(data.size()), c.name);
    }
}

TEST(CommentIndexScan, ReadsNothingBeyondTheData) {
  // The data ends where an inaccessible page begins: a read past its end crashes.
  const long page = sysconf(_SC_PAGESIZE);
  const long span = 4 * page;
  char* map = static_cast<char*>(mmap(nullptr, static_cast<size_t>(span + page),
                                      PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(map, MAP_FAILED);
  ASSERT_EQ(mprotect(map + span, static_cast<size_t>(page), PROT_NONE), 0);
  struct Case {
    const char* name;
    std::string tail;  // the data's last bytes
  };
  const Case cases[] = {
      {"a comment cut off by the end", "%%BeginDocumen"},
      {"a comment that ends the data", "%%BeginDocument"},
      {"a mark in the last two bytes", "x%%"},
      {"a mark in the last byte", "xx%"},
      {"a long pattern cut short", "%%BeginFeature: *PageRegion Letter and a long ta"},
      {"high and zero bytes", std::string("\xff\x00%%\xff", 5)},
  };
  // Every size near the start and the end of the mapping: the last block of the
  // vector pass then ends at every distance from the inaccessible page.
  std::vector<long> sizes;
  for (long s = 1; s <= 200; ++s) sizes.push_back(s);
  for (long s = span - 200; s <= span; ++s) sizes.push_back(s);
  for (const Case& c : cases)
    for (long size : sizes) {
      if (size < static_cast<long>(c.tail.size())) continue;
      char* data = map + span - size;
      std::memset(data, '%', static_cast<size_t>(size));
      std::memcpy(data + size - static_cast<long>(c.tail.size()), c.tail.data(), c.tail.size());
      ExpectSameAsPlainSearch(data, size, c.name);
    }
  munmap(map, static_cast<size_t>(span + page));
}

}  // namespace

namespace {

// The pattern sets the filter holds during a job, from the first buffer (every
// record) to the long run of pages (the embedded-document marks, the resource
// headers and "%%Page:"): the pass is built for each number of probes and of
// watched bytes, so each set is read with and without watched bytes.
TEST(CommentIndexScan, EveryNumberOfProbesAndWatchedBytesFindsWhatAPlainSearchFinds) {
  const std::vector<std::vector<std::string>> sets = {
      {"%%Page:"},
      {"%%BeginDocument", "%%EndDocument"},
      {"%%BeginDocument", "%%EndDocument", "%!PS-Adobe-1.0 Resource-", "%!PS-Adobe-2.0 Resource-",
       "%!PS-Adobe-3.0 Resource-"},
      {"%%BeginDocument", "%%EndDocument", "%!PS-Adobe-3.0 Resource-", "%%Page:"},
      {"%%BeginDocument", "%%EndDocument", "%!PS-Adobe-3.0 Resource-", "%%Page:", "%%EOF",
       "%%Title:"},
      {"%%BeginDocument", "%%EndDocument", "%!PS-Adobe-3.0 Resource-", "%%Page:", "%%EOF",
       "%%Title:", "%%For:", "%%EndComments", "%!PS-Adobe"},
  };
  const std::vector<std::string> watchSets[] = {{}, {"/"}, {"/", "*"}};
  std::mt19937 rng(17);
  const std::string pieces[] = {"%%Page: 1 1\n",
                                "%%BeginDocument: x\n",
                                "%%EndDocument\n",
                                "%!PS-Adobe-3.0 Resource-Font\n",
                                "%!PS-Adobe-2.0\n",
                                "%%EOF\n",
                                "%%Title: t\n",
                                "%%For: f\n",
                                "%%EndComments\n",
                                "%%BeginPageSetup\n",
                                "moveto show\n",
                                "/F findfont\n",
                                "*",
                                "%",
                                "%!",
                                "\n"};
  for (const auto& patterns : sets)
    for (const auto& watched : watchSets)
      for (size_t size : {0ul, 5ul, 64ul, 100ul, 4096ul + 130, 131072ul}) {
        std::string data;
        while (data.size() < size) data += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
        data.resize(size);
        CommentIndex index;
        std::vector<int> ids;
        for (const std::string& p : patterns)
          ids.push_back(index.Add(p.c_str(), static_cast<long>(p.size())));
        for (const std::string& w : watched) EXPECT_TRUE(index.Watch(w[0]));
        index.Scan(data.data(), static_cast<long>(data.size()));
        for (size_t k = 0; k < patterns.size(); ++k)
          EXPECT_EQ(index.Occurrences(ids[k]),
                    PlainSearch(data.data(), static_cast<long>(data.size()), patterns[k]))
              << patterns[k] << " among " << patterns.size() << ", " << watched.size()
              << " watched, " << size << " bytes";
        for (const std::string& w : watched) {
          if (data.find(w) != std::string::npos) {
            EXPECT_TRUE(index.MayHold(w[0])) << w << " in " << size << " bytes";
          }
        }
      }
}

// A watched byte that occurs once is never reported missing, wherever it stands:
// in the vector blocks, in the bytes behind the last block, first or last.
TEST(CommentIndexScan, AWatchedByteIsSeenAtEveryPosition) {
  for (long size : {1L, 63L, 64L, 130L, 200L, 4096L + 77, 8192L}) {
    std::string data;
    for (int p = 1; static_cast<long>(data.size()) < size; ++p)
      data += "%%Page: " + std::to_string(p) + " 1\n%%BeginPageSetup\nF (x) show\n";
    data.resize(static_cast<size_t>(size));
    CommentIndex index;
    index.Add("%%Page:", 7);
    index.Add("%%BeginDocument", 15);
    ASSERT_TRUE(index.Watch('/'));
    ASSERT_TRUE(index.Watch('*'));
    for (long at = 0; at < size; ++at) {
      if (at > 200 && at < size - 200) continue;
      std::string one = data;
      one[static_cast<size_t>(at)] = '/';
      index.Scan(one.data(), size);
      ASSERT_TRUE(index.MayHold('/')) << "at " << at << " of " << size;
    }
  }
}

TEST(CommentIndexScan, WatchesAtMostItsLimit) {
  CommentIndex index;
  for (int w = 0; w < CommentIndex::kMaxWatched; ++w)
    EXPECT_TRUE(index.Watch(static_cast<unsigned char>('a' + w)));
  EXPECT_TRUE(index.Watch('a'));   // already watched
  EXPECT_FALSE(index.Watch('z'));  // one more than the limit
  index.Add("%%Page:", 7);
  const std::string data = "%%Page: 1 1\nz\n";
  index.Scan(data.data(), static_cast<long>(data.size()));
  EXPECT_TRUE(index.MayHold('z'));
}

}  // namespace
