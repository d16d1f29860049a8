// What the command line asks of a run: the options that select, order, run and report cases.
#pragma once

#include "runner/case_table.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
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

// always -> on; never -> off; auto -> capture on and stdout a terminal.
bool use_color(const run_options& options, bool stdout_is_terminal);

}  // namespace runner
