/*
 * Tests the writer of chunked PPD entries. A payload is compressed with zlib and the stream is cut
 * into pieces of at most 158 bytes. Each piece is written as text in an item KEYWORDnnnn=text on
 * lines starting with "PPD:", and a closing piece with value "" ends the entry. Round-trip tests
 * parse the output, reassemble the entry with the testing helpers and compare bytes. Other tests
 * cover the 16 MiB payload limit, four-digit piece numbers, refused arguments, the "ERROR:" lines
 * on stderr, and CPPDMsgHdlr, which prefixes its name with "ZU".
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "serverdata/chunked_data.h"
#include "serverdata/testing/chunked_reader.h"
#include "serverdata/PPDMsgHdlr.h"
#include "testsupport/stderr_capture.h"

using namespace tavro::serverdata;

namespace {

// Gathers what ppdxWriteDataTo passes to its callback into one string, so tests see the exact
// output without going through stderr.
std::string WriteEntry(const char* keyword, const void* data, size_t size) {
  std::string out;
  ppdxWriteDataTo([&](const char* line, size_t length) { out.append(line, length); }, keyword, data,
                  size);
  return out;
}

using tavro::chunked::CompressedSize;

// An empty result means no payload with that stream size was found; this is reported as a test
// failure but still returned.
std::string PayloadWithStreamOf(size_t streamBytes) {
  std::string payload = tavro::chunked::PayloadWithStreamOf(streamBytes);
  if (payload.empty()) ADD_FAILURE() << "no payload with a stream of " << streamBytes << " bytes";
  return payload;
}

// Numbers are four lowercase hex digits, so piece 10 of "ZUX" is "ZUX000a".
std::string PieceName(const std::string& keyword, unsigned number) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%04x", number);
  return keyword + digits;
}

// The output must end with a newline, and every line must start with "PPD:" and be at most 1021
// characters before its newline.
void ExpectFramedLines(const std::string& out) {
  ASSERT_FALSE(out.empty());
  ASSERT_EQ(out.back(), '\n');
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(out.compare(start, 4, "PPD:"), 0) << "line does not begin with PPD:";
    EXPECT_LE(end - start, 1021u) << "line too long";
    start = end + 1;
  }
}

struct RoundTripCase {
  const char* label;
  std::string payload;
  unsigned dataPieces;      // pieces before the closing piece
  bool emptyLastDataPiece;  // the stream ends exactly at a piece boundary
};

class ChunkedRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Checks the numbering and that each data piece is non-empty and within kChunkMaxPieceText, except
// an empty last piece. The closing piece must be written as "", nothing may follow it, and
// reassembly must give back the payload.
TEST_P(ChunkedRoundTrip, WriterOutputReassemblesToTheSameBytes) {
  const RoundTripCase& c = GetParam();
  const std::string out = WriteEntry("ZUBidiData", c.payload.data(), c.payload.size());
  ExpectFramedLines(out);
  auto items = tavro::chunked::ParsePpdMessages(out);

  // Piece keywords are numbered %04x from 0000, the closing piece has the value "".
  for (unsigned i = 0; i < c.dataPieces; ++i) {
    auto it = items.find(PieceName("ZUBidiData", i));
    ASSERT_NE(it, items.end()) << "piece " << i;
    const bool last = i + 1 == c.dataPieces;
    if (last && c.emptyLastDataPiece) {
      EXPECT_TRUE(it->second.empty());
      // The empty last data piece is "name=" then a space, unlike the closing piece's quotes.
      EXPECT_NE(out.find(" " + PieceName("ZUBidiData", i) + "= "), std::string::npos)
          << "an empty last data piece has an empty value, not \"\"";
    } else {
      EXPECT_FALSE(it->second.empty());
      EXPECT_LE(it->second.size(), kChunkMaxPieceText);
    }
  }
  EXPECT_NE(out.find(" " + PieceName("ZUBidiData", c.dataPieces) + "=\"\""), std::string::npos)
      << "closing piece";
  EXPECT_EQ(items.count(PieceName("ZUBidiData", c.dataPieces + 1)), 0u);

  std::string back;
  ASSERT_TRUE(tavro::chunked::ReassembleEntry(items, "ZUBidiData", back));
  EXPECT_TRUE(back == c.payload) << "payload differs after reassembly";
}

std::vector<RoundTripCase> RoundTripCases() {
  std::vector<RoundTripCase> cases;
  // An empty payload has no data pieces, only the closing piece 0000.
  cases.push_back({"empty", std::string(), 0, false});
  cases.push_back({"one_wide_character", tavro::chunked::PayloadFromWide(L"x"), 1, false});
  // A stream of 158 bytes fills piece 0000 exactly, so an empty piece 0001 follows before the
  // closing 0002. A stream of 159 puts one byte in 0001, and 316 and 317 repeat this at the third
  // piece.
  cases.push_back({"stream_of_158", PayloadWithStreamOf(158), 2, true});
  cases.push_back({"stream_of_159", PayloadWithStreamOf(159), 2, false});
  cases.push_back({"stream_of_316", PayloadWithStreamOf(316), 3, true});
  cases.push_back({"stream_of_317", PayloadWithStreamOf(317), 3, false});
  // A last piece of 157 bytes also encodes to 212 characters and is cut to 211.
  cases.push_back({"stream_of_157", PayloadWithStreamOf(157), 1, false});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Entries, ChunkedRoundTrip, ::testing::ValuesIn(RoundTripCases()),
                         [](const auto& info) { return std::string(info.param.label); });

// A full piece loses its final padding "=", leaving 211 characters.
TEST(ChunkedData, FullPieceTextHas211CharactersWithoutItsFinalPadding) {
  const std::string payload = PayloadWithStreamOf(158);
  auto items = tavro::chunked::ParsePpdMessages(WriteEntry("ZUX", payload.data(), payload.size()));
  const std::string& text = items.at("ZUX0000");
  EXPECT_EQ(text.size(), 211u);
  EXPECT_NE(text.back(), '=');
  // The 159-byte stream's last piece is one byte: four characters with its padding.
  const std::string longer = PayloadWithStreamOf(159);
  items = tavro::chunked::ParsePpdMessages(WriteEntry("ZUX", longer.data(), longer.size()));
  EXPECT_EQ(items.at("ZUX0001").size(), 4u);
  EXPECT_EQ(items.at("ZUX0001").substr(2), "==");
}

// ppdxWriteData writes to stderr. The expected line is rebuilt by compressing "no" at level 9 and
// encoding the whole stream as one piece, so the data item and the closing item share one line.
TEST(ChunkedData, NarrowTwoBytePayloadIsOneLineWithTwoItems) {
  tavro::testing::StderrCapture capture;
  ppdxWriteData("ZUInvalidPrinterAddress", "no", 2);
  const std::string out = capture.Finish();

  uLongf length = compressBound(2);
  std::vector<Bytef> stream(length);
  compress2(stream.data(), &length, reinterpret_cast<const Bytef*>("no"), 2, 9);
  char text[256];
  EncodeChunkPieceText(stream.data(), length, text);
  EXPECT_EQ(out, std::string("PPD: ZUInvalidPrinterAddress0000=") + text +
                     " ZUInvalidPrinterAddress0001=\"\"\n");
  std::string back;
  ASSERT_TRUE(tavro::chunked::ReassembleEntry(tavro::chunked::ParsePpdMessages(out),
                                              "ZUInvalidPrinterAddress", back));
  EXPECT_EQ(back, "no");
}

TEST(ChunkedData, SixteenMebibyteEntryIsWrittenAndOneByteMoreIsNot) {
  // A wide text of 4 Mi characters is exactly 16 MiB of payload.
  std::wstring text;
  text.reserve(kChunkMaxPayload / 4);
  // The fixed seed makes the same text every run; 4 Mi characters at four bytes each are exactly
  // kChunkMaxPayload bytes.
  std::mt19937 random(7);
  while (text.size() < kChunkMaxPayload / 4)
    text += L"Feature " + std::to_wstring(random() % 100000) + L"=yes\n";
  text.resize(kChunkMaxPayload / 4);
  const std::string payload = tavro::chunked::PayloadFromWide(text);
  ASSERT_EQ(payload.size(), kChunkMaxPayload);

  const std::string out = WriteEntry("ZUBidiData", payload.data(), payload.size());
  ExpectFramedLines(out);
  EXPECT_GT(tavro::chunked::PpdMessageLines(out).size(), 1u) << "a large entry spans several lines";
  std::string back;
  ASSERT_TRUE(
      tavro::chunked::ReassembleEntry(tavro::chunked::ParsePpdMessages(out), "ZUBidiData", back));
  EXPECT_TRUE(back == payload);
  EXPECT_TRUE(tavro::chunked::WideFromPayload(back) == text);

  std::string bigger = payload + "x";
  // One byte over the limit yields no output at all.
  EXPECT_TRUE(WriteEntry("ZUBidiData", bigger.data(), bigger.size()).empty());
}

// Piece numbers keep four digits: a stream whose closing piece is 0xffff is written, one
// byte more (it would need ZU...10000) refuses the whole entry with an "ERROR:" line.
TEST(ChunkedData, PieceNumbersNeverPassFourDigits) {
  // Seed 11 makes the random bytes the same every run.
  std::string random(kChunkMaxStreamBytes + 4096, '\0');
  std::mt19937 generator(11);
  for (char& c : random) c = static_cast<char>(generator());
  // Random bytes are stored as they are: the stream grows with the payload a byte a byte,
  // so a few tries find the payload whose stream has exactly the largest length allowed.
  size_t n = kChunkMaxStreamBytes - 4096;
  // Each try moves n by the gap between the limit and the measured stream size. If the stream is
  // 10 bytes short, n grows by 10, and since random bytes barely shrink, this settles within a few
  // tries.
  for (int tries = 0; tries < 8; ++tries) {
    const size_t stream = CompressedSize(random.substr(0, n));
    if (stream == kChunkMaxStreamBytes) break;
    n = n + kChunkMaxStreamBytes - stream;
  }
  std::string largest = random.substr(0, n);
  ASSERT_EQ(CompressedSize(largest), kChunkMaxStreamBytes);

  tavro::testing::StderrCapture capture;
  const std::string out = WriteEntry("ZUPopupJnData", largest.data(), largest.size());
  largest.push_back(random[n]);
  ASSERT_GT(CompressedSize(largest), kChunkMaxStreamBytes);
  EXPECT_TRUE(WriteEntry("ZUPopupJnData", largest.data(), largest.size()).empty());
  const std::string err = capture.Finish();

  // With the closing piece at ffff, the last data piece is fffe.
  EXPECT_NE(out.find(" ZUPopupJnDatafffe="), std::string::npos);
  EXPECT_NE(out.find(" ZUPopupJnDataffff=\"\"\n"), std::string::npos) << "closing piece";
  EXPECT_EQ(out.find("ZUPopupJnData10000"), std::string::npos);
  std::string back;
  ASSERT_TRUE(tavro::chunked::ReassembleEntry(tavro::chunked::ParsePpdMessages(out),
                                              "ZUPopupJnData", back));
  EXPECT_TRUE(back == largest.substr(0, n));
  // The error names n+1, the length of the refused payload.
  EXPECT_EQ(err, "ERROR: ZUPopupJnData: " + std::to_string(n + 1) +
                     " bytes compress to more than 65535 pieces of 158 bytes; not written\n");
}

TEST(ChunkedData, PayloadAboveSixteenMebibytesIsRefusedWithAnError) {
  const std::string payload(kChunkMaxPayload + 1, 'x');
  tavro::testing::StderrCapture capture;
  // 16777217 is kChunkMaxPayload + 1; the refused entry writes no output, only the error line.
  EXPECT_TRUE(WriteEntry("ZUDriverPreference", payload.data(), payload.size()).empty());
  EXPECT_EQ(capture.Finish(),
            "ERROR: ZUDriverPreference: 16777217 bytes are above the limit of 16777216 bytes; "
            "not written\n");
}

// A null keyword, null data with a non-zero size, and a 37-character keyword each produce no
// output.
TEST(ChunkedData, InvalidArgumentsWriteNothing) {
  struct Case {
    const char* keyword;
    const void* data;
    size_t size;
  } cases[] = {
      {nullptr, "ab", 2},
      {"ZUX", nullptr, 3},
      {"ZU0123456789012345678901234567890123456", "ab", 2},  // keyword of 37 characters
  };
  for (const Case& c : cases) EXPECT_TRUE(WriteEntry(c.keyword, c.data, c.size).empty());
  // Missing data with size 0 is an empty entry: its closing piece alone.
  EXPECT_EQ(WriteEntry("ZUX", nullptr, 0), "PPD: ZUX0000=\"\"\n");
}

// The shorter entry's closing piece at 0001 ends reassembly there. Pieces 0002 onward from the
// longer entry stay in the PPD but are not read.
TEST(ChunkedData, ShorterRewriteLeavesOldPiecesBehindTheClosingPiece) {
  const std::string longer = PayloadWithStreamOf(600);
  const std::string first = WriteEntry("ZUTrayInfo", longer.data(), longer.size());
  const std::string second = WriteEntry("ZUTrayInfo", "1:", 2);
  // The scheduler applies both jobs' messages to the PPD in order.
  auto items = tavro::chunked::ParsePpdMessages(first + second);
  EXPECT_EQ(items.count("ZUTrayInfo0003"), 1u) << "older piece still in the PPD";
  std::string back;
  ASSERT_TRUE(tavro::chunked::ReassembleEntry(items, "ZUTrayInfo", back));
  EXPECT_EQ(back, "1:");
}

// Commit returns the length of the keyword written, 18 for "ZUDriverPreference" and 13 for
// "ZUPopupJnData". Empty text returns -1 and writes nothing.
TEST(PPDMsgHdlr, CommitsWideAndNarrowEntries) {
  CPPDMsgHdlr wide("DriverPreference");
  CPPDMsgHdlr narrow("PopupJnData");
  CPPDMsgHdlr empty("localPreset");
  tavro::testing::StderrCapture capture;
  const long wideResult = wide.Commit(std::wstring(L"a\u00e9\u4e2d"));
  const long narrowResult = narrow.Commit(std::string("a\nb\n"));
  const long emptyWide = empty.Commit(std::wstring());
  const long emptyNarrow = empty.Commit(std::string());
  const std::string out = capture.Finish();

  EXPECT_EQ(wideResult, 18);  // "ZUDriverPreference"
  EXPECT_EQ(narrowResult, 13);
  EXPECT_EQ(emptyWide, -1);
  EXPECT_EQ(emptyNarrow, -1);
  EXPECT_EQ(out.find("ZUlocalPreset"), std::string::npos);

  auto items = tavro::chunked::ParsePpdMessages(out);
  std::string back;
  ASSERT_TRUE(tavro::chunked::ReassembleEntry(items, "ZUDriverPreference", back));
  // Three wide characters take 12 bytes in the payload.
  EXPECT_EQ(back.size(), 12u) << "4 bytes per character";
  EXPECT_EQ(tavro::chunked::WideFromPayload(back), L"a\u00e9\u4e2d");
  ASSERT_TRUE(tavro::chunked::ReassembleEntry(items, "ZUPopupJnData", back));
  EXPECT_EQ(back, "a\nb\n");
}

}  // namespace
