// Facts about the running process and its console.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

std::uint32_t process_id() noexcept;

// Processors available to this process, or 0 if unknown.
unsigned available_processors() noexcept;

// An environment variable as UTF-8; nullopt when unset or not valid text (is_valid_utf8).
std::optional<std::string> get_env(std::string_view name);

// The process's arguments as UTF-8, the program name first: `argv` on POSIX; on Windows the
// wide command line, since `argv` holds only what the ANSI code page can say.
std::vector<std::string> process_arguments(int argc, char** argv);

// Called first thing at start-up. A standard stream the process was started without (closed
// descriptor, missing handle) is kept unusable yet taken: no file opened later can become it,
// and a write to it still fails as on a closed stream (EBADF on POSIX).
std::error_code reserve_standard_streams() noexcept;

// Whether the suite's standard output is a terminal.
bool stdout_is_terminal() noexcept;

// Prepares the process's standard streams: binary mode on Windows (the reports are byte-exact),
// UTF-8 console output, and terminal escape sequences enabled when `color` is asked for.
void prepare_console(bool color) noexcept;

// Makes a failed write to a closed pipe an error (EPIPE) instead of a silent process death.
void ignore_broken_pipe() noexcept;

// One heap for every thread of the process. Case threads are short-lived and allocate little;
// a heap of each one's own costs a new thread more system calls than a trivial case makes.
// Takes effect only when called before the process starts its second thread.
void share_one_heap() noexcept;

// A stack trace of the calling thread, one frame per line, from the platform's facility.
std::string stack_trace();

}  // namespace platform
