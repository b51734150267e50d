// The usage tracker's time and random digit, behind a seam for tests.
#include "tracker_clock.h"

#include <cstdlib>

#include "usage_trace.h"

namespace tavro::analytics {

const wxString kMemoryMask = "vorq-memory";
const wxString kCoerceMask = "vorq-coerce";
const wxString kExposeMask = "vorq-expose";
const wxString kTracerMask = "vorq-tracer";

namespace {

// The tracker runs on the GUI thread only, so these need no lock.
std::function<time_t()>& ClockOverride() {
  static std::function<time_t()> clock;
  return clock;
}

std::function<int()>& DigitOverride() {
  static std::function<int()> digit;
  return digit;
}

}  // namespace

time_t Now() {
  const auto& clock = ClockOverride();
  return clock ? clock() : std::time(nullptr);
}

std::tm UtcTime(time_t when) {
  std::tm out{};
  gmtime_r(&when, &out);
  return out;
}

int RandomDigit() {
  const auto& digit = DigitOverride();
  return digit ? digit() : std::rand() % 10;
}

void SetClockForTesting(std::function<time_t()> clock) { ClockOverride() = std::move(clock); }

void SetRandomDigitForTesting(std::function<int()> digit) { DigitOverride() = std::move(digit); }

}  // namespace tavro::analytics
