// UTF-8 <-> UTF-16 with the system's own converters, the wide command line, error descriptions.
#include "platform/wide_text.hpp"

#include "platform/win32.hpp"

#include <shellapi.h>

#include <climits>
#include <stdexcept>

namespace platform {
namespace {

// The converters count in int; nothing that long is a name or a line of output.
int checked_length(std::size_t size) {
  if (size > static_cast<std::size_t>(INT_MAX)) throw std::length_error("text too long to convert");
  return static_cast<int>(size);
}

// Frees what the system allocated for us, also when a conversion throws.
struct local_memory {
  void* memory;
  ~local_memory() {
    if (memory != nullptr) LocalFree(memory);
  }
};

}  // namespace

std::optional<std::wstring> to_utf16(std::string_view utf8, invalid_text invalid) {
  if (utf8.empty()) return std::wstring();
  const int length = checked_length(utf8.size());
  // Without the flag the system puts U+FFFD in place of each ill-formed sequence.
  const DWORD flags = invalid == invalid_text::refuse ? MB_ERR_INVALID_CHARS : 0;
  const int size = MultiByteToWideChar(CP_UTF8, flags, utf8.data(), length, nullptr, 0);
  if (size <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  if (MultiByteToWideChar(CP_UTF8, flags, utf8.data(), length, wide.data(), size) != size) return std::nullopt;
  return wide;
}

std::optional<std::string> to_utf8(std::wstring_view utf16, invalid_text invalid) {
  if (utf16.empty()) return std::string();
  const int length = checked_length(utf16.size());
  const DWORD flags = invalid == invalid_text::refuse ? WC_ERR_INVALID_CHARS : 0;
  const int size = WideCharToMultiByte(CP_UTF8, flags, utf16.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::nullopt;
  std::string text(static_cast<std::size_t>(size), '\0');
  if (WideCharToMultiByte(CP_UTF8, flags, utf16.data(), length, text.data(), size, nullptr, nullptr) != size)
    return std::nullopt;
  return text;
}

std::wstring widen(std::string_view utf8) { return to_utf16(utf8, invalid_text::replace).value_or(std::wstring()); }

std::string narrow(std::wstring_view utf16) { return to_utf8(utf16, invalid_text::replace).value_or(std::string()); }

std::optional<std::vector<std::string>> wide_command_line_arguments() {
  // argv holds only what the ANSI code page can say; the wide line holds every character.
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::nullopt;
  const local_memory owner{wide};
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) args.push_back(narrow(wide[i]));
  return args;
}

std::string system_message(unsigned long code) {
  wchar_t* buffer = nullptr;
  // Inserts ignored: the text is shown as a description, there are no arguments to fill in.
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  const local_memory owner{buffer};
  std::string text;
  if (length > 0 && buffer != nullptr) text = narrow(std::wstring_view(buffer, length));
  // System texts end in "\r\n", some with a space before it.
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace platform
