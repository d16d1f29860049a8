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

}  // namespace platform
