// Command job data of any size: what one entry cannot carry is refused whole, with an
// "ERROR:" line for the scheduler's log, before any of its keywords is written.
#include <random>
#include <string>

#include "command_dispatch.h"
#include "filter_test_support.h"
#include "serverdata/chunked_data.h"
#include "serverdata/testing/chunked_reader.h"

using namespace tavro::cffilter;
using tavro::serverdata::kChunkMaxStreamBytes;

namespace {

// Data lines of `bytes` bytes in all (line ends not counted), lines of at most 1000 bytes.
// Random bytes (any but the line ends) do not compress, so they fill the most pieces.
std::vector<std::string> DataLines(size_t bytes, bool random) {
  std::vector<std::string> lines;
  std::mt19937 generator(static_cast<unsigned>(bytes));
  while (bytes > 0) {
    std::string line(std::min<size_t>(bytes, 1000), 'p');
    if (random)
      for (char& c : line) {
        do c = static_cast<char>(generator());
        while (c == '\n' || c == '\r');
      }
    bytes -= line.size();
    lines.push_back(std::move(line));
  }
  return lines;
}

// Whether the "PPD:" lines hold the piece keyword (the entry's keyword and its number).
bool HasPiece(const std::string& err, const std::string& pieceKeyword) {
  return err.find(" " + pieceKeyword + "=") != std::string::npos;
}

class JobDataTest : public FilterTest {};

TEST_F(JobDataTest, DataAboveWhatAnEntryCarriesIsRefusedWithAnError) {
  struct Case {
    const char* title;
    const char* keyword;
    size_t bytes;
    bool random;
    const char* why;  // text of the "ERROR:" line
  };
  const Case cases[] = {
      // A wide entry holds 4 bytes a character: 16 MiB of payload are 4 Mi bytes of data.
      {"Command_ZUVPrefs", "ZUDriverPreference", kMaxWideJobDataBytes + 1, false,
       "job data above the limit of 4194304 bytes"},
      {"Command_WritePresetData", "ZUlocalPreset", kMaxWideJobDataBytes + 1, false,
       "job data above the limit of 4194304 bytes"},
      // Data lines with their line feeds above 16 MiB.
      {"command_PopupJnData", "ZUPopupJnData", kMaxNarrowJobDataBytes, false,
       "job data above the limit of 16777216 bytes"},
      // Within 16 MiB, but its compressed stream would need a piece ZUPopupJnData10000:
      // the readers look pieces up by four digits, so nothing of it may be written.
      {"command_PopupJnData", "ZUPopupJnData", kChunkMaxStreamBytes * 100 / 99, true,
       "pieces of 158 bytes; not written"},
      {"Command_PRINTERLOCALPRESETS", "ZULocalJPPresets", kChunkMaxStreamBytes * 100 / 99, true,
       "pieces of 158 bytes; not written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title + std::string(" ") + std::to_string(c.bytes));
    const std::string err = RunFilter(c.title, WriteJob(DataLines(c.bytes, c.random)));
    EXPECT_FALSE(HasPiece(err, c.keyword + std::string("0000"))) << "no piece of a refused entry";
    const std::string error = std::string("ERROR: ") + c.keyword + ": ";
    const size_t at = err.find(error);
    ASSERT_NE(at, std::string::npos) << err.substr(0, 300);
    EXPECT_NE(err.find(c.why, at), std::string::npos) << err.substr(at, 200);
    // The job still began with the flag reset, and nothing else was written.
    EXPECT_EQ(EntriesOf(err),
              (std::map<std::string, std::string>{{"InvalidPrinterAddress", "no"}}));
  }
}

TEST_F(JobDataTest, LargeDataWithinTheLimitsIsWrittenWhole) {
  // Random data of almost 10 MB compresses to as much: 63,000 pieces, still four digits.
  const std::vector<std::string> lines = DataLines(kChunkMaxStreamBytes * 97 / 100, true);
  const std::string err = RunFilter("command_PopupJnData", WriteJob(lines));
  EXPECT_EQ(err.find("ERROR:"), std::string::npos) << err.substr(0, 300);
  std::string expected;
  for (const auto& line : lines) expected += line + "\n";
  const auto entries = EntriesOf(err);
  ASSERT_EQ(entries.count("PopupJnData"), 1u);
  EXPECT_TRUE(entries.at("PopupJnData") == expected);
  EXPECT_TRUE(HasPiece(err, "ZUPopupJnDataf000"));
  EXPECT_FALSE(HasPiece(err, "ZUPopupJnData10000"));
}

}  // namespace
