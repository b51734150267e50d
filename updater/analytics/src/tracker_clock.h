// The clock and the random digit of the usage tracker, replaceable by tests.
#pragma once

#include <ctime>
#include <functional>

namespace tavro::analytics {

// The current time in whole seconds.
time_t Now();
// `when` broken down in UTC.
std::tm UtcTime(time_t when);
// A pseudo-random digit 0..9 for usage file names.
int RandomDigit();

// Tests fix the time and the digit; an empty function puts the system's back.
void SetClockForTesting(std::function<time_t()> clock);
void SetRandomDigitForTesting(std::function<int()> digit);

}  // namespace tavro::analytics
