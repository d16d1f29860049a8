// Numbers as the command line and the settings write them.
#pragma once

#include <cstdint>
#include <string_view>

namespace runner {

// Decimal digits with one optional leading "+", at most `max`.
//   "42" / "+42" / "007" -> value            ""        -> "cannot parse integer from empty string"
//   "-1" / "+" / " 1"    -> "invalid digit found in string"
//   more than `max`      -> "number too large to fit in target type"
struct parsed_number {
  std::uint64_t value = 0;
  std::string_view error;  // empty when the text is a number
};
parsed_number parse_number(std::string_view text, std::uint64_t max);

}  // namespace runner
