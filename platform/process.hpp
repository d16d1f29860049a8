// Runs a child process to completion with all three standard streams on pipes.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace platform {

struct run_request {
  std::string program;                                    // native path, UTF-8
  std::vector<std::string> args;                          // without the program name
  std::vector<std::pair<std::string, std::string>> env;   // changes on top of the suite's environment
  std::optional<std::string> stdin_data;                  // written, then stdin is closed
  std::optional<std::chrono::milliseconds> time_limit;    // child terminated (exit code 1) after it
};

struct run_result {
  std::int32_t exit_code = 0;  // 32-bit status read as signed; POSIX signal N -> 128 + N
  std::string out;             // bytes of standard output until end of stream
  std::string err;             // bytes of standard error until end of stream
};

// Starts the child, drains both output streams on two reader threads, closes the child's
// stdin (after writing stdin_data, if any) and waits. Pipes are never inherited by children
// that other threads start at the same time. On failure to start or wait, `ec` is set and
// the result is empty; `ec.message()` carries the system's description.
run_result run(const run_request& request, std::error_code& ec) noexcept;

// Applies environment changes to a copy of `base` (NAME=value entries). Names compare
// without regard to case on Windows, exactly on POSIX; a later change wins.
std::vector<std::string> merge_environment(std::vector<std::string> base,
                                           const std::vector<std::pair<std::string, std::string>>& changes);

}  // namespace platform
