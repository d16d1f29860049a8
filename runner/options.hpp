// The runner's command line: run options, parsing and selection.
#pragma once

#include "case_table.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <cstddef>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace runner {

enum class ignored_selection { normal, include_ignored, only_ignored };
enum class color_choice { auto_, always, never };
enum class report_format { pretty, terse, json, junit };

struct time_threshold {
  std::chrono::milliseconds warn;
  std::chrono::milliseconds critical;
};

struct time_options {
  bool enforce = false;  // --ensure-time
  time_threshold unit{std::chrono::milliseconds(50), std::chrono::milliseconds(100)};
  time_threshold integration{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};
  time_threshold doc_example{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};

  // The pair that applies to a case of `kind` (60 s / 120 s for any other kind).
  time_threshold for_kind(case_kind kind) const;
};

struct run_options {
  bool list = false;                                      // --list
  std::vector<std::string> filters;                       // positional name filters
  bool exact = false;                                     // --exact
  std::vector<std::string> skip;                          // --skip, repeatable
  ignored_selection ignored = ignored_selection::normal;  // --include-ignored / --ignored
  bool run_tests = true;                                  // off with --bench and without --test
  bool run_benchmarks = false;                            // --bench
  bool exclude_should_fail = false;                       // --exclude-should-panic
  bool force_in_process = false;                          // --force-run-in-process (no effect here)
  bool fail_fast = false;                                 // --fail-fast
  std::optional<std::string> logfile;                     // --logfile PATH
  bool no_capture = false;                                // --no-capture, --nocapture, setting
  color_choice color = color_choice::auto_;               // --color
  report_format format = report_format::pretty;           // --format, -q
  bool show_output = false;                               // --show-output
  bool shuffle = false;                                   // --shuffle or setting
  std::optional<std::uint64_t> shuffle_seed;              // --shuffle-seed or setting
  std::optional<std::size_t> test_threads;                // --test-threads
  std::optional<time_options> time;                       // --report-time / --ensure-time
  bool experimental = false;                              // -Z unstable-options
};

// Refusal of the command line: one message without a line break.
struct refusal {
  std::string message;
};

// A bad environment setting: the runner stops with this message.
struct setting_error {
  std::string message;
};

struct help_shown {};

using parse_result = std::variant<run_options, help_shown, refusal, setting_error>;

// Reads the whole command line (program name first). Help goes to `out`; the `--logfile`
// deprecation warning to `err`. Environment settings are read through `getenv`.
using env_lookup = std::optional<std::string> (*)(std::string_view name);
parse_result parse_command_line(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                                env_lookup getenv);

// The help text for a program name.
std::string help_text(std::string_view program);

// The selected cases in table order, each with whether it counts as ignored after selection.
// `--bench` without `--test` is not applied here: listing shows such cases as they are, and the
// runner reports them as ignored when it runs them.
struct selected_case {
  const case_entry* entry;
  bool ignored;
};
std::vector<selected_case> select_cases(const run_options& options, case_table table);

// Deterministic shuffle by seed and names, the same on every platform.
void shuffle_cases(std::vector<selected_case>& cases, std::uint64_t seed);

// The effective seed: option, setting, or (shuffle alone) the clock.
std::optional<std::uint64_t> effective_seed(const run_options& options);

// --test-threads, else the thread-count setting, else the processors available, else 1.
// A bad setting yields setting_error.
std::variant<std::size_t, setting_error> worker_threads(const run_options& options, env_lookup getenv);

// Which cases leave their scratch directories behind when they end.
enum class keep_scratch { none, failed, all };

// The keep-scratch setting, read when a run begins: unset or "" -> none, "failed", "all"; any
// other value yields setting_error.
std::variant<keep_scratch, setting_error> scratch_to_keep(env_lookup getenv);

// What a case whose runs of the CLI left processes behind comes to: it is named (a note in its
// output, a warning after the report), or it also fails.
enum class strays_policy { name, fail };

// The strays setting, read when a run begins: unset or "" -> name, "fail"; any other value
// yields setting_error.
std::variant<strays_policy, setting_error> strays_to_fail(env_lookup getenv);

// always -> on; never -> off; auto -> capture on and stdout a terminal.
bool use_color(const run_options& options, bool stdout_is_terminal);

// One option of the command line, as read and as shown in help.
struct option_definition {
  std::string_view long_name;    // without dashes; empty for the short-only -Z
  char short_name = 0;           // 0 when there is none
  std::string_view placeholder;  // shown in help for a value option; empty for a flag
  std::string_view description;  // as stored: lines separated by '\n', wrapped when shown
  bool takes_value = false;
  bool repeatable = false;  // --skip
  bool in_help = true;      // false for --nocapture
};

// Every option in help order, --nocapture last.
std::span<const option_definition> option_table();

// A number as the command line and the settings write it: decimal digits with one optional
// leading "+", at most `max`.
//   "42" / "+42" / "007" -> value            ""        -> "cannot parse integer from empty string"
//   "-1" / "+" / " 1"    -> "invalid digit found in string"
//   more than `max`      -> "number too large to fit in target type"
struct parsed_number {
  std::uint64_t value = 0;
  std::string_view error;  // empty when the text is a number
};
parsed_number parse_number(std::string_view text, std::uint64_t max);

// Names of the environment settings.
namespace setting {
inline constexpr std::string_view threads = "VESK_TEST_THREADS";
inline constexpr std::string_view nocapture = "VESK_TEST_NOCAPTURE";
inline constexpr std::string_view shuffle = "VESK_TEST_SHUFFLE";
inline constexpr std::string_view shuffle_seed = "VESK_TEST_SHUFFLE_SEED";
inline constexpr std::string_view time_unit = "VESK_TEST_TIME_UNIT";
inline constexpr std::string_view time_integration = "VESK_TEST_TIME_INTEGRATION";
inline constexpr std::string_view time_doc = "VESK_TEST_TIME_DOC";
inline constexpr std::string_view experimental = "VESK_TEST_EXPERIMENTAL";
inline constexpr std::string_view backtrace = "VESK_TEST_BACKTRACE";
inline constexpr std::string_view keep_scratch = "VESK_TEST_KEEP_SCRATCH";
inline constexpr std::string_view strays = "VESK_TEST_STRAYS";
// Every one of them, for whoever starts the runner and must keep its own shell's settings away.
inline constexpr std::array all = {threads,  nocapture,    shuffle,   shuffle_seed, time_unit, time_integration,
                                   time_doc, experimental, backtrace, keep_scratch, strays};
}  // namespace setting

}  // namespace runner
