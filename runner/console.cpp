// Text pieces the two console formats share.
#include "runner/console.hpp"

#include "platform/utf8.hpp"
#include "runner/join.hpp"
#include "runner/seconds_text.hpp"

#include <algorithm>

namespace runner::console {

std::string paint(std::string_view text, std::string_view color, bool on) {
  std::string out;
  if (on) out += color;
  out += text;
  // The reset goes out only together with a color, so with `on` false the text carries no escape
  // bytes at all.
  if (on) out += reset;
  return out;
}

std::string run_header(const run_started& run) {
  std::string out = join("\nrunning ", std::to_string(run.selected), run.selected == 1 ? " test" : " tests");
  // Tests whether a seed is there, not its value, so a seed of 0 is still printed.
  if (run.seed) out += join(" (shuffle seed: ", std::to_string(*run.seed), ")");
  out += "\n";
  return out;
}

std::string long_running_notice(const case_entry& entry) {
  return join("test ", entry.name, " has been running for over 60 seconds\n");
}

namespace {

// Takes the vector by value, so sorting leaves the caller's order alone. The views must outlive
// the call. Byte order puts "B" before "a".
std::string sorted_names(std::vector<std::string_view> names) {
  std::sort(names.begin(), names.end());  // string_view compares bytes
  std::string out;
  for (auto name : names) out += join("    ", name, "\n");
  return out;
}

// The titled block of captured outputs and sorted names.
std::string section(std::string_view title, const std::vector<case_result>& cases) {
  const std::string heading = join("\n", title, ":\n");
  std::string out = heading;
  const bool any_output =
      std::any_of(cases.begin(), cases.end(), [](const case_result& r) { return !r.output.empty(); });
  // With any output the heading appears twice, once above the outputs and once above the names;
  // without output it appears once. The outputs keep the order of `cases`, while the names below
  // are sorted.
  if (any_output) {
    out += "\n";
    for (const auto& r : cases) {
      if (r.output.empty()) continue;
      out += join("---- ", r.entry->name, " stdout ----\n", platform::lossy_utf8(r.output), "\n");
    }
  }
  out += heading;
  std::vector<std::string_view> names;
  names.reserve(cases.size());
  for (const auto& r : cases) names.push_back(r.entry->name);
  return join(out, sorted_names(std::move(names)));
}

std::string summary(const run_tally& tally, bool color) {
  const bool ok = tally.passed_run();
  // An interruption outranks both other words: even a run without failures then reads
  // "interrupted".
  const std::string word =
      tally.interrupted ? cut_off_word(color) : paint(ok ? "ok" : "FAILED", ok ? green : red, color);
  return join("\ntest result: ", word, ". ", std::to_string(tally.passed), " passed; ", std::to_string(tally.failed),
              " failed; ", std::to_string(tally.ignored), " ignored; ", std::to_string(tally.measured), " measured; ",
              std::to_string(tally.filtered_out), " filtered out; finished in ", seconds_2(tally.seconds), "s\n\n");
}

}  // namespace

std::string cut_off_word(bool color) { return paint("interrupted", yellow, color); }

std::string run_closing(const run_tally& tally, const report_config& config, bool time_failures) {
  std::string text;
  if (config.show_output) text += section("successes", tally.passes);
  if (tally.failed > 0) {
    // With `time_failures` false the section appears even when `tally.failures` is empty, as a
    // bare heading, because the failed count is above zero. With it true an empty list is skipped,
    // and the block below can name the cases instead.
    if (!tally.failures.empty() || !time_failures) text += section("failures", tally.failures);
    if (time_failures && !tally.time_failures.empty()) {
      text += section("failures (time limit exceeded)", tally.time_failures);
    }
  }
  if (!tally.cut_off.empty()) {
    std::vector<std::string_view> names;
    // Each pointer is followed without a check, so `cut_off` must hold no null entries.
    for (const case_entry* entry : tally.cut_off) names.push_back(entry->name);
    text += join("\ninterrupted:\n", sorted_names(std::move(names)));
  }
  return join(text, summary(tally, config.color));
}

std::string listing_line(const case_entry& entry) { return join(entry.name, ": test\n"); }

}  // namespace runner::console
