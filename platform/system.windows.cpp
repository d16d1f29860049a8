// Process and console facts on Windows.
#include "platform/system.hpp"

#include "platform/wide_text.hpp"

#include "platform/win32.hpp"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <mutex>
#include <thread>

namespace platform {

std::uint32_t process_id() noexcept { return static_cast<std::uint32_t>(::GetCurrentProcessId()); }

unsigned available_processors() noexcept {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask) && process_mask != 0) {
    unsigned n = 0;
    for (DWORD_PTR m = process_mask; m != 0; m &= m - 1) ++n;
    return n;
  }
  return std::thread::hardware_concurrency();
}

std::optional<std::string> get_env(std::string_view name) {
  std::wstring wide_name = widen(name);
  DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) {
    // Zero is both "unset" and "empty"; only the error code tells them apart.
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(size, L'\0');
  DWORD got = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
  value.resize(got);
  // A lone surrogate is no text here, as ill-formed UTF-8 is none on POSIX.
  return to_utf8(value, invalid_text::refuse);
}

std::vector<std::string> process_arguments(int argc, char** argv) {
  if (auto args = wide_command_line_arguments()) return std::move(*args);
  return std::vector<std::string>(argv, argv + argc);
}

std::error_code reserve_standard_streams() noexcept {
  // Nothing to take: the C runtime keeps the descriptor of a missing standard handle marked
  // as in use without a handle, so no file opened later gets its number, and a write to it
  // fails with EBADF. A null handle is never one that CreateFileW hands out.
  return {};
}

bool stdout_is_terminal() noexcept {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

void prepare_console(bool color) noexcept {
  // Reports are byte-exact: no "\n" -> "\r\n" translation on the standard streams.
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  ::SetConsoleOutputCP(CP_UTF8);
  if (color) {
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (::GetConsoleMode(out, &mode)) ::SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
}

void ignore_broken_pipe() noexcept {}

// The process heap already serves every thread.
void share_one_heap() noexcept {}

}  // namespace platform
