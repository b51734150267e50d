/*
 * Tests the default-route check and its test double. DefaultRouteInTable reads route-table text
 * whose first line is a header, and it finds a route only in a row where the destination and mask
 * are both zero and the flags have the low bit set, as 0003 does and 0002 does not.
 * ScopedReachability fixes what HasDefaultRoute answers for its scope.
 */
#include "platform/reachability.h"

#include <gtest/gtest.h>

namespace {

// Prepended to each case's rows, so the parser skips it as the table's first line.
const char kHeader[] =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

TEST(Reachability, DefaultRouteInTable) {
  struct Case {
    const char* label;
    std::string routes;
    bool reachable;
  } cases[] = {
      {"default route up", "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", true},
      {"only a subnet route", "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n",
       false},
      {"default route down", "eth0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n", false},
      {"default destination with a mask", "eth0\t00000000\t0\t0001\t0\t0\t0\t000000FF\t0\t0\t0\n",
       false},
      {"second line is the default",
       "lo\t0000007F\t0\t0001\t0\t0\t0\t000000FF\t0\t0\t0\n"
       "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n",
       true},
      {"garbage", "x y z\nnot\ta\troute\tzz\t0\t0\t0\tqq\n", false},
      {"empty table", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tavro::reachability::DefaultRouteInTable(kHeader + c.routes), c.reachable) << c.label;
  // Without the header, this default row is taken as the header, so no route is seen.
  EXPECT_FALSE(tavro::reachability::DefaultRouteInTable(
      "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"))
      << "the first line is the header";
}

TEST(Reachability, TestDoubleNests) {
  using tavro::reachability::ScopedReachability;
  ScopedReachability outer(true);
  EXPECT_TRUE(tavro::reachability::HasDefaultRoute());
  {
    // Overrides the outer value only until it is destroyed, after which the outer true answer
    // returns.
    ScopedReachability inner(false);
    EXPECT_FALSE(tavro::reachability::HasDefaultRoute());
  }
  EXPECT_TRUE(tavro::reachability::HasDefaultRoute());
}

}  // namespace
