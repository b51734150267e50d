// The one-pass comment index must find exactly what a plain search finds, for every
// pattern, at every offset (block edges and the last bytes of the buffer included).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "comment_index.h"

namespace {

using tavro::psfilter::CommentIndex;

std::vector<long> PlainSearch(const std::string& data, const std::string& pattern) {
  std::vector<long> at;
  for (size_t i = 0; i + pattern.size() <= data.size(); ++i)
    if (data.compare(i, pattern.size(), pattern) == 0) at.push_back(static_cast<long>(i));
  return at;
}

TEST(CommentIndex, FindsWhatAPlainSearchFinds) {
  const std::vector<std::string> patterns = {
      "%%Page:", "%%EOF", "%!PS-Adobe",     "%!PS-Adobe-3.0 Resource-", "%%BeginFeature: *PageSize",
      "%%For:",  "%%%",   "%%BeginDocument"};
  const std::string pieces[] = {"%",
                                "%%",
                                "%!",
                                "Page:",
                                "EOF",
                                "PS-Adobe",
                                "-3.0 Resource-",
                                "BeginFeature: *PageSize",
                                "For:",
                                "BeginDocument",
                                "x",
                                "\n"};
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    std::string data;
    const size_t size = rng() % 700;
    while (data.size() < size) data += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
    CommentIndex index;
    std::vector<int> ids;
    for (const std::string& p : patterns)
      ids.push_back(index.Add(p.c_str(), static_cast<long>(p.size())));
    // A pattern switched off is not looked for.
    const size_t off = rng() % patterns.size();
    index.SetActive(ids[off], false);
    // Every length of the buffer's end, so the marks near it are all reached.
    const long length = static_cast<long>(data.size()) - static_cast<long>(rng() % 3);
    index.Scan(data.data(), length < 0 ? 0 : length);
    const std::string seen = data.substr(0, length < 0 ? 0 : static_cast<size_t>(length));
    for (size_t k = 0; k < patterns.size(); ++k) {
      const std::vector<long> want =
          k == off ? std::vector<long>() : PlainSearch(seen, patterns[k]);
      EXPECT_EQ(index.Occurrences(ids[k]), want) << patterns[k] << " round " << round;
    }
  }
}

TEST(CommentIndex, RefusesWhatItCannotHold) {
  CommentIndex index;
  EXPECT_EQ(index.Add("\nep\nend\n", 8), -1);
  EXPECT_EQ(index.Add("%%", 2), -1);
  EXPECT_EQ(index.Add("%a%", 3), -1);
  for (int i = 0; i < CommentIndex::kMaxPatterns; ++i) EXPECT_EQ(index.Add("%%EOF", 5), i);
  EXPECT_EQ(index.Add("%%EOF", 5), -1);
}

}  // namespace
