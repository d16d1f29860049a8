// How a child that did not exit on its own ended, as the system names it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// POSIX: the signal that ended it, from run_result::signal ("signal SIGSEGV"). Windows: the
// exception whose code became its exit code, named where the system has a name ("exception
// 0xC0000005 STATUS_ACCESS_VIOLATION", "exception 0xC0000123"). Nothing for a child that exited.
std::optional<std::string> abnormal_ending(std::int32_t exit_code, int signal);

#ifndef _WIN32
// A signal by the C library's name for it ("SIGSEGV"), or "signal N" where it has none.
std::string signal_name(int signal);
#endif

}  // namespace platform
