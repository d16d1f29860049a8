// Starts a program as the black-box tests need it and exits with its status:
//   launch [--without-stdout] [--temp DIR] PROGRAM [ARGS...]
// --without-stdout: no standard output (descriptor 1 closed on POSIX, no standard output handle
// on Windows). --temp DIR: the program's temporary directory (TMPDIR; Windows: TMP and TEMP),
// which under wine only a Windows process can set: wine puts its own over the host's.
#ifdef _WIN32
#include "platform/win32.hpp"

#include <shellapi.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#ifdef _WIN32
namespace {

// This program's own command line after its first `skip` arguments, untouched, so the program
// started splits its arguments exactly as it would have been given them.
const wchar_t* command_line_after(int skip) {
  const wchar_t* p = GetCommandLineW();
  for (int i = 0; i < skip; ++i) {
    bool quoted = false;
    for (; *p != L'\0'; ++p) {
      if (*p == L'"')
        quoted = !quoted;
      else if (!quoted && (*p == L' ' || *p == L'\t'))
        break;
    }
    while (*p == L' ' || *p == L'\t') ++p;
  }
  return p;
}

}  // namespace
#endif

int main(int argc, char** argv) {
  bool without_stdout = false;
  int temp = 0;   // where the temporary directory stands, if given
  int first = 1;  // the program's argument
  for (; first < argc; ++first) {
    const std::string_view arg = argv[first];
    if (arg == "--without-stdout") {
      without_stdout = true;
    } else if (arg == "--temp" && first + 1 < argc) {
      temp = ++first;
    } else {
      break;
    }
  }
  if (first >= argc) {
    std::fputs("usage: launch [--without-stdout] [--temp DIR] PROGRAM [ARGS...]\n", stderr);
    return 2;
  }
#ifdef _WIN32
  if (temp != 0) {
    // The folder as Windows was given it: the narrow argv is in the ANSI code page.
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide != nullptr && temp < count) {
      SetEnvironmentVariableW(L"TMP", wide[temp]);
      SetEnvironmentVariableW(L"TEMP", wide[temp]);
    }
    LocalFree(wide);
  }
  // Ctrl+C is the program's to answer; this one waits for it to end, whatever it does.
  SetConsoleCtrlHandler([](DWORD) -> BOOL { return TRUE; }, TRUE);
  std::wstring line = command_line_after(first);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = without_stdout ? nullptr : GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    std::fprintf(stderr, "launch: cannot start the program (error %lu)\n", GetLastError());
    return 2;
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 2;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
#else
  if (temp != 0) ::setenv("TMPDIR", argv[temp], 1);
  if (without_stdout) ::close(1);
  ::execv(argv[first], argv + first);
  std::perror("launch: cannot start the program");
  return 2;
#endif
}
