#include "filter_io_buffer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "filter_harness.h"

namespace {

using psfilter_test::DrainStream;
using tavro::psfilter::FilterIOBuffer;

FILE* InputOf(const std::string& bytes) {
  FILE* f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  return f;
}

TEST(FilterIOBuffer, WriteButLeaveSomeTable) {
  struct Case {
    long content;
    long keep;
    long reserve;
    long wantWritten;
    long wantReserveAfter;
  };
  const Case cases[] = {
      {112, 112, 0, 0, 0},   {100, 112, 50, 0, 50},  // nothing happens, reserve stays
      {500, 112, 0, 388, 0}, {500, 112, 300, 200, 0},
      {500, 112, 900, 0, 0},  // reserve above content: nothing written, reserve cleared
  };
  for (const auto& c : cases) {
    FILE* out = std::tmpfile();
    FILE* in = InputOf(std::string(static_cast<size_t>(c.content), 'x'));
    FilterIOBuffer b(4096, nullptr, nullptr, false, out);
    b.FillBuffer(in);
    ASSERT_EQ(b.GetBufferSize(), c.content);
    b.SetMinimumReserve(c.reserve);
    b.WriteButLeaveSome(c.keep);
    EXPECT_EQ(static_cast<long>(DrainStream(out).size()), c.wantWritten)
        << c.content << "/" << c.reserve;
    EXPECT_EQ(b.GetMinimumReserve(), c.wantReserveAfter);
    std::fclose(out);
    std::fclose(in);
  }
}

TEST(FilterIOBuffer, FullBufferDoesNotEndTheJob) {
  // A buffer that has no room left must still report that more input follows.
  std::string data(10000, 'a');
  FILE* in = InputOf(data);
  FILE* out = std::tmpfile();
  FilterIOBuffer b(2048, nullptr, nullptr, false, out);
  ASSERT_TRUE(b.FillBuffer(in));
  b.ExpandRange(0, 1500, std::string(1500, 'b').data());
  EXPECT_TRUE(b.FillBuffer(in)) << "no room to read, yet input remains";
  // Drive it like the filter does and check that every byte arrives.
  bool more = true;
  while (!std::feof(in) && more) {
    more = b.FillBuffer(in);
    b.WriteButLeaveSome(112);
  }
  b.WriteBuffer(b.GetBufferSize());
  std::string got = DrainStream(out);
  EXPECT_EQ(got.size(), data.size() + 1500);
  std::fclose(in);
  std::fclose(out);
}

TEST(FilterIOBuffer, OutputToFileOnlyAndCopies) {
  FILE* out = std::tmpfile();
  FILE* copy = std::tmpfile();
  FILE* inCopy = std::tmpfile();
  FILE* in = InputOf("hello world");
  FilterIOBuffer b(4096, copy, inCopy, true, out);
  b.FillBuffer(in);
  b.WriteBuffer(5);
  b.WriteInjectionData("++", 2);
  b.WriteBuffer(100);
  EXPECT_EQ(DrainStream(out), "");
  EXPECT_EQ(DrainStream(copy), "hello++ world");
  EXPECT_EQ(DrainStream(inCopy), "hello world");
  for (FILE* f : {out, copy, inCopy, in}) std::fclose(f);
}

TEST(FilterIOBuffer, ExclusionRangesFollowWritesAndEdits) {
  FILE* out = std::tmpfile();
  FILE* in = InputOf(std::string(1000, '.'));
  FilterIOBuffer b(4096, nullptr, nullptr, false, out);
  b.FillBuffer(in);
  b.AddExclusionBegin(100);
  b.AddExclusionEnd(200);
  b.AddExclusionBegin(500);  // open: reaches to the end
  EXPECT_FALSE(b.IsInExclusionZone(99));
  EXPECT_TRUE(b.IsInExclusionZone(100));
  EXPECT_TRUE(b.IsInExclusionZone(200));
  EXPECT_FALSE(b.IsInExclusionZone(201));
  EXPECT_TRUE(b.IsInExclusionZone(999));

  b.DeleteRange(10, 60);  // everything behind moves down by 50
  EXPECT_FALSE(b.IsInExclusionZone(49));
  EXPECT_TRUE(b.IsInExclusionZone(50));
  EXPECT_TRUE(b.IsInExclusionZone(150));
  EXPECT_FALSE(b.IsInExclusionZone(151));
  b.ExpandRange(0, 10, "0123456789");
  EXPECT_FALSE(b.IsInExclusionZone(59));
  EXPECT_TRUE(b.IsInExclusionZone(60));

  b.WriteBuffer(200);  // the closed range's end is written out: it disappears
  ASSERT_EQ(b.Exclusions().size(), 1u);
  EXPECT_EQ(b.Exclusions()[0]->begin, 260);
  b.WriteBuffer(300);  // the open range's begin is written: -1, still excluding
  EXPECT_EQ(b.Exclusions()[0]->begin, -1);
  EXPECT_TRUE(b.IsInExclusionZone(-1));
  EXPECT_TRUE(b.IsInExclusionZone(0));
  std::fclose(out);
  std::fclose(in);
}

TEST(FilterIOBuffer, FindNextLineStartTable) {
  struct Case {
    std::string content;
    long from;
    long want;
  };
  const Case cases[] = {
      {"abc\ndef", 0, 4}, {"abc\rdef", 0, 4}, {"abc", 0, -1}, {"a\nb\nc", 2, 4}, {"", 0, -1}};
  for (const auto& c : cases) {
    FILE* in = InputOf(c.content);
    FilterIOBuffer b(4096, nullptr, nullptr, false, nullptr);
    b.FillBuffer(in);
    EXPECT_EQ(b.FindNextLineStart(c.from), c.want) << c.content;
    std::fclose(in);
  }
}

TEST(FilterIOBuffer, ExpansionKeepsFullCapacityForTheNextFill) {
  FILE* in = InputOf(std::string(8000, 'z'));
  FilterIOBuffer b(2048, nullptr, nullptr, false, nullptr);
  b.FillBuffer(in);
  long first = b.GetBufferSize();
  b.WriteBuffer(first);
  b.ExpandRange(0, 10, "0123456789");
  b.WriteBuffer(10);
  b.FillBuffer(in);
  EXPECT_EQ(b.GetBufferSize(), first);
  std::fclose(in);
}

// Batched output must give the same bytes, in the same order, as writing at once:
// across fills and expansions, beyond the piece limit of one writev, with texts
// larger than the copy space, with temporaries as texts, to descriptors and to
// memory streams (no descriptor).
TEST(FilterIOBuffer, BatchedOutputMatchesDirectOutput) {
  std::string input;
  for (int i = 0; i < 3000; ++i) input += "line " + std::to_string(i) + "\n";
  auto drive = [](FilterIOBuffer& b, FILE* in) {
    bool more = true;
    int round = 0;
    while (!std::feof(in) && more) {
      more = b.FillBuffer(in);
      if (round == 1) b.ExpandRange(3, 4, "EXP!");
      for (int k = 0; k < 700 && b.GetBufferSize() > 200; ++k) {
        b.WriteBuffer(3);
        b.WriteInjectionData(std::string("<" + std::to_string(k) + ">").c_str(),
                             static_cast<long>(std::to_string(k).size() + 2));
      }
      if (round == 2) b.WriteInjectionData(std::string(70000, 'T').data(), 70000);
      b.WriteButLeaveSome(112);
      ++round;
    }
    b.WriteBuffer(b.GetBufferSize());
  };
  FILE* in = InputOf(input);
  FILE* want = std::tmpfile();
  {
    FilterIOBuffer direct(4096, nullptr, nullptr, false, want);
    drive(direct, in);
  }
  const std::string expected = DrainStream(want);
  ASSERT_GT(expected.size(), input.size() + 70000);

  for (bool toFileOnly : {false, true}) {
    std::rewind(in);
    FILE* out = std::tmpfile();
    char* memory = nullptr;
    size_t memoryLength = 0;
    FILE* copy = open_memstream(&memory, &memoryLength);
    {
      FilterIOBuffer batched(4096, copy, nullptr, toFileOnly, out);
      batched.SetBatchedOutput(true);
      drive(batched, in);
    }
    std::fflush(copy);
    EXPECT_EQ(DrainStream(out), toFileOnly ? std::string() : expected);
    EXPECT_EQ(std::string(memory, memoryLength), expected);
    std::fclose(copy);
    std::free(memory);
    std::fclose(out);
  }
  std::fclose(want);
  std::fclose(in);
}

}  // namespace
