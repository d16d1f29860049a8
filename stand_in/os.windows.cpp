// The stand-in CLI's operating-system calls on Windows.
#include "stand_in/os.hpp"

#include "platform/wide_text.hpp"
#include "platform/win32.hpp"
#include "platform/windows_command_line.hpp"

namespace stand_in::os {
namespace {

using platform::narrow;
using platform::widen;

std::string error_text(DWORD code) {
  std::string text = platform::system_message(code);
  if (text.empty()) text = "system error";
  return text + " (" + std::to_string(code) + ")";
}

struct handle_closer {
  HANDLE handle;
  ~handle_closer() {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

}  // namespace

std::vector<std::string> arguments(int argc, char** argv) {
  if (auto args = platform::wide_command_line_arguments()) return std::move(*args);
  return std::vector<std::string>(argv, argv + argc);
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
      return narrow(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string> get_env(const char* name) {
  const std::wstring wide_name = widen(name);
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
  return narrow(value);
}

std::string set_env(const char* name, const char* value) {
  if (!SetEnvironmentVariableW(widen(name).c_str(), widen(value).c_str())) return error_text(GetLastError());
  return {};
}

std::uint64_t process_id() noexcept { return GetCurrentProcessId(); }

bool process_alive(std::uint64_t pid) noexcept {
  if (pid == 0 || pid > MAXDWORD) return false;
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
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
  // The first argument names the program to the copy, as every command line begins.
  const std::vector<std::string> rest(args.empty() ? args.end() : args.begin() + 1, args.end());
  std::wstring command_line = widen(platform::windows_command_line(args.empty() ? program : args.front(), rest));
  const std::wstring wide_program = widen(program);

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
  if (!CreateProcessW(wide_program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &info))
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
