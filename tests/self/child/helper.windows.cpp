// The helper programs' system calls on Windows.
#include "tests/self/child/helper.hpp"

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

// Carries out the helpers with Win32 calls, taking narrow strings from callers and passing wide
// ones to the system. Standard handles are looked up at each use, not cached. Output is written in
// a loop, since one call may take only part of the bytes. Helpers with no counterpart here answer
// with an empty string, false or 1, or do nothing, so callers need no platform checks.
void put(int stream, std::string_view bytes) {
  HANDLE handle = GetStdHandle(stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) return;
    bytes.remove_prefix(written);
  }
}

// Reading a pipe whose writers have all closed fails instead of giving zero bytes, so a failure is
// reported as end of input too.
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
  const bool holding = kind == copy_kind::holding || kind == copy_kind::detached_holding;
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
  DWORD flags = kind == copy_kind::holding ? 0 : DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
  if (kind == copy_kind::escaped) flags |= CREATE_BREAKAWAY_FROM_JOB;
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

// An inherited handle has the same value in the child as in its parent, so a parent can pass the
// number as text.
bool probe(unsigned long long number) {
  HANDLE handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(number));
  DWORD written = 0;
  return WriteFile(handle, "X", 1, &written, nullptr) != 0;
}

std::vector<std::string> environment_entries(const std::string& name) {
  std::vector<std::string> entries;
  const std::wstring wide_name(name.begin(), name.end());
  wchar_t* block = GetEnvironmentStringsW();
  // The block is a run of NUL-terminated strings ended by an empty one: from "A=1" the step is 3 +
  // 1 units to the next entry.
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
  // The first call returns the size with the terminator, the second the length without it: for
  // "C:\a", 5 and then 4, so the resize cuts the terminator off.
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

void attach_parent_console() {
  FreeConsole();
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) {
    put(2, "console: cannot attach to the parent's: " + system_message(GetLastError()) + '\n');
    return;
  }
  put(2, "console: attached to the parent's\n");
  HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  DWORD written = 0;
  const char line[] = "written on the parent's console\n";
  if (console != INVALID_HANDLE_VALUE) {
    WriteFile(console, line, sizeof line - 1, &written, nullptr);
    CloseHandle(console);
  }
  put(2, GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) ? "console: sent Ctrl+C\n" : "console: cannot send Ctrl+C\n");
  put(2, read_console());
}

// The process that started this one, as the system recorded it; 0 when it is not found.
DWORD parent_id() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  DWORD parent = 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == GetCurrentProcessId()) parent = entry.th32ParentProcessID;
  }
  CloseHandle(snapshot);
  return parent;
}

std::string end_parent() {
  const DWORD parent = parent_id();
  if (parent == 0) return "no parent found";
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, parent);
  if (process == nullptr) return system_message(GetLastError());
  const bool ended = TerminateProcess(process, 0) != 0;
  const DWORD error = GetLastError();
  CloseHandle(process);
  return ended ? std::string() : system_message(error);
}

std::string give_outputs(unsigned long to) {
  const DWORD target = to != 0 ? static_cast<DWORD>(to) : parent_id();
  HANDLE process = OpenProcess(PROCESS_DUP_HANDLE, FALSE, target);
  if (process == nullptr) return system_message(GetLastError());
  std::string why_not;
  for (const DWORD stream : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE copy = nullptr;  // lives in the target, which never closes it
    if (!DuplicateHandle(GetCurrentProcess(), GetStdHandle(stream), process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
      why_not = system_message(GetLastError());
  }
  CloseHandle(process);
  return why_not;
}

std::string take_parent() {
  const DWORD parent = parent_id();
  if (parent == 0) return "no parent found";
  std::string why_not;
  // A thread that runs ExitProcess(0) there: kernel32 lies at the same address in every process.
  if (HANDLE process = OpenProcess(
          PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION | PROCESS_VM_OPERATION | PROCESS_VM_WRITE | PROCESS_VM_READ,
          FALSE, parent)) {
    const auto exit_process = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "ExitProcess")));
    HANDLE thread = CreateRemoteThread(process, nullptr, 0, exit_process, nullptr, 0, nullptr);
    const DWORD error = GetLastError();
    CloseHandle(process);
    if (thread != nullptr) {
      CloseHandle(thread);
      return {};
    }
    why_not += "thread: " + system_message(error);
  } else {
    why_not += "thread: " + system_message(GetLastError());
  }
  // The parent's handle of the job that holds this process, found among its handles.
  HANDLE process = OpenProcess(PROCESS_DUP_HANDLE, FALSE, parent);
  if (process == nullptr) return why_not + "; job: " + system_message(GetLastError());
  bool left = false;
  for (std::uintptr_t value = 4; value < (1U << 16) && !left; value += 4) {
    HANDLE mine = nullptr;
    if (!DuplicateHandle(process, reinterpret_cast<HANDLE>(value), GetCurrentProcess(), &mine, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
      continue;
    }
    BOOL in_it = FALSE;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    if (IsProcessInJob(GetCurrentProcess(), mine, &in_it) && in_it &&
        QueryInformationJobObject(mine, JobObjectExtendedLimitInformation, &limits, sizeof limits, nullptr)) {
      limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_BREAKAWAY_OK;
      if (SetInformationJobObject(mine, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        set_setting("VESK_FAKE", "sleep");
        start_copy({"vesk.exe"}, copy_kind::escaped);
        left = true;
      }
    }
    CloseHandle(mine);
  }
  CloseHandle(process);
  return left ? std::string() : why_not + "; job: no handle of it found";
}

bool leave_read_only(const std::string&) { return false; }
bool leave_deep_tree(const std::string&, int) { return false; }
bool lock_parent(const std::string&) { return false; }

int measure(char**, bool) { return 1; }

}  // namespace helper
