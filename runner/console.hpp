// Text pieces the two console formats (pretty and terse) share.
#pragma once

#include "runner/reporter.hpp"
#include "runner/run_tally.hpp"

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
// The sections that close a run, then the summary: "successes" (with --show-output), "failures"
// (`time_failures`: also "failures (time limit exceeded)"), the names of the cases an
// interruption cut off, "\ntest result: ok. 1 passed; ...; finished in 0.12s\n\n".
std::string run_closing(const run_tally& tally, const report_config& config, bool time_failures);
// The result word that closes a line left open by a case the interruption cut off.
std::string cut_off_word(bool color);
// "{name}: test\n"
std::string listing_line(const case_entry& entry);

}  // namespace runner::console
