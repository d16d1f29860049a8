// A CLI under test that misbehaves the way unfinished software does; the setting VESK_UNRULY
// picks how, whatever command it is given:
//   sleep         sleeps for ever
//   grandchild    starts a copy of itself that sleeps for ever holding both outputs, then
//                 exits 0 at once
//   flood         writes VESK_UNRULY_BYTES (default 256 MiB) to each output, then exits 0
//   forbidden     writes a trampoline marker on standard error, then VESK_UNRULY_BYTES (default
//                 2 GiB) more there, then exits 0: a run that must fail, whatever the memory
//   detach        leaves a process that sleeps for ever holding none of its streams, outside its
//                 process group (POSIX: a double fork and setsid; Windows: a detached process
//                 that inherits no handle), writes a line and exits 0
//   detach_holding  the same, but the process left holds both outputs open
//   close_stdout  closes its standard output and sleeps for ever
//   crash         dies of an access violation / SIGSEGV
//   ignore_term   ignores SIGTERM, SIGINT and SIGHUP (Ctrl+C) and sleeps for ever
//   read_only     leaves in its home a directory it cannot write, holding an unreadable one
//   deep          leaves in its home a tree 2,000 directories deep
//   lock_tmp      makes the folder that holds its home read-only (POSIX)
// When VESK_UNRULY_READY names a folder, each process creates a file there once it runs (in
// the detach modes, the process left behind, once it has left), so that a test knows when to
// interrupt the suite.
#ifdef _WIN32
#include "platform/win32.hpp"
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

#ifdef _WIN32
// Starts a copy of this program that sleeps for ever, holding the standard streams (when
// `holding`) or nothing, with the creation `flags`.
void start_sleeping_copy(bool holding, DWORD flags) {
  SetEnvironmentVariableW(L"VESK_UNRULY", L"sleep");
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\"";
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
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(self, line.data(), nullptr, nullptr, holding ? TRUE : FALSE, flags, nullptr, nullptr, &startup,
                      &info)) {
    put(2, "cannot start grandchild\n");
    std::exit(3);
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
}
#endif

// Leaves a process that sleeps for ever outside the CLI's process group, holding the CLI's
// outputs or nothing; returns once it has left.
void leave_detached(bool holding) {
#ifdef _WIN32
  start_sleeping_copy(holding, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP);
#else
  const pid_t middle = ::fork();
  if (middle < 0) {
    put(2, "cannot start grandchild\n");
    std::exit(3);
  }
  if (middle == 0) {
    ::setsid();
    if (::fork() != 0) ::_exit(0);
    // The grandchild, handed to whoever reaps orphans once the middle process has gone.
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= (holding ? 0 : 2); ++fd) ::dup2(null, fd);
    if (null > 2) ::close(null);
    announce();
    sleep_for_ever();
  }
  ::waitpid(middle, nullptr, 0);
#endif
}

// Starts a copy of this program that sleeps for ever holding the standard streams.
void start_grandchild() {
#ifdef _WIN32
  start_sleeping_copy(true, 0);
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

void flood(std::size_t total, bool stdout_too) {
  constexpr std::size_t chunk = 1 << 16;
  const std::string block(chunk, 'x');
  for (std::size_t done = 0; done < total; done += chunk) {
    const std::size_t n = std::min(chunk, total - done);
    if (stdout_too) put(1, std::string_view(block).substr(0, n));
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

std::size_t bytes_or(std::size_t fallback) {
  const std::string bytes = setting("VESK_UNRULY_BYTES");
  return bytes.empty() ? fallback : std::stoull(bytes);
}

}  // namespace

int main() {
  const std::string mode = setting("VESK_UNRULY");
  if (mode == "detach" || mode == "detach_holding") {
    leave_detached(mode == "detach_holding");
    put(2, "left a process behind\n");
    return 0;
  }
  announce();
  if (mode == "sleep") sleep_for_ever();
  if (mode == "grandchild") {
    start_grandchild();
    put(2, "grandchild left running\n");
    return 0;
  }
  if (mode == "flood") {
    flood(bytes_or(std::size_t{256} << 20), true);
    return 0;
  }
  if (mode == "forbidden") {
    put(2, "HANDOFF: trampoline -> /elsewhere/vesk.exe\n");
    flood(bytes_or(std::size_t{2} << 30), false);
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
