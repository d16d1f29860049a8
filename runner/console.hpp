// Text pieces the two console formats (pretty and terse) share.
#pragma once

#include "report.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace runner::console {

inline constexpr std::string_view green = "\x1b[32m";
inline constexpr std::string_view red = "\x1b[31m";
inline constexpr std::string_view yellow = "\x1b[33m";
inline constexpr std::string_view cyan = "\x1b[36m";
inline constexpr std::string_view reset = "\x1b[0m";

// `text` in `color` followed by the reset when `on`, else `text` alone.
std::string paint(std::string_view text, std::string_view color, bool on);
// "\nrunning 3 tests (shuffle seed: 7)\n"
std::string run_header(const run_started& run);
// "test {name} has been running for over 60 seconds\n"
std::string long_running_notice(const case_entry& entry);
// The titled block of captured outputs and sorted names that closes a run.
std::string section(std::string_view title, const std::vector<case_result>& cases);
// "\ntest result: ok. 1 passed; ...; finished in 0.12s\n\n"
std::string summary(const run_tally& tally, bool color);
// "{name}: test\n"
std::string listing_line(const case_entry& entry);

}  // namespace runner::console
