// Process and console facts on Windows.
#include "platform/system.hpp"

#include "platform/fs_detail.hpp"
#include "platform/utf8.hpp"

#include "platform/win32.hpp"

#include <dbghelp.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <mutex>
#include <thread>

namespace platform {

namespace {

// UTF-16 as UTF-8 byte for byte, a lone surrogate included (as its three-byte form), so that
// is_valid_utf8 judges a setting by the same rule on every platform.
std::string utf8_keeping_lone_surrogates(std::wstring_view wide) {
  std::string text;
  text.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    char32_t c = static_cast<char16_t>(wide[i]);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size()) {
      const char32_t low = static_cast<char16_t>(wide[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else if (c < 0x800) {
      text += static_cast<char>(0xC0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      text += static_cast<char>(0xE0 | (c >> 12));
      text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      text += static_cast<char>(0xF0 | (c >> 18));
      text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return text;
}

}  // namespace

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
  std::wstring wide_name = detail::widen(name);
  DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) {
    // Zero is both "unset" and "empty"; only the error code tells them apart.
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(size, L'\0');
  DWORD got = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
  value.resize(got);
  std::string text = utf8_keeping_lone_surrogates(value);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::vector<std::string> process_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) args.push_back(detail::narrow(wide[i]));
  ::LocalFree(wide);
  return args;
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

std::string stack_trace() {
  void* frames[64];
  USHORT n = ::CaptureStackBackTrace(0, 64, frames, nullptr);
  // The symbol handler is not thread-safe.
  static std::mutex lock;
  std::lock_guard guard(lock);
  static bool ready = ::SymInitialize(::GetCurrentProcess(), nullptr, TRUE) != FALSE;
  std::string text;
  alignas(SYMBOL_INFO) char storage[sizeof(SYMBOL_INFO) + 256];
  for (USHORT i = 0; i < n; ++i) {
    char address[32];
    std::snprintf(address, sizeof address, "0x%016llx", static_cast<unsigned long long>(
                                                            reinterpret_cast<std::uintptr_t>(frames[i])));
    text += "  " + std::to_string(i) + ": " + address;
    if (ready) {
      auto* symbol = reinterpret_cast<SYMBOL_INFO*>(storage);
      symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
      symbol->MaxNameLen = 255;
      DWORD64 displacement = 0;
      if (::SymFromAddr(::GetCurrentProcess(), reinterpret_cast<DWORD64>(frames[i]), &displacement, symbol))
        text += std::string(" ") + symbol->Name;
    }
    text += '\n';
  }
  return text;
}

}  // namespace platform
