// Native errors on Windows: GetLastError() values, described by FormatMessageW.
#include "platform/error.hpp"
#include "platform/wide_text.hpp"

#include "platform/win32.hpp"

#include <cerrno>
#include <string>

namespace platform {
namespace {

// The runtime's own system_category() may describe Win32 errors in the ANSI code page, or not
// at all for messages with inserts; reports need the system's text as UTF-8.
class win32_category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "win32"; }

  std::string message(int code) const override {
    std::string text = system_message(static_cast<DWORD>(code));
    // A description is inserted into longer messages: no full stop of its own.
    if (!text.empty() && text.back() == '.') text.pop_back();
    if (text.empty()) text = "system error " + std::to_string(static_cast<DWORD>(code));
    return text;
  }

  // The same conditions as the runtime's category, so comparisons with std::errc keep working.
  std::error_condition default_error_condition(int code) const noexcept override {
    return std::system_category().default_error_condition(code);
  }
};

}  // namespace

const std::error_category& native_category() noexcept {
  static const win32_category category;
  return category;
}

std::error_code native_error(int code) noexcept { return {code, native_category()}; }

std::error_code last_error() noexcept { return native_error(static_cast<int>(GetLastError())); }

void clear_last_error() noexcept {
  SetLastError(ERROR_SUCCESS);
  errno = 0;
}

std::error_code last_stream_error() noexcept {
  if (const DWORD code = GetLastError(); code != ERROR_SUCCESS) return native_error(static_cast<int>(code));
  // No system call failed (a descriptor without a handle, say): the runtime's own reason.
  if (errno != 0) return std::error_code(errno, std::generic_category());
  return {};
}

}  // namespace platform
