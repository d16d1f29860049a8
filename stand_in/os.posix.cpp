// The stand-in CLI's operating-system calls on POSIX systems.
#include "stand_in/os.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace stand_in::os {

std::vector<std::string> arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

std::optional<std::string> current_executable() {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return std::nullopt;
    // readlink truncates silently; a full buffer may mean a longer path.
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string> get_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string set_env(const char* name, const char* value) {
  if (::setenv(name, value, 1) != 0) return std::strerror(errno);
  return {};
}

std::uint64_t process_id() noexcept { return static_cast<std::uint64_t>(::getpid()); }

bool process_alive(std::uint64_t pid) noexcept {
  // kill() reads 0 and negative ids as process groups, which would always look alive.
  if (pid == 0 || pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) return false;
  // Signal 0 only checks; EPERM means the process exists but belongs to someone else.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

const char* const run_in_place_verb = "exec";

run_in_place_result run_in_place(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  return {1, std::strerror(errno)};
}

}  // namespace stand_in::os
