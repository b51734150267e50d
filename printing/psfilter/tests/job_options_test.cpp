// The filter reads its options argument itself; it must read it exactly as CUPS'
// cupsParseOptions does, which this test runs side by side on the same texts.
#include <cups/cups.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "job_options.h"

namespace {

// Angle brackets make empty values and spaces visible. Two readings match only when every name and
// value, and their order, agree.
std::string Dump(int count, const cups_option_t* options) {
  std::string out;
  for (int i = 0; i < count; ++i)
    out += std::string("<") + options[i].name + ">=<" + options[i].value + "> ";
  return out;
}

std::string ByCups(const char* text) {
  cups_option_t* options = nullptr;
  const int count = cupsParseOptions(text, 0, &options);
  std::string out = Dump(count, options);
  cupsFreeOptions(count, options);
  return out;
}

std::string Ours(const char* text) {
  tavro::psfilter::JobOptions options(text);
  return Dump(options.count(), options.data());
}

TEST(JobOptions, ReadsLikeCupsTable) {
  // The cases cover braces, quotes, backslashes, the "no" prefix, empty names and values, repeated
  // names and names differing only in case, whitespace control characters, and a multibyte
  // sequence.
  const char* const cases[] = {
      "",
      "   ",
      "b=1 a=2 A=3 c",
      "nofoo x=1 x=2",
      "  {a=1 b=2} z=3",
      "{a=1 b=2}",
      "{a=1 b=2}}",
      "{a=1 b=2} ",
      "{}",
      "{",
      "}",
      "=x a= b",
      "a= b",
      "a =1",
      "no a",
      "NO",
      "noX NOy=1",
      "a='x y' b=\"q\\\"r\" c=d\\ e f={g=1 {h}} i=a,'b c',d",
      "a={x 'y}' z} q",
      "a={{x}",
      "a=b=c",
      "x='unterminated",
      "a=\\",
      "a=',' b={x\\}y}",
      "a=\"x\\\\y\"",
      "Zz=1 zZ=2 zz=3",
      "\xc3\xa9=1 \xc3\x89=2",
      "a=1\nb=2\tc=3\r\n",
      "com.apple.print.JobInfo.PMJobName='Quarterly report' number-up=2 "
      "ZUV.PSData=/Library/Caches/ZUV/a.plist ZUV_PSData=/Library/Caches/ZUV/b.plist",
  };
  for (const char* text : cases) EXPECT_EQ(Ours(text), ByCups(text)) << "[" << text << "]";
  // A null text gives no options in both readers.
  EXPECT_EQ(Ours(nullptr), "");
  EXPECT_EQ(ByCups(nullptr), "");
}

// Random texts from the bytes that the rules treat specially.
TEST(JobOptions, ReadsLikeCupsOnRandomText) {
  // The alphabet holds the bytes the parsing rules react to, including both cases of n and o, so
  // random texts often form "no" prefixes, quoted runs and braces.
  const std::string alphabet = "abnNoO=  \t'\"\\{},x\xc3\xa9";
  // The fixed seed makes the 200000 texts the same on every run. ASSERT stops at the first
  // difference and prints the text that caused it.
  std::mt19937 rng(5);
  for (int n = 0; n < 200000; ++n) {
    std::string text;
    for (uint32_t len = rng() % 32; len > 0; --len) text += alphabet[rng() % alphabet.size()];
    ASSERT_EQ(Ours(text.c_str()), ByCups(text.c_str())) << "[" << text << "]";
  }
}

}  // namespace
