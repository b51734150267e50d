// How command jobs name cache files, and how the filter reads a job file.
#include <unistd.h>

#include <fstream>

#include "cache_files.h"
#include "filter_test_support.h"
#include "job_file.h"

using namespace tavro::cffilter;

namespace {

class CacheFilesTest : public FilterTest {};

// A path counts only when it is the cache folder, as jobs name it or as mapped, followed by one
// plain name. Climbing out, naming the folder itself, a sub-folder, a look-alike folder, relative
// paths and a path holding a NUL byte all give an empty name.
TEST_F(CacheFilesTest, JobPathsMustNameAFileDirectlyInTheCacheFolder) {
  struct Case {
    std::string path;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"/Library/Caches/ZUV/a.open", "a.open"},
      {cache_ + "/b.txt", "b.txt"},
      {"/Library/Caches/ZUV/../../../etc/passwd", ""},
      {"/Library/Caches/ZUV/..", ""},
      {"/Library/Caches/ZUV/.", ""},
      {"/Library/Caches/ZUV/", ""},
      {"/Library/Caches/ZUV", ""},
      {"/Library/Caches/ZUV/sub/file", ""},
      {"/Library/Caches/ZUVX/file", ""},
      {"/etc/passwd", ""},
      {"a.open", ""},
      {"../a.open", ""},
      {"", ""},
      {std::string("/Library/Caches/ZUV/a\0b", 22), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CacheFileNameFromJobPath(c.path), c.name) << c.path;
}

TEST(JobFileReader, SkipsTheHeaderAndSplitsOverlongLines) {
  char tmpl[] = "/tmp/tavro-job-XXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    std::ofstream out(tmpl, std::ios::binary);
    // Lines of up to 1023 characters come back whole, while the 1024-character line splits into
    // 1023 and "b". A CR before the newline is dropped, the header is skipped, and an unterminated
    // last line still counts.
    out << "#CUPS-COMMAND\n"
        << "first\r\n"
        << "\n"
        << std::string(1023, 'a') << "\n"
        << std::string(1024, 'b') << "\n"
        << "last-without-newline";
  }
  JobFileReader reader(tmpl);
  std::vector<std::string> lines;
  std::string line;
  while (reader.Next(&line)) lines.push_back(line);
  unlink(tmpl);
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "", std::string(1023, 'a'),
                                             std::string(1023, 'b'), "b", "last-without-newline"}));

  // A job file that cannot be opened, or no path at all, reads as zero lines.
  JobFileReader missing("/nonexistent/job");
  EXPECT_FALSE(missing.opened());
  EXPECT_FALSE(missing.Next(&line));
  JobFileReader none(nullptr);
  EXPECT_FALSE(none.Next(&line));
}

}  // namespace
