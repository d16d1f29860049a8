// Errors of the operating system as std::error_code, described in the system's own words.
#pragma once

#include <system_error>

namespace platform {

// The category of the system's native error numbers: errno values on POSIX, GetLastError()
// values on Windows. Its messages come from the system (FormatMessageW on Windows), as UTF-8.
const std::error_category& native_category() noexcept;

// A native error number as an error code of native_category().
std::error_code native_error(int code) noexcept;

// The calling thread's last native error (errno / GetLastError()).
std::error_code last_error() noexcept;

// Forgets the calling thread's last errors (errno, and GetLastError() on Windows), so that
// last_stream_error() tells a failure that reached no system call apart.
void clear_last_error() noexcept;

// Why the last failed operation of a C or C++ runtime stream on this thread failed: the
// system's own error where the failure reached the system (on Windows the runtime's errno may
// say only "Invalid argument" where the system names a closed pipe), else the runtime's errno;
// an empty code when neither is set since clear_last_error().
std::error_code last_stream_error() noexcept;

}  // namespace platform
