// Native errors on POSIX: errno values, described by the C library.
#include "platform/error.hpp"

#include <cerrno>

namespace platform {

const std::error_category& native_category() noexcept { return std::system_category(); }

std::error_code native_error(int code) noexcept { return {code, native_category()}; }

std::error_code last_error() noexcept { return native_error(errno); }

void clear_last_error() noexcept { errno = 0; }

// The runtime's errno is the system's own number here.
std::error_code last_stream_error() noexcept { return errno != 0 ? last_error() : std::error_code(); }

}  // namespace platform
