// What the suite says of a run of the CLI that did not end plainly: it reached its time limit,
// the CLI was ended by a signal or an exception, its outputs stayed open after it exited, or it
// left processes that the suite ended. One line each, in the case's output and after the report.
#pragma once

#include "platform/process.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace runner {

// The command as the case ran it: the environment changes as NAME=value, the program and its
// arguments, each quoted as the native shell needs it.
//   HOME=/tmp/.tmpAb12Cd USERPROFILE=/tmp/.tmpAb12Cd ZOL_HOME=/tmp/.tmpAb12Cd/.zol /build/vesk.exe list
std::string command_text(const platform::run_request& request);

// One "note: ..." line (with its line break) for each way the run did not end plainly; empty for
// a run that ended plainly.
std::string run_notes(const platform::run_request& request, const platform::run_result& result);

// Called by the fixtures right after each run of the CLI: writes the run's notes into the
// output of the case on the calling thread and adds the processes it left to the case's.
void note_run(const platform::run_request& request, const platform::run_result& result);

// "1234 `sleep 70`, 1240 `vesk.exe poll`": the first `shown` processes (all: every one), then
// " and N more".
std::string process_list(const std::vector<platform::process_entry>& processes,
                         std::size_t shown = static_cast<std::size_t>(-1));

// "warning: test NAME left 2 processes running, which the suite ended: ..." (the first three).
std::string leftovers_warning(std::string_view case_name, const std::vector<platform::process_entry>& left);

// The message with which a case fails under VESK_TEST_STRAYS=fail.
std::string leftovers_failure(const std::vector<platform::process_entry>& left);

}  // namespace runner
