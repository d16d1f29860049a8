// Canonical paths on Windows: the final path of an opened handle.
#include "handoff/canonical.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <climits>

namespace handoff::detail {
namespace {

std::optional<std::wstring> to_wide(std::string_view text) {
  if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  const int size = static_cast<int>(text.size());
  // Invalid UTF-8 names no file that we could compare reliably.
  const int wide_size =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (wide_size <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(),
                          wide_size) != wide_size)
    return std::nullopt;
  return wide;
}

std::optional<std::string> to_utf8(std::wstring_view wide) {
  if (wide.empty() || wide.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  const int size = static_cast<int>(wide.size());
  const int narrow_size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size,
                                              nullptr, 0, nullptr, nullptr);
  if (narrow_size <= 0) return std::nullopt;
  std::string narrow(static_cast<std::size_t>(narrow_size), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, narrow.data(),
                          narrow_size, nullptr, nullptr) != narrow_size)
    return std::nullopt;
  return narrow;
}

struct handle_closer {
  HANDLE handle;
  ~handle_closer() { CloseHandle(handle); }
};

}  // namespace

std::optional<std::string> canonical_path(std::string_view path) noexcept {
  try {
    if (path.find('\0') != std::string_view::npos) return std::nullopt;
    const auto wide = to_wide(path);
    if (!wide) return std::nullopt;
    // No access rights are needed to ask for the name, and sharing everything keeps other
    // openers undisturbed; backup semantics lets directories be opened too.
    const HANDLE handle =
        CreateFileW(wide->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    const handle_closer closer{handle};

    std::wstring final_path(MAX_PATH, L'\0');
    for (;;) {
      const DWORD capacity = static_cast<DWORD>(final_path.size());
      // Flags 0: the normalised name with the drive-letter volume name.
      const DWORD length = GetFinalPathNameByHandleW(handle, final_path.data(), capacity, 0);
      if (length == 0) return std::nullopt;
      if (length < capacity) {
        final_path.resize(length);
        return to_utf8(final_path);
      }
      // Too small: `length` is the size needed, terminator included.
      final_path.resize(length);
    }
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace handoff::detail
