// Handles on Windows.
#include "platform/handle.hpp"

#include "platform/error.hpp"

#include "platform/win32.hpp"

#include <algorithm>

namespace platform::detail {

std::error_code close_handle(native_handle handle) noexcept {
  // unique_handle treats only null as no handle, so this value can still arrive here; it counts as
  // closed without a call.
  if (handle == INVALID_HANDLE_VALUE) return {};
  if (!CloseHandle(handle)) return last_error();
  return {};
}

std::error_code write_all(native_handle handle, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit count, so 2.5 GiB goes out in at least three writes.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr)) return last_error();
    if (written == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(written);
  }
  return {};
}

}  // namespace platform::detail
