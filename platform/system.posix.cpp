// Process and console facts on POSIX systems.
#include "platform/system.hpp"

#include "platform/error.hpp"
#include "platform/utf8.hpp"

#include <fcntl.h>
#if __has_include(<malloc.h>)
#include <malloc.h>
#endif
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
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
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::vector<std::string> process_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::error_code reserve_standard_streams() noexcept {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Opened against the stream's direction (stdin for writing, the outputs for reading):
    // the number is taken, yet every use of the stream still fails with EBADF. Lower numbers
    // are open by now, so the lowest free one is `fd` itself.
    int placeholder;
    do {
      placeholder = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    } while (placeholder < 0 && errno == EINTR);
    if (placeholder < 0) return last_error();
    if (placeholder != fd) {
      const bool moved = ::dup2(placeholder, fd) == fd;
      const std::error_code error = moved ? std::error_code() : last_error();
      ::close(placeholder);
      if (error) return error;
    }
  }
  return {};
}

bool stdout_is_terminal() noexcept { return ::isatty(STDOUT_FILENO) == 1; }

void prepare_console(bool) noexcept {}

void ignore_broken_pipe() noexcept { ::signal(SIGPIPE, SIG_IGN); }

void share_one_heap() noexcept {
#ifdef M_ARENA_MAX
  ::mallopt(M_ARENA_MAX, 1);  // where the C library has no such setting, its own policy holds
#endif
}

}  // namespace platform
