// A CLI under test that misbehaves the way unfinished software does; the setting VESK_UNRULY
// picks how, whatever command it is given:
//   sleep         sleeps for ever
//   grandchild    starts a copy of itself that sleeps for ever holding both outputs, then
//                 exits 0 at once
//   flood         writes VESK_UNRULY_BYTES (default 256 MiB) to each output, then exits 0
//   close_stdout  closes its standard output and sleeps for ever
//   crash         dies of an access violation / SIGSEGV
//   ignore_term   ignores SIGTERM, SIGINT and SIGHUP (Ctrl+C) and sleeps for ever
//   read_only     leaves in its home a directory it cannot write, holding an unreadable one
//   deep          leaves in its home a tree 2,000 directories deep
//   lock_tmp      makes the folder that holds its home read-only (POSIX)
// When VESK_UNRULY_READY names a folder, each process creates a file there once it runs, so
// that a test knows when to interrupt the suite.
#ifdef _WIN32
#include "platform/win32.hpp"
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "../child/raw_io.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#ifndef _WIN32
extern char** environ;
#endif

namespace {

std::string setting(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

using raw_io::put;

unsigned long own_id() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(::getpid());
#endif
}

void announce() {
  const std::string folder = setting("VESK_UNRULY_READY");
  if (folder.empty()) return;
  const std::string file = folder + "/started." + std::to_string(own_id());
  if (std::FILE* f = std::fopen(file.c_str(), "wb")) std::fclose(f);
}

[[noreturn]] void sleep_for_ever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void start_sleeping_copy() {
#ifdef _WIN32
  SetEnvironmentVariableW(L"VESK_UNRULY", L"sleep");
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
    SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
    put(2, "cannot start grandchild\n");
    std::exit(3);
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
#else
  ::setenv("VESK_UNRULY", "sleep", 1);
  std::string self = "vesk.exe";
  char* argv[] = {self.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, environ) != 0) {
    put(2, "cannot start grandchild\n");
    std::exit(3);
  }
#endif
}

void flood(std::size_t total) {
  constexpr std::size_t chunk = 1 << 16;
  const std::string block(chunk, 'x');
  for (std::size_t done = 0; done < total; done += chunk) {
    const std::size_t n = std::min(chunk, total - done);
    put(1, std::string_view(block).substr(0, n));
    put(2, std::string_view(block).substr(0, n));
  }
}

#ifndef _WIN32
// Each level is made and entered relative to the one above, so no path grows with the depth.
void leave_deep_tree(const std::string& home, int depth) {
  int fd = ::open(home.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < depth && fd >= 0; ++i) {
    ::mkdirat(fd, "d", 0700);
    const int down = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = down;
  }
  if (fd >= 0) ::close(fd);
}

void leave_read_only(const std::string& home) {
  const std::string locked = home + "/locked";
  ::mkdir(locked.c_str(), 0700);
  ::mkdir((locked + "/unreadable").c_str(), 0700);
  if (std::FILE* f = std::fopen((locked + "/unreadable/file").c_str(), "wb")) std::fclose(f);
  ::chmod((locked + "/unreadable").c_str(), 0);
  ::chmod(locked.c_str(), 0500);
}
#endif

}  // namespace

int main() {
  const std::string mode = setting("VESK_UNRULY");
  announce();
  if (mode == "sleep") sleep_for_ever();
  if (mode == "grandchild") {
    start_sleeping_copy();
    put(2, "grandchild left running\n");
    return 0;
  }
  if (mode == "flood") {
    const std::string bytes = setting("VESK_UNRULY_BYTES");
    flood(bytes.empty() ? std::size_t{256} << 20 : std::stoull(bytes));
    return 0;
  }
  if (mode == "close_stdout") {
#ifdef _WIN32
    CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE));
#else
    ::close(1);
#endif
    sleep_for_ever();
  }
  if (mode == "crash") {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    return 0;
  }
  if (mode == "ignore_term") {
#ifdef _WIN32
    SetConsoleCtrlHandler(nullptr, TRUE);
#else
    ::signal(SIGTERM, SIG_IGN);
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
#endif
    sleep_for_ever();
  }
#ifndef _WIN32
  const std::string home = setting("HOME");
  if (mode == "read_only") {
    leave_read_only(home);
    return 0;
  }
  if (mode == "deep") {
    leave_deep_tree(home, 2000);
    return 0;
  }
  if (mode == "lock_tmp") {
    ::chmod(home.substr(0, home.rfind('/')).c_str(), 0500);
    return 0;
  }
#endif
  put(2, "VESK_UNRULY names no misbehaviour\n");
  return 2;
}
