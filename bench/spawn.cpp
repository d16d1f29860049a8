// Bare process starts for the baselines.
#include "bench/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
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

namespace {

// Starts `argv[0]` with its streams on `in`, `out` and `err`; returns the pid, or -1 with `error`
// set.
pid_t start(char* const* argv, char* const* envp, int in, int out, int err, std::string& error) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  pid_t pid = -1;
  const int e = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  if (e == 0) return pid;
  error = std::string("cannot start ") + argv[0] + ": " + std::strerror(e);
  return -1;
}

int wait_for(pid_t pid, std::string& error) {
  int status = 0;
  while (::waitpid(pid, &status, 0) != pid) {
    if (errno != EINTR) {
      error = std::string("wait failed: ") + std::strerror(errno);
      return -1;
    }
  }
  return status;
}

}  // namespace

int quiet_command::run(std::string& error) const {
  if (null_fd_ < 0) {
    error = "cannot open /dev/null";
    return -1;
  }
  const pid_t pid = start(argv_.data(), environ, null_fd_, null_fd_, null_fd_, error);
  return pid < 0 ? -1 : wait_for(pid, error);
}

int quiet_command::run_discarding(std::string& error, std::size_t& read) const {
  read = 0;
  int out[2];
  int err[2];
  if (null_fd_ < 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    error = "cannot make a pipe";
    return -1;
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    error = "cannot make a pipe";
    return -1;
  }
  // The widest pipes an unprivileged process gets: as few wake-ups as any reader can have.
  for (int fd : {out[0], err[0]}) ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
  const pid_t pid = start(argv_.data(), environ, null_fd_, out[1], err[1], error);
  ::close(out[1]);
  ::close(err[1]);
  if (pid < 0) {
    ::close(out[0]);
    ::close(err[0]);
    return -1;
  }
  // One buffer, warm after the first read: nothing here faults in fresh memory.
  static thread_local std::vector<char> buffer(std::size_t{1} << 20);
  pollfd streams[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  while (streams[0].fd >= 0 || streams[1].fd >= 0) {
    if (::poll(streams, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (pollfd& s : streams) {
      if (s.fd < 0 || s.revents == 0) continue;
      const ssize_t n = ::read(s.fd, buffer.data(), buffer.size());
      if (n > 0) {
        read += static_cast<std::size_t>(n);
      } else if (n == 0 || errno != EINTR) {
        ::close(s.fd);
        s.fd = -1;
      }
    }
  }
  for (const pollfd& s : streams) {
    if (s.fd >= 0) ::close(s.fd);
  }
  return wait_for(pid, error);
}

}  // namespace bench
