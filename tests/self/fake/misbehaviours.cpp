// The misbehaviours of the fake CLI (see misbehaviours.hpp).
#include "misbehaviours.hpp"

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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

#ifndef _WIN32
extern char** environ;
#endif

namespace fake {
namespace {

using raw_io::put;

constexpr std::pair<std::string_view, misbehaviour> misbehaviour_names[] = {
    {"sleep", misbehaviour::sleep},
    {"grandchild", misbehaviour::grandchild},
    {"flood", misbehaviour::flood},
    {"forbidden", misbehaviour::forbidden},
    {"detach", misbehaviour::detach},
    {"detach_holding", misbehaviour::detach_holding},
    {"close_stdout", misbehaviour::close_stdout},
    {"crash", misbehaviour::crash},
    {"ignore_term", misbehaviour::ignore_term},
    {"read_only", misbehaviour::read_only},
    {"deep", misbehaviour::deep},
    {"lock_tmp", misbehaviour::lock_tmp},
};

std::string setting(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

unsigned long own_id() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(::getpid());
#endif
}

void announce() {
  const std::string folder = setting("VESK_FAKE_READY");
  if (folder.empty()) return;
  const std::string file = folder + "/started." + std::to_string(own_id());
  if (std::FILE* f = std::fopen(file.c_str(), "wb")) std::fclose(f);
}

[[noreturn]] void sleep_for_ever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

[[noreturn]] void no_grandchild() {
  put(2, "cannot start grandchild\n");
  std::exit(3);
}

#ifdef _WIN32
// Starts a copy of this program that sleeps for ever, holding the standard streams (when
// `holding`) or nothing, with the creation `flags`.
void start_sleeping_copy(bool holding, DWORD flags) {
  SetEnvironmentVariableW(L"VESK_FAKE", L"sleep");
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
                      &info))
    no_grandchild();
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
  if (middle < 0) no_grandchild();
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
  ::setenv("VESK_FAKE", "sleep", 1);
  std::string self = "vesk.exe";
  char* argv[] = {self.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, environ) != 0) no_grandchild();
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

std::size_t bytes_or(std::size_t fallback) {
  const std::string bytes = setting("VESK_FAKE_BYTES");
  return bytes.empty() ? fallback : std::stoull(bytes);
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

std::optional<misbehaviour> misbehaviour_named(std::string_view name) {
  for (const auto& [known, value] : misbehaviour_names) {
    if (known == name) return value;
  }
  return std::nullopt;
}

int misbehave(misbehaviour how) {
  if (how == misbehaviour::detach || how == misbehaviour::detach_holding) {
    leave_detached(how == misbehaviour::detach_holding);
    put(2, "left a process behind\n");
    return 0;
  }
  announce();
  switch (how) {
    case misbehaviour::sleep:
      sleep_for_ever();
    case misbehaviour::grandchild:
      start_grandchild();
      put(2, "grandchild left running\n");
      return 0;
    case misbehaviour::flood:
      flood(bytes_or(std::size_t{256} << 20), true);
      return 0;
    case misbehaviour::forbidden:
      put(2, "HANDOFF: trampoline -> /elsewhere/vesk.exe\n");
      flood(bytes_or(std::size_t{2} << 30), false);
      return 0;
    case misbehaviour::close_stdout:
#ifdef _WIN32
      CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE));
#else
      ::close(1);
#endif
      sleep_for_ever();
    case misbehaviour::crash: {
      volatile int* nowhere = nullptr;
      *nowhere = 1;
      return 0;
    }
    case misbehaviour::ignore_term:
#ifdef _WIN32
      SetConsoleCtrlHandler(nullptr, TRUE);
#else
      ::signal(SIGTERM, SIG_IGN);
      ::signal(SIGINT, SIG_IGN);
      ::signal(SIGHUP, SIG_IGN);
#endif
      sleep_for_ever();
#ifndef _WIN32
    case misbehaviour::read_only:
      leave_read_only(setting("HOME"));
      return 0;
    case misbehaviour::deep:
      leave_deep_tree(setting("HOME"), 2000);
      return 0;
    case misbehaviour::lock_tmp: {
      const std::string home = setting("HOME");
      ::chmod(home.substr(0, home.rfind('/')).c_str(), 0500);
      return 0;
    }
#endif
    default:
      break;
  }
  put(2, "this misbehaviour needs a POSIX system\n");
  return 2;
}

}  // namespace fake
