// The helper programs' system calls on Windows.
#include "helper.hpp"

#include "platform/wide_text.hpp"
#include "platform/win32.hpp"
#include "platform/windows_command_line.hpp"

#include <tlhelp32.h>

#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <system_error>

namespace helper {

using platform::narrow;
using platform::widen;

void put(int stream, std::string_view bytes) {
  HANDLE handle = GetStdHandle(stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) return;
    bytes.remove_prefix(written);
  }
}

std::size_t get(char* buffer, std::size_t size) {
  DWORD n = 0;
  if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, static_cast<DWORD>(size), &n, nullptr)) return 0;
  return n;
}

// The system's own splitting of the command line, which the narrow argv may have mangled.
std::vector<std::string> arguments(int argc, char** argv) {
  if (auto args = platform::wide_command_line_arguments()) return std::move(*args);
  return {argv, argv + argc};
}

void set_setting(const char* name, const char* value) {
  SetEnvironmentVariableW(widen(name).c_str(), widen(value).c_str());
}

unsigned long process_id() { return GetCurrentProcessId(); }

void start_copy(const std::vector<std::string>& args, copy_kind kind) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
  std::wstring line = widen(platform::windows_command_line(narrow(self), rest));
  const bool holding = kind != copy_kind::detached;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (holding) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
      SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
  }
  const DWORD flags = kind == copy_kind::holding ? 0 : DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(self, line.data(), nullptr, nullptr, holding ? TRUE : FALSE, flags, nullptr, nullptr, &startup,
                      &info)) {
    put(2, "cannot start grandchild\n");
    std::exit(3);
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
}

void close_stdout() { CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE)); }

void ignore_interrupts() { SetConsoleCtrlHandler(nullptr, TRUE); }

void raise_signal(int) {}

std::string signal_dispositions() { return {}; }

std::string open_descriptors() { return {}; }

bool probe(unsigned long long number) {
  HANDLE handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(number));
  DWORD written = 0;
  return WriteFile(handle, "X", 1, &written, nullptr) != 0;
}

std::vector<std::string> environment_entries(const std::string& name) {
  std::vector<std::string> entries;
  const std::wstring wide_name(name.begin(), name.end());
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    const std::wstring_view text(entry);
    // Entries such as "=C:=C:\" begin with '='; the name ends at the next one.
    const std::wstring_view entry_name = text.substr(0, text.find(L'=', 1));
    if (CompareStringOrdinal(entry_name.data(), static_cast<int>(entry_name.size()), wide_name.data(),
                             static_cast<int>(wide_name.size()), TRUE) == CSTR_EQUAL) {
      entries.push_back(narrow(text));
    }
  }
  FreeEnvironmentStringsW(block);
  return entries;
}

std::string working_directory() {
  std::wstring dir(GetCurrentDirectoryW(0, nullptr), L'\0');
  dir.resize(GetCurrentDirectoryW(static_cast<DWORD>(dir.size()), dir.data()));
  return narrow(dir);
}

namespace {

std::string system_message(DWORD error) {
  return std::error_code(static_cast<int>(error), std::system_category()).message();
}

}  // namespace

std::string read_console() {
  HANDLE console = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) return "console: cannot open: " + system_message(GetLastError()) + '\n';
  char buffer[256];
  DWORD n = 0;
  const bool read = ReadFile(console, buffer, sizeof buffer, &n, nullptr) != 0;
  const DWORD error = GetLastError();
  CloseHandle(console);
  if (!read) return "console: cannot read: " + system_message(error) + '\n';
  return "console: read " + std::to_string(n) + " bytes\n";
}

std::string end_parent() {
  // The process that started this one, as the system recorded it.
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return system_message(GetLastError());
  DWORD parent = 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == GetCurrentProcessId()) parent = entry.th32ParentProcessID;
  }
  CloseHandle(snapshot);
  if (parent == 0) return "no parent found";
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, parent);
  if (process == nullptr) return system_message(GetLastError());
  const bool ended = TerminateProcess(process, 0) != 0;
  const DWORD error = GetLastError();
  CloseHandle(process);
  return ended ? std::string() : system_message(error);
}

bool leave_read_only(const std::string&) { return false; }
bool leave_deep_tree(const std::string&, int) { return false; }
bool lock_parent(const std::string&) { return false; }

int measure(char**, bool) { return 1; }

}  // namespace helper
