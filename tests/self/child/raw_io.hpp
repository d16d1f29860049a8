// Output of the test's helper programs: straight to the system's descriptors or handles, no
// buffering and no newline translation.
#pragma once

#ifdef _WIN32
#include "platform/win32.hpp"
#else
#include <unistd.h>
#endif

#include <string_view>

namespace raw_io {

// Writes all of `bytes` to standard output (1) or standard error (2); stops at an error.
inline void put(int stream, std::string_view bytes) {
#ifdef _WIN32
  HANDLE handle = GetStdHandle(stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) return;
    bytes.remove_prefix(written);
  }
#else
  while (!bytes.empty()) {
    const ssize_t n = ::write(stream, bytes.data(), bytes.size());
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
#endif
}

}  // namespace raw_io
