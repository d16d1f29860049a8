// Process and console facts on POSIX systems.
#include "platform/system.hpp"

#include <execinfo.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace platform {

std::uint32_t process_id() noexcept { return static_cast<std::uint32_t>(::getpid()); }

unsigned available_processors() noexcept {
  // The affinity mask is what this process may really use (containers, taskset).
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  return std::thread::hardware_concurrency();
}

std::optional<std::string> get_env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool stdout_is_terminal() noexcept { return ::isatty(STDOUT_FILENO) == 1; }

void prepare_console(bool) noexcept {}

void ignore_broken_pipe() noexcept { ::signal(SIGPIPE, SIG_IGN); }

std::string stack_trace() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  std::string text;
  char** names = ::backtrace_symbols(frames, n);
  if (names == nullptr) return text;
  for (int i = 0; i < n; ++i) {
    text += "  ";
    text += std::to_string(i);
    text += ": ";
    text += names[i];
    text += '\n';
  }
  std::free(names);
  return text;
}

}  // namespace platform
