// A child process for the process runner's tests; its first argument picks what it does:
//   exit N         exits with status N
//   signal N       ends itself with signal N (POSIX)
//   cat            copies standard input to standard output until end of input
//   bytes          writes bytes that are not UTF-8 (and a bare "\n") to both outputs
//   sleep MS       writes "before sleep" to both outputs, sleeps, writes "after sleep"
//   spawn-late MS  starts "late MS" with its own standard streams, then exits at once
//   late MS        sleeps, then writes "grandchild done" to standard error
//   flood N        writes N pattern bytes to each output, alternating in chunks
//   ident ID       writes ID to standard output and any open descriptor above 2 to stderr
//   probe H        writes "X" to descriptor or handle H, if it is open here
//   env NAME...    writes every environment entry of each NAME, one per line
//   args A...      writes each argument as "[A]", one per line
//   cwd            writes the working directory and a line break
//   signals        writes "ignored:" and "blocked:" lines naming the signals (1-31) that are
//                  ignored or blocked here (POSIX; nothing on Windows)
// Output goes straight to the system's descriptors: no buffering, no newline translation.
#ifdef _WIN32
#include "platform/wide_text.hpp"
#include "platform/win32.hpp"
#include "platform/windows_command_line.hpp"
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>
#endif

#include "patterns.hpp"
#include "raw_io.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifndef _WIN32
extern char** environ;
#endif

namespace {

using raw_io::put;

// Reads a chunk of standard input; 0 at end of input.
std::size_t get(char* buffer, std::size_t size) {
#ifdef _WIN32
  DWORD n = 0;
  if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, static_cast<DWORD>(size), &n, nullptr)) return 0;
  return n;
#else
  const ssize_t n = ::read(0, buffer, size);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
#endif
}

void sleep_ms(const std::string& ms) { std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(ms))); }

#ifdef _WIN32
using platform::narrow;

// The arguments as the system's own splitting of the command line gives them, in UTF-8.
std::vector<std::string> arguments(int, char**) {
  return platform::wide_command_line_arguments().value_or(std::vector<std::string>{});
}
#else
std::vector<std::string> arguments(int argc, char** argv) { return {argv, argv + argc}; }
#endif

void flood(std::size_t total) {
  constexpr std::size_t chunk = 65536;
  std::string out(chunk, '\0');
  std::string err(chunk, '\0');
  for (std::size_t start = 0; start < total; start += chunk) {
    const std::size_t n = std::min(chunk, total - start);
    for (std::size_t i = 0; i < n; ++i) {
      out[i] = child_patterns::out_byte(start + i);
      err[i] = child_patterns::err_byte(start + i);
    }
    put(1, std::string_view(out).substr(0, n));
    put(2, std::string_view(err).substr(0, n));
  }
}

void start_late(const std::string& ms) {
#ifdef _WIN32
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = platform::widen(platform::windows_command_line(narrow(self), {"late", ms}));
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
  std::string late = "late";
  std::string delay = ms;
  char* argv[] = {late.data(), late.data(), delay.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, environ) != 0) {
    put(2, "cannot start grandchild\n");
    std::exit(3);
  }
#endif
}

void report_open_descriptors() {
#ifndef _WIN32
  for (int fd = 3; fd < 1024; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) put(2, "open fd " + std::to_string(fd) + "\n");
  }
#endif
}

void probe(const std::string& number) {
#ifdef _WIN32
  HANDLE handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::stoull(number)));
  DWORD written = 0;
  if (WriteFile(handle, "X", 1, &written, nullptr)) put(1, "wrote");
#else
  if (::write(std::stoi(number), "X", 1) == 1) put(1, "wrote");
#endif
}

void print_env(const std::string& name) {
#ifdef _WIN32
  const std::wstring wide_name(name.begin(), name.end());
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    const std::wstring_view text(entry);
    const std::wstring_view entry_name = text.substr(0, text.find(L'=', 1));
    if (CompareStringOrdinal(entry_name.data(), static_cast<int>(entry_name.size()), wide_name.data(),
                             static_cast<int>(wide_name.size()), TRUE) == CSTR_EQUAL) {
      put(1, narrow(text) + "\n");
    }
  }
  FreeEnvironmentStringsW(block);
#else
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (text.substr(0, text.find('=')) == name) put(1, std::string(text) + "\n");
  }
#endif
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = arguments(argc, argv);
  if (args.size() < 2) return 100;
  const std::string& mode = args[1];
  const std::string arg = args.size() > 2 ? args[2] : std::string();

  if (mode == "exit") return static_cast<int>(std::stoll(arg));
  if (mode == "signal") {
#ifndef _WIN32
    ::raise(std::stoi(arg));
#endif
    return 99;
  }
  if (mode == "signals") {
#ifndef _WIN32
    std::string ignored = "ignored:";
    std::string blocked = "blocked:";
    sigset_t mask;
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    for (int signal = 1; signal < 32; ++signal) {
      struct sigaction action {};
      if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN)
        ignored += " " + std::to_string(signal);
      if (sigismember(&mask, signal) == 1) blocked += " " + std::to_string(signal);
    }
    put(1, ignored + "\n" + blocked + "\n");
#endif
    return 0;
  }
  if (mode == "cat") {
    char buffer[4096];
    while (const std::size_t n = get(buffer, sizeof buffer)) put(1, std::string_view(buffer, n));
    return 0;
  }
  if (mode == "bytes") {
    put(1, std::string_view(child_patterns::bytes_out, sizeof child_patterns::bytes_out - 1));
    put(2, std::string_view(child_patterns::bytes_err, sizeof child_patterns::bytes_err - 1));
    return 0;
  }
  if (mode == "sleep") {
    put(1, "before sleep\n");
    put(2, "before sleep\n");
    sleep_ms(arg);
    put(1, "after sleep\n");
    put(2, "after sleep\n");
    return 0;
  }
  if (mode == "spawn-late") {
    start_late(arg);
    put(2, "child done\n");
    return 0;
  }
  if (mode == "late") {
    sleep_ms(arg);
    put(2, "grandchild done\n");
    return 0;
  }
  if (mode == "flood") {
    flood(static_cast<std::size_t>(std::stoull(arg)));
    return 0;
  }
  if (mode == "ident") {
    put(1, arg);
    report_open_descriptors();
    return 0;
  }
  if (mode == "probe") {
    probe(arg);
    return 0;
  }
  if (mode == "env") {
    for (std::size_t i = 2; i < args.size(); ++i) print_env(args[i]);
    return 0;
  }
  if (mode == "cwd") {
#ifdef _WIN32
    std::wstring dir(GetCurrentDirectoryW(0, nullptr), L'\0');
    dir.resize(GetCurrentDirectoryW(static_cast<DWORD>(dir.size()), dir.data()));
    put(1, narrow(dir) + "\n");
#else
    char* dir = ::getcwd(nullptr, 0);
    if (dir != nullptr) put(1, std::string(dir) + "\n");
    std::free(dir);
#endif
    return 0;
  }
  if (mode == "args") {
    for (std::size_t i = 2; i < args.size(); ++i) put(1, "[" + args[i] + "]\n");
    return 0;
  }
  return 100;
}
