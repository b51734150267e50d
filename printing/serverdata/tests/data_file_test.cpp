// The data file of tavrobidi: entry framing of fileWriteData and the writer's file.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "serverdata/CFileHdlr.h"
#include "serverdata/chunked_data.h"
#include "serverdata/testing/chunked_reader.h"
#include "testsupport/file_util.h"
#include "testsupport/stderr_capture.h"
#include "testsupport/temp_dir.h"

namespace {

using namespace tavro::chunked;

// The entry's lines and what went to standard error meanwhile.
struct Written {
  // Every line fileWriteData appended for the entry.
  std::string output;
  // Standard error captured during the same call; the tests expect it to equal output.
  std::string echo;
};

// Runs one fileWriteData call under a standard-error capture, so a test can compare the entry text
// with what was echoed.
Written WriteData(const char* name, const void* data, size_t length) {
  Written w;
  tavro::testing::StderrCapture capture;
  CFileHdlr::fileWriteData(name, data, length, w.output);
  w.echo = capture.Finish();
  return w;
}

// A seeded mt19937 makes the payload the same on every run, so a failure can be repeated.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// An empty payload still gives one line: the name, the index 0000, ": " and nothing before the
// newline.
TEST(DataFileWriter, EmptyEntryIsItsClosingLine) {
  const Written w = WriteData("ServerInfo", "", 0);
  EXPECT_EQ(w.output, "ServerInfo0000: \n");
  EXPECT_EQ(w.echo, w.output);
}

// The same payload written through ppdxWriteDataTo under the name with ZU in front must give the
// same value for every keyword, and the data-file lines must reassemble into the payload.
TEST(DataFileWriter, GivesThePiecesOfTheChunkEncoder) {
  struct Case {
    const char* label;
    std::string payload;
  } cases[] = {
      {"two bytes", "no"},
      {"stream of exactly 158 bytes", PayloadWithStreamOf(158)},
      {"stream of 159 bytes", PayloadWithStreamOf(159)},
      {"text that compresses", std::string(100000, 'a') + "tail"},
      {"random 40 KiB", RandomBytes(40 * 1024, 3)},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.payload.empty()) << c.label;
    const Written w = WriteData("BidiData", c.payload.data(), c.payload.size());
    std::string ppd;
    tavro::serverdata::ppdxWriteDataTo([&](const char* line, size_t n) { ppd.append(line, n); },
                                       "ZUBidiData", c.payload.data(), c.payload.size());
    const std::map<std::string, std::string> messages = ParsePpdMessages(ppd);
    std::map<std::string, std::string> lines;
    ASSERT_TRUE(ParseDataFile(w.output, lines)) << c.label;
    ASSERT_EQ(lines.size(), messages.size()) << c.label;
    for (const auto& [keyword, value] : lines)
      EXPECT_EQ(messages.at("ZU" + keyword), value) << c.label << " " << keyword;
    std::string payload;
    ASSERT_TRUE(ReassembleEntry(lines, "BidiData", payload)) << c.label;
    EXPECT_EQ(payload, c.payload) << c.label;
    EXPECT_EQ(w.echo, w.output) << c.label;
  }
}

TEST(DataFileWriter, FullLastPieceIsFollowedByAnEmptyPieceAndTheClosingLine) {
  const std::string payload = PayloadWithStreamOf(158);
  ASSERT_FALSE(payload.empty());
  const Written w = WriteData("TrayInfo", payload.data(), payload.size());
  const size_t first = w.output.find('\n');
  EXPECT_EQ(first, std::string("TrayInfo0000: ").size() + 211);
  EXPECT_EQ(w.output.substr(first + 1), "TrayInfo0001: \nTrayInfo0002: \n");
}

// Each of these calls writes nothing and echoes nothing: a payload one byte over kChunkMaxPayload,
// a null name, null data with a nonzero length and a 37-character name are refused whole.
TEST(DataFileWriter, EntriesThatCannotBeWrittenWholeAreLeftOut) {
  const std::string big(tavro::serverdata::kChunkMaxPayload + 1, 'x');
  const std::string longName(37, 'N');
  struct Case {
    const char* label;
    const char* name;
    const void* data;
    size_t length;
  } cases[] = {
      {"above 16 MiB", "BidiData", big.data(), big.size()},
      {"null name", nullptr, "ab", 2},
      {"null data with a length", "BidiData", nullptr, 5},
      {"name longer than 36 characters", longName.c_str(), "ab", 2},
  };
  for (const Case& c : cases) {
    const Written w = WriteData(c.name, c.data, c.length);
    EXPECT_EQ(w.output, "") << c.label;
    EXPECT_EQ(w.echo, "") << c.label;
  }
}

// Exactly kChunkMaxPayload bytes are still accepted and reassemble to the full length.
TEST(DataFileWriter, SixteenMebibytesExactlyAreWritten) {
  const std::string limit(tavro::serverdata::kChunkMaxPayload, 'y');
  const Written w = WriteData("BidiData", limit.data(), limit.size());
  std::map<std::string, std::string> lines;
  ASSERT_TRUE(ParseDataFile(w.output, lines));
  std::string payload;
  ASSERT_TRUE(ReassembleEntry(lines, "BidiData", payload));
  EXPECT_EQ(payload.size(), limit.size());
}

// Twelve entries of i × 700 wide characters plus one: entry 0 holds only U+4E2D, entry 11 holds
// 7700 characters plus one. All go through one CFileHdlr, which is destroyed at the end of the
// block before the file is read.
TEST(DataFileWriter, ManyEntriesInOneFileWithTheirEchoLineForLine) {
  tavro::testing::TempDir dir;
  const std::string path = dir.file("Office.dupdata");
  std::vector<std::pair<std::string, std::wstring>> entries;
  for (int i = 0; i < 12; ++i)
    entries.emplace_back("Entry" + std::to_string(i),
                         std::wstring(static_cast<size_t>(i) * 700, L'a' + i) + L"\u4e2d");
  std::string echo;
  {
    CFileHdlr writer(path);
    tavro::testing::StderrCapture capture;
    std::string out;
    for (const auto& [name, text] : entries) {
      out.clear();
      CFileHdlr::fileWriteData(name.c_str(), text.data(), text.size() * sizeof(wchar_t), out);
      writer.AddString(out);
    }
    EXPECT_GT(writer.Commit(), 0);
    echo = capture.Finish();
  }
  const std::string file = tavro::testing::ReadFile(path);
  EXPECT_EQ(file, echo);
  // No empty lines, and each line with its newline is at most 255 bytes.
  EXPECT_EQ(file.find("\n\n"), std::string::npos);
  size_t start = 0;
  while (start < file.size()) {
    const size_t end = file.find('\n', start);
    EXPECT_LE(end - start + 1, 255u);
    start = end + 1;
  }
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.first);
  // Entries come back in the order they were added.
  EXPECT_EQ(DataFileEntryNames(file), names);
  for (const auto& [name, text] : entries) {
    std::wstring read;
    ASSERT_TRUE(ReadDataFileEntry(file, name, read)) << name;
    EXPECT_EQ(read, text) << name;
  }
}

}  // namespace
