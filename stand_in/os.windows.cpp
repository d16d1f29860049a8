// The stand-in CLI's operating-system calls on Windows.
#include "stand_in/os.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include <climits>

namespace stand_in::os {
namespace {

std::wstring to_wide(std::string_view text) {
  if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return {};
  const int size = static_cast<int>(text.size());
  const int wide_size = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  if (wide_size <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), wide_size);
  return wide;
}

std::string to_utf8(std::wstring_view wide) {
  if (wide.empty() || wide.size() > static_cast<std::size_t>(INT_MAX)) return {};
  const int size = static_cast<int>(wide.size());
  const int narrow_size =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (narrow_size <= 0) return {};
  std::string narrow(static_cast<std::size_t>(narrow_size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, narrow.data(), narrow_size, nullptr, nullptr);
  return narrow;
}

std::string error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = length == 0 ? std::string() : to_utf8(std::wstring_view(buffer, length));
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  if (text.empty()) text = "system error";
  return text + " (" + std::to_string(code) + ")";
}

// One argument as CommandLineToArgvW and the C runtime will split it back: quotes only where
// needed, backslashes doubled only before a quote.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
    else line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  // The closing quote must not be escaped by a trailing backslash.
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

struct handle_closer {
  HANDLE handle;
  ~handle_closer() {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

}  // namespace

std::vector<std::string> arguments(int argc, char** argv) {
  // argv is in the ANSI code page, which may not hold every character; ask for the wide line.
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) args.push_back(to_utf8(wide[i]));
  LocalFree(wide);
  return args;
}

std::optional<std::string> current_executable() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD capacity = static_cast<DWORD>(buffer.size());
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), capacity);
    if (length == 0) return std::nullopt;
    // A full buffer means the name was cut short.
    if (length < capacity) {
      buffer.resize(length);
      return to_utf8(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string> get_env(const char* name) {
  const std::wstring wide_name = to_wide(name);
  SetLastError(ERROR_SUCCESS);
  const DWORD needed = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (needed == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(needed, L'\0');
  const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), needed);
  if (length == 0 || length >= needed) return std::string();
  value.resize(length);
  return to_utf8(value);
}

std::string set_env(const char* name, const char* value) {
  if (!SetEnvironmentVariableW(to_wide(name).c_str(), to_wide(value).c_str()))
    return error_text(GetLastError());
  return {};
}

std::uint64_t process_id() noexcept { return GetCurrentProcessId(); }

bool process_alive(std::uint64_t pid) noexcept {
  if (pid == 0 || pid > MAXDWORD) return false;
  const HANDLE process =
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  // Access denied: the process exists but belongs to someone else.
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  const handle_closer closer{process};
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) return false;
  // STILL_ACTIVE is also a valid exit code; the wait tells them apart.
  return code == STILL_ACTIVE && WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
}

const char* const run_in_place_verb = "spawn";

run_in_place_result run_in_place(const std::string& program, const std::vector<std::string>& args) {
  std::wstring command_line;
  for (const auto& arg : args) {
    if (!command_line.empty()) command_line += L' ';
    append_quoted(command_line, to_wide(arg));
  }
  const std::wstring wide_program = to_wide(program);

  // The copy writes to the same streams as this process, so whoever reads them sees its output.
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  for (const HANDLE stream : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
    if (stream != nullptr && stream != INVALID_HANDLE_VALUE)
      SetHandleInformation(stream, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }

  PROCESS_INFORMATION info{};
  // The environment is inherited as it stands, trampoline guard included.
  if (!CreateProcessW(wide_program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                      nullptr, nullptr, &startup, &info))
    return {1, error_text(GetLastError())};
  const handle_closer thread{info.hThread};
  const handle_closer process{info.hProcess};
  if (WaitForSingleObject(info.hProcess, INFINITE) != WAIT_OBJECT_0)
    return {1, "waiting for the copy failed: " + error_text(GetLastError())};
  DWORD code = 1;
  if (!GetExitCodeProcess(info.hProcess, &code))
    return {1, "reading the copy's exit code failed: " + error_text(GetLastError())};
  return {static_cast<int>(code), {}};
}

}  // namespace stand_in::os
