// Descriptors on POSIX.
#include "platform/handle.hpp"

#include "platform/error.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace platform::detail {

std::error_code close_handle(native_handle handle) noexcept {
  // EINTR leaves the descriptor released: not an error of the data.
  if (::close(handle) != 0 && errno != EINTR) return last_error();
  return {};
}

std::error_code write_all(native_handle handle, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t n = ::write(handle, bytes.data(), std::min<std::size_t>(bytes.size(), SSIZE_MAX));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_error();
    if (n == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace platform::detail
