// Times in seconds as the reports write them.
#include "runner/seconds_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

namespace runner {
namespace {

std::string fixed(double value, int precision) {
  std::array<char, 400> buf{};  // DBL_MAX in fixed form needs 309 digits before the point
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, precision);
  if (ec != std::errc{}) return "0";
  return std::string(buf.data(), end);
}

}  // namespace

std::string json_time(double seconds) {
  if (!std::isfinite(seconds)) return "0";
  std::array<char, 400> buf{};
  // Fixed form without a precision gives the shortest round-trip digits and never an exponent.
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), seconds, std::chars_format::fixed);
  if (ec != std::errc{}) return "0";
  return std::string(buf.data(), end);
}

std::string seconds_3(double seconds) { return fixed(seconds, 3); }
std::string seconds_2(double seconds) { return fixed(seconds, 2); }

}  // namespace runner
