// Bare process starts for the baselines.
#include "spawn.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

extern char** environ;

namespace bench {

quiet_command::quiet_command(std::string program, std::vector<std::string> args) {
  texts_.push_back(std::move(program));
  for (std::string& a : args) texts_.push_back(std::move(a));
  for (std::string& t : texts_) argv_.push_back(t.data());
  argv_.push_back(nullptr);
  // Opened once, not per start: the baseline should hold nothing the runner does not do too.
  null_fd_ = ::open("/dev/null", O_RDWR | O_CLOEXEC);
}

quiet_command::~quiet_command() {
  if (null_fd_ >= 0) ::close(null_fd_);
}

int quiet_command::run(std::string& error) const {
  if (null_fd_ < 0) {
    error = "cannot open /dev/null";
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_adddup2(&actions, null_fd_, fd);
  pid_t pid = -1;
  const int e = ::posix_spawn(&pid, texts_[0].c_str(), &actions, nullptr, argv_.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (e != 0) {
    error = "cannot start " + texts_[0] + ": " + std::strerror(e);
    return -1;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) != pid) {
    if (errno != EINTR) {
      error = std::string("wait failed: ") + std::strerror(errno);
      return -1;
    }
  }
  return status;
}

}  // namespace bench
