// Starts a program without standard output (descriptor 1 closed on POSIX, no standard output
// handle on Windows) and exits with its status:  without_stdout PROGRAM [ARGS...]
#ifdef _WIN32
#include "platform/win32.hpp"
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <string>

#ifdef _WIN32
namespace {

// The rest of this program's own command line after its first argument, untouched, so the
// program started splits its arguments exactly as it would have been given them.
const wchar_t* rest_of_command_line() {
  const wchar_t* p = GetCommandLineW();
  bool quoted = false;
  for (; *p != L'\0'; ++p) {
    if (*p == L'"')
      quoted = !quoted;
    else if (!quoted && (*p == L' ' || *p == L'\t'))
      break;
  }
  while (*p == L' ' || *p == L'\t') ++p;
  return p;
}

}  // namespace
#endif

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: without_stdout PROGRAM [ARGS...]\n", stderr);
    return 2;
  }
#ifdef _WIN32
  (void)argv;
  std::wstring line = rest_of_command_line();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = nullptr;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    std::fprintf(stderr, "without_stdout: cannot start the program (error %lu)\n", GetLastError());
    return 2;
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 2;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
#else
  ::close(1);
  ::execv(argv[1], argv + 1);
  std::perror("without_stdout: cannot start the program");
  return 2;
#endif
}
