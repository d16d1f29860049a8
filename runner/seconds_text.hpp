// Times in seconds as the reports write them: JSON numbers and fixed decimals.
#pragma once

#include <string>

namespace runner {

// A JSON time in seconds: the shortest digits that read back as the same double, never in
// exponent form, no decimal point when whole.
//   0 => 0    1 => 1    12.5 => 12.5    1e-7 => 0.0000001    1e21 => 1000000000000000000000
// A value that is not finite (no clock gives one) is written as 0 so the line stays JSON.
std::string json_time(double seconds);

// Seconds with exactly three or two decimals, rounded: 0.5124 => "0.512"; 1.999 => "2.00" (two).
std::string seconds_3(double seconds);
std::string seconds_2(double seconds);

}  // namespace runner
