// The faults of the fake CLI: each breaks one rule that a case of the suite checks.
#pragma once

#include "stand_in/cli.hpp"

#include <optional>
#include <string_view>

namespace fake {

enum class fault {
  no_duplicate_guard,             // a listener that is already running is not refused
  bubble_on_stdout,               // a hand-off child's bubble marker goes to stdout
  trampoline_failure_text,        // the trampoline reports a failed start instead of running the copy
  child_defer_exit_43,            // a hand-off child defers with 43 instead of 42
  defer_without_handoff,          // under a wrapper, the defer marker is written with nothing pending
  hint_on_stdout,                 // list writes the no-listener hint to stdout
  hostile_help_output,            // --help also writes bytes that reports must carry unchanged
  handoff_on_malformed_manifest,  // a manifest that is not JSON still means a hand-off
  handoff_without_entry,          // a manifest without a zol@bazrow entry still means a hand-off
  handoff_without_executable,     // an install folder without vesk.exe still means a hand-off
  handoff_to_itself,              // an install folder holding this executable means a hand-off
  child_wipes_inbox,              // a hand-off child registers its listener afresh, emptying the inbox
  wrapper_defer_exit_42,          // under a wrapper, the deferral exits with 42 instead of 2
};

// The fault of this name (as the enumerator is spelt), if there is one.
std::optional<fault> fault_named(std::string_view name);

// The stand-in's run with `injected` in it. Each fault acts only in the situation that its case
// sets up, so that the suite shows that case failing with its own message while every other
// case still passes; anywhere else the fake runs as the stand-in.
int run_with_fault(fault injected, const stand_in::invocation& run);

}  // namespace fake
