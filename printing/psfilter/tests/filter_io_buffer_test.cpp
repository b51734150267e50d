#include "filter_io_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "byte_copy.h"
#include "filter_harness.h"
#include "filter_state.h"
#include "injector.h"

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

// Begins of embedded documents that are never ended, through a small buffer cycle by cycle as
// the filter passes a job: the ranges held stay within what one buffer can begin, however long
// the job, while every begin still counts (an end takes one of them away). Once a range was
// kept for every begin ever read, and each new begin was checked against all of them: the
// job's time grew with the square of its length.
TEST(FilterIOBuffer, NeverEndedDocumentsHoldBoundedRanges) {
  constexpr long kCapacityHere = 2048;
  const std::string begin = "%%BeginDocument: x\n";
  constexpr long kBegins = 3000;  // about 28 buffers
  std::string job = "%!PS-Adobe-3.0\n";
  for (long i = 0; i < kBegins; ++i) job += begin;
  const long bound = kCapacityHere / static_cast<long>(begin.size()) + 2;
  // The begins a range stands for, summed over the ranges not closed.
  auto openCount = [](const FilterIOBuffer& b) {
    long n = 0;
    for (const auto& r : b.Exclusions())
      if (!r->closed) n += r->depth;
    return n;
  };
  FILE* in = InputOf(job);
  FILE* out = std::tmpfile();
  tavro::psfilter::FilterState state;
  tavro::psfilter::InjectorData injector(state);
  FilterIOBuffer b(kCapacityHere, nullptr, nullptr, false, out);
  size_t mostHeld = 0;
  long cycles = 0;
  for (bool more = true; more;) {
    more = b.FillBuffer(in);
    injector.UpdateExclusionZone(b);
    mostHeld = std::max(mostHeld, b.Exclusions().size());
    b.WriteButLeaveSome(tavro::psfilter::kKeepBetweenCycles);
    ++cycles;
  }
  b.WriteBuffer(b.GetBufferSize());
  EXPECT_GT(cycles, 20);
  EXPECT_LE(mostHeld, static_cast<size_t>(bound)) << "after " << cycles << " cycles";
  EXPECT_EQ(openCount(b), kBegins);
  EXPECT_TRUE(b.IsInExclusionZone(0));
  // Every end but the last leaves a range open; the last closes it.
  for (long i = 1; i <= kBegins; ++i) {
    b.AddExclusionEnd(0);
    ASSERT_EQ(openCount(b), kBegins - i);
  }
  EXPECT_EQ(DrainStream(out), job);
  std::fclose(in);
  std::fclose(out);
}

