// Runs a child process to completion with all three standard streams on pipes.
#pragma once

#include "platform/output_bytes.hpp"

#include <chrono>
#include <filesystem>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace platform {

struct run_request {
  std::string program;                                   // native path, UTF-8
  std::vector<std::string> args;                         // without the program name
  std::vector<std::pair<std::string, std::string>> env;  // changes on top of the suite's environment
  std::vector<std::string> env_unset;                    // names removed from the inherited environment
  std::optional<std::string> stdin_data;                 // written, then stdin is closed
  std::optional<std::chrono::milliseconds> time_limit;   // the child's process tree ends after it
  std::string guard;  // POSIX: the program that guards the run (empty: the one this build made; a
                      // name without a folder: that file beside the running program)
};

// A process of a run's tree, as the suite saw it.
struct process_entry {
  std::int64_t id = 0;
  std::string command_line;  // its program and arguments, as the system shows them (may be empty)
};

struct run_result {
  std::int32_t exit_code = 0;  // 32-bit status read as signed; POSIX signal N -> 128 + N
  output_bytes out;            // bytes of standard output until end of stream
  output_bytes err;            // bytes of standard error until end of stream
  bool limit_reached = false;  // the time limit passed and the child's tree was ended there
  bool thread_failed = false;  // set with `ec` when the thread writing stdin_data could not start
                               // (the child was ended); `ec` is then the thread's error
  int signal = 0;              // POSIX: the signal that ended the child (exit_code is 128 + it)
  // The child exited while other processes still held its outputs open: how long the run then
  // waited for the streams' end, and who held them (Windows, where the system does not say who
  // holds a pipe: the processes of the child's job then running; none when only processes
  // outside the run held them). Unset when the streams ended with the child.
  std::optional<std::chrono::milliseconds> outputs_held;
  std::vector<process_entry> holders;
  // Processes of the run's tree still running once the child had exited and the run was over,
  // which the suite then ended.
  std::vector<process_entry> strays;
};

// Starts the child, drains both output streams to end of stream on the calling thread (one
// loop waits for either and reads what is there, so a child that fills both never blocks),
// closes the child's stdin (after writing stdin_data, if any) and waits. The child runs without
// a controlling terminal (POSIX: a session of its own), so a prompt that opens the terminal
// fails at once instead of stopping the run. The child and every process it starts form one
// tree (Linux: whatever the run's guard holds, detached or not; other POSIX: the child's
// process group; Windows: a job object). Once the child has exited and its job holds no process
// any more (Windows), the streams end with what they hold, whoever outside the run still holds
// them open. When the time limit passes, the whole tree ends, the
// child's exit code is 1 if it was still running, and the output that arrived until then is
// returned, even if a process outside the tree still holds a stream open. Without a limit the
// run waits for both streams' end as long as it takes. What is left of the tree when the run
// returns is ended. Pipes are never inherited by children that other threads start at the same
// time. On failure to start or wait, `ec` is set and the result is empty; `ec.message()`
// carries the system's description. So it is when an output's bytes were lost: memory ran out
// while capturing it (std::errc::not_enough_memory) or reading it failed (the read's error);
// such an output never passes for an empty or a shorter one; and when the process guarding the
// child ended unexpectedly (POSIX: the message names its signal; what it held is ended at once).
// A program, argument or variable that cannot be passed (a NUL byte; a name that is empty or
// holds '=') is refused with std::errc::invalid_argument before anything starts.
run_result run(const run_request& request, std::error_code& ec) noexcept;

// Copies an executable (replacing `to`) so that it can be started right away: no child that
// another thread starts at the same moment can keep the new file open for writing.
void copy_executable(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec) noexcept;

// Applies environment changes to a copy of `base` (NAME=value entries): every entry named in
// `removed` goes, then a change replaces every entry of its name in place, or is appended.
// Names compare without regard to case on Windows, exactly on POSIX; a later change wins.
std::vector<std::string> merge_environment(std::vector<std::string> base,
                                           const std::vector<std::pair<std::string, std::string>>& changes,
                                           const std::vector<std::string>& removed = {});

// Ends the process tree of every child that a run is waiting for, and refuses every later
// start (std::errc::operation_canceled): for a suite that was interrupted. On POSIX, returns
// once every process the suite started has ended and is reaped.
void end_all_children() noexcept;

namespace detail {
// The checks `run` makes before it starts anything.
std::error_code check_request(const run_request& request) noexcept;
// The platform's part of `run`, for a checked request; may throw.
run_result run_platform(const run_request& request, std::error_code& ec);
}  // namespace detail

}  // namespace platform
