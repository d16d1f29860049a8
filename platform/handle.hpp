// The one owner of a system handle on each platform, and the one loop that writes all of a
// text to one: a descriptor on POSIX, a HANDLE on Windows.
#pragma once

#include <string_view>
#include <system_error>
#include <utility>

namespace platform::detail {

#ifdef _WIN32
using native_handle = void*;
inline const native_handle no_handle = nullptr;
#else
using native_handle = int;
inline constexpr native_handle no_handle = -1;
#endif

// Closes `handle` (never retried: a descriptor is released either way, and a retry could close
// one that another thread has just opened); returns the close's error.
std::error_code close_handle(native_handle handle) noexcept;

class unique_handle {
 public:
  unique_handle() = default;
  explicit unique_handle(native_handle handle) noexcept : handle_(handle) {}
  unique_handle(unique_handle&& other) noexcept : handle_(std::exchange(other.handle_, no_handle)) {}
  unique_handle& operator=(unique_handle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, no_handle);
    }
    return *this;
  }
  unique_handle(const unique_handle&) = delete;
  unique_handle& operator=(const unique_handle&) = delete;
  ~unique_handle() { reset(); }

  native_handle get() const noexcept { return handle_; }
  bool valid() const noexcept { return handle_ != no_handle; }
  // Closes now; the close's error, for a file whose data must have reached the disk.
  std::error_code reset() noexcept {
    return valid() ? close_handle(std::exchange(handle_, no_handle)) : std::error_code();
  }

 private:
  native_handle handle_ = no_handle;
};

// Writes all of `bytes`, retrying after an interruption; the first error ends it (a write that
// takes nothing without an error counts as std::errc::io_error, so that it cannot spin).
std::error_code write_all(native_handle handle, std::string_view bytes) noexcept;

}  // namespace platform::detail