TEST(FilterIOBuffer, FindNextLineStartTable) {
  struct Case {
    std::string content;
    long from;
    long want;
  };
  const std::string x15(15, 'x'), x16(16, 'x'), x40(40, 'x'), x100(100, 'x');
  const Case cases[] = {{"abc\ndef", 0, 4},
                        {"abc\rdef", 0, 4},
                        {"abc", 0, -1},
                        {"a\nb\nc", 2, 4},
                        {"", 0, -1},
                        // Ends in the first 16 bytes looked at, just behind them, and far behind.
                        {x15 + "\n" + x40, 0, 16},
                        {x16 + "\n" + x40, 0, 17},
                        {x16 + "\r\n" + x40, 0, 17},
                        {"ab\n" + x16 + "\n" + x16, 3, 20},
                        {x100 + "\r" + x40, 0, 101},
                        {x100 + "\n" + x40, 90, 101},
                        {x40 + x40, 5, -1},
                        {x16 + "\n", 1, 17},
                        // A carriage return after the first line feed does not count.
                        {"abcd\n\r" + x40, 0, 5},
                        {x40 + "\n" + x40 + "\r" + x40, 0, 41}};
  for (const auto& c : cases) {
    FILE* in = InputOf(c.content);
    FilterIOBuffer b(4096, nullptr, nullptr, false, nullptr);
    b.FillBuffer(in);
    EXPECT_EQ(b.FindNextLineStart(c.from), c.want) << c.content << " from " << c.from;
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

// A page written in one go must give the bytes, and leave the buffer, as the
// writes it stands for: short pieces copied, long ones and unbatched output through
// the general path, with exclusion ranges moving the same way.
TEST(FilterIOBuffer, WriteAroundMatchesThePiecewiseWrites) {
  std::string input;
  for (int i = 0; input.size() < 6000; ++i) input += "%%Page: " + std::to_string(i) + "\nbody\n";
  struct Case {
    long site;
    long through;
    std::string before;
    std::string after;
    bool batched;
  };
  const std::string big(3000, 'B');
  const Case cases[] = {
      {0, 0, "", "", true},          {0, 9, "<b>", "<a>\n", true},   {10, 19, "", "<a>", true},
      {100, 140, "<b>\n", "", true}, {1500, 2047, "b", "a", true},   {1500, 2048, "b", "a", true},
      {3000, 3010, "b", "a", true},  {5, 15, big, "a", true},        {5, 15, "b", big, true},
      {20, 30, "<b>", "<a>", false}, {7, 7, "only texts", "", true},
  };
  for (const Case& c : cases) {
    std::string outputs[2];
    long sizes[2], consumed[2], begins[2], ends[2];
    for (int way = 0; way < 2; ++way) {
      FILE* in = InputOf(input);
      FILE* out = std::tmpfile();
      {
        FilterIOBuffer b(8192, nullptr, nullptr, false, out);
        b.SetBatchedOutput(c.batched);
        b.FillBuffer(in);
        b.AddExclusionBegin(c.site + 3);
        b.AddExclusionEnd(c.site + 400);
        b.WriteBuffer(1);  // the content no longer starts at the storage start
        if (way == 0) {
          b.WriteBuffer(c.site);
          b.WriteInjectionData(c.before.data(), static_cast<long>(c.before.size()));
          b.WriteBuffer(c.through - c.site);
          b.WriteInjectionData(c.after.data(), static_cast<long>(c.after.size()));
        } else {
          b.WriteAround(c.site, c.before, c.through, c.after);
        }
        sizes[way] = b.GetBufferSize();
        consumed[way] = b.Consumed();
        begins[way] = b.HaveExclusions() ? b.Exclusions().front()->begin : -9;
        ends[way] = b.HaveExclusions() ? b.Exclusions().front()->end : -9;
        b.WriteInjectionData("|", 1);
        b.WriteBuffer(b.GetBufferSize());
      }
      outputs[way] = DrainStream(out);
      std::fclose(out);
      std::fclose(in);
    }
    const std::string name = std::to_string(c.site) + ".." + std::to_string(c.through);
    EXPECT_EQ(outputs[1], outputs[0]) << name;
    EXPECT_EQ(sizes[1], sizes[0]) << name;
    EXPECT_EQ(consumed[1], consumed[0]) << name;
    EXPECT_EQ(begins[1], begins[0]) << name;
    EXPECT_EQ(ends[1], ends[0]) << name;
  }
}

// Every length a page's pieces can have, at every alignment: the bytes arrive and
// nothing beyond them is touched.
TEST(FilterIOBuffer, CopySmallCopiesExactlyTheBytes) {
  std::string source(300, '\0');
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>('a' + i % 26);
  for (size_t n = 0; n <= 130; ++n) {
    for (size_t offset : {0, 1, 7}) {
      std::string target(n + 64, '#');
      tavro::psfilter::CopySmall(&target[16 + offset], source.data() + offset, n);
      EXPECT_EQ(target.substr(0, 16 + offset), std::string(16 + offset, '#')) << n;
      EXPECT_EQ(target.substr(16 + offset, n), source.substr(offset, n)) << n;
      EXPECT_EQ(target.substr(16 + offset + n), std::string(48 - offset, '#')) << n;
    }
  }
}

}  // namespace
