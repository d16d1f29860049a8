// Canonical paths on Windows: the final path of an opened handle.
#include "handoff/canonical.hpp"

#include "platform/wide_text.hpp"
#include "platform/win32.hpp"

namespace handoff::detail {
namespace {

struct handle_closer {
  HANDLE handle;
  ~handle_closer() { CloseHandle(handle); }
};

}  // namespace

std::optional<std::string> canonical_path(std::string_view path) noexcept {
  try {
    if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
    // Invalid UTF-8 names no file that we could compare reliably.
    const auto wide = platform::to_utf16(path, platform::invalid_text::refuse);
    if (!wide) return std::nullopt;
    // No access rights are needed to ask for the name, and sharing everything keeps other
    // openers undisturbed; backup semantics lets directories be opened too.
    const HANDLE handle = CreateFileW(wide->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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
        return platform::to_utf8(final_path, platform::invalid_text::refuse);
      }
      // Too small: `length` is the size needed, terminator included.
      final_path.resize(length);
    }
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace handoff::detail
