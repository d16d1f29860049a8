// What follows from the run options alone.
#include "runner/run_options.hpp"

namespace runner {

time_threshold time_options::for_kind(case_kind kind) const {
  switch (kind) {
    case case_kind::unit: return unit;
    case case_kind::integration: return integration;
    case case_kind::doc_example: return doc_example;
    case case_kind::other: break;
  }
  // The switch has no default, so `other` breaks out to this fixed pair, which no field of
  // time_options can change.
  return time_threshold{std::chrono::seconds(60), std::chrono::seconds(120)};
}

bool use_color(const run_options& options, bool stdout_is_terminal) {
  switch (options.color) {
    case color_choice::always: return true;
    case color_choice::never: return false;
    case color_choice::auto_: break;
  }
  // Under auto, no_capture alone turns color off, even when stdout is a terminal.
  return !options.no_capture && stdout_is_terminal;
}

}  // namespace runner
