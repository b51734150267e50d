#include "platform/unicode.h"

#include <gtest/gtest.h>

namespace {

TEST(Unicode, NormalizeNFCTable) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain ascii", "plain ascii"},
      {"e\xcc\x81", "\xc3\xa9"},  // e + combining acute -> precomposed
      {"\xc3\xa9", "\xc3\xa9"},   // already composed
      {"A\xcc\x8a"
       "b",
       "\xc3\x85"
       "b"},                                   // A + ring above -> Å
      {"\xff\xfe broken", "\xff\xfe broken"},  // invalid UTF-8 kept as it is
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tavro::unicode::NormalizeNFC(c.in), c.out) << c.in;
}

}  // namespace
