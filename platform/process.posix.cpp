// Runs a child process on POSIX: posix_spawn with the three standard streams on pipes.
#include "platform/error.hpp"
#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace platform {
namespace {

using namespace std::chrono_literals;

class unique_fd {
 public:
  unique_fd() = default;
  explicit unique_fd(int fd) : fd_(fd) {}
  unique_fd(unique_fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  unique_fd& operator=(unique_fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;
  ~unique_fd() { reset(); }

  int get() const { return fd_; }
  void reset() noexcept {
    // Not retried on EINTR: the descriptor is released either way, and a retry could close
    // one that another thread has just opened.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct pipe_ends {
  unique_fd read;
  unique_fd write;
};

// Moves a descriptor above the standard three, so that placing the child's ends on 0, 1 and 2
// can never overwrite another end (the suite may run with a standard stream closed).
std::error_code lift_above_standard(unique_fd& fd) {
  if (fd.get() > 2) return {};
  const int lifted = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (lifted < 0) return last_error();
  fd = unique_fd(lifted);
  return {};
}

std::error_code make_pipe(pipe_ends& ends) {
  int fds[2];
  // Close-on-exec from birth: a child that another thread starts at this moment must not
  // inherit it, or this run's reader would wait for that child's end too.
  if (::pipe2(fds, O_CLOEXEC) != 0) return last_error();
  ends.read = unique_fd(fds[0]);
  ends.write = unique_fd(fds[1]);
  if (auto ec = lift_above_standard(ends.read)) return ec;
  return lift_above_standard(ends.write);
}

// Reads to end of stream. A failed stream counts as empty, but is still drained to its end
// when only memory ran out, so the child never blocks on a full pipe.
void read_all(int fd, std::string& into) noexcept {
  char chunk[65536];
  bool failed = false;
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      if (failed) continue;
      try {
        into.append(chunk, static_cast<std::size_t>(n));
      } catch (const std::bad_alloc&) {
        failed = true;
        into = std::string();
      }
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      failed = true;
      break;
    }
  }
  if (failed) into = std::string();
}

void write_all(unique_fd fd, const std::string& data) noexcept {
  // A child that stops reading would end the whole suite with SIGPIPE. Blocked here, the
  // signal stays pending on this thread alone, dies with it, and write reports EPIPE.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  std::string_view rest = data;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd.get(), rest.data(), std::min<std::size_t>(rest.size(), SSIZE_MAX));
    if (n > 0) {
      rest.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  // `fd` closes here: the child sees end of input.
}

class spawn_setup {
 public:
  spawn_setup() = default;
  spawn_setup(const spawn_setup&) = delete;
  spawn_setup& operator=(const spawn_setup&) = delete;
  ~spawn_setup() {
    if (actions_ready_) posix_spawn_file_actions_destroy(&actions_);
    if (attributes_ready_) posix_spawnattr_destroy(&attributes_);
  }

  std::error_code prepare(int in, int out, int err) {
    if (int e = posix_spawn_file_actions_init(&actions_)) return native_error(e);
    actions_ready_ = true;
    if (int e = posix_spawnattr_init(&attributes_)) return native_error(e);
    attributes_ready_ = true;
    // dup2 leaves the copies on 0-2 without close-on-exec; the originals close at exec.
    if (int e = posix_spawn_file_actions_adddup2(&actions_, in, STDIN_FILENO)) return native_error(e);
    if (int e = posix_spawn_file_actions_adddup2(&actions_, out, STDOUT_FILENO)) return native_error(e);
    if (int e = posix_spawn_file_actions_adddup2(&actions_, err, STDERR_FILENO)) return native_error(e);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Only the three streams reach the child, even a descriptor that other code of the suite
    // opened without close-on-exec.
    if (int e = posix_spawn_file_actions_addclosefrom_np(&actions_, 3)) return native_error(e);
#endif
    // Signals the suite ignores (SIGPIPE, for one) would stay ignored across exec, and a mask
    // would be inherited: the child starts with every signal at its default and none blocked.
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    if (int e = posix_spawnattr_setsigdefault(&attributes_, &all)) return native_error(e);
    if (int e = posix_spawnattr_setsigmask(&attributes_, &none)) return native_error(e);
    const short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (int e = posix_spawnattr_setflags(&attributes_, flags)) return native_error(e);
    return {};
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
  bool actions_ready_ = false;
  bool attributes_ready_ = false;
};

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Blocks until the child ends; EINTR is retried.
std::error_code wait_blocking(pid_t pid, int& status) {
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) return {};
    if (errno != EINTR) return last_error();
  }
}

// Waits at most `limit`; then kills the child and waits for its end. Polls with growing naps:
// a run with a time limit is rare, and the delay past the child's end stays within 20 ms.
std::error_code wait_with_limit(pid_t pid, std::chrono::milliseconds limit, int& status,
                                bool& killed) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto nap = std::chrono::microseconds(500);
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return {};
    if (r < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(nap, deadline - now));
    nap = std::min<std::chrono::microseconds>(nap * 2, 20ms);
  }
  // Not reaped yet, so the id still names our child.
  ::kill(pid, SIGKILL);
  killed = true;
  return wait_blocking(pid, status);
}

std::int32_t exit_code_of(int status, bool killed) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    // Ended by the time limit: reported as on Windows, where the terminated child exits with 1.
    if (killed && signal == SIGKILL) return 1;
    return 128 + signal;
  }
  return 1;
}

run_result run_checked(const run_request& request, std::error_code& ec) {
  if ((ec = detail::check_request(request))) return {};

  std::vector<std::string> argv_texts;
  argv_texts.reserve(request.args.size() + 1);
  argv_texts.push_back(request.program);
  argv_texts.insert(argv_texts.end(), request.args.begin(), request.args.end());
  std::vector<char*> argv = pointers_to(argv_texts);

  std::vector<std::string> inherited;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) inherited.emplace_back(*entry);
  std::vector<std::string> env_texts = merge_environment(std::move(inherited), request.env);
  std::vector<char*> envp = pointers_to(env_texts);

  pipe_ends in, out, err;
  if ((ec = make_pipe(in)) || (ec = make_pipe(out)) || (ec = make_pipe(err))) return {};

  spawn_setup setup;
  if ((ec = setup.prepare(in.read.get(), out.write.get(), err.write.get()))) return {};

  pid_t pid = -1;
  // glibc reports a failed exec here (ENOENT, EACCES, ...), not as an exit status.
  if (int e = ::posix_spawn(&pid, request.program.c_str(), setup.actions(), setup.attributes(),
                            argv.data(), envp.data())) {
    ec = native_error(e);
    return {};
  }
  // The parent drops the child's ends at once: a reader sees end of stream only when every
  // writer has closed, and the writer thread's close must be the last one on stdin.
  in.read.reset();
  out.write.reset();
  err.write.reset();

  run_result result;
  std::thread writer, out_reader, err_reader;
  try {
    if (request.stdin_data) {
      writer = std::thread(write_all, std::move(in.write), std::cref(*request.stdin_data));
    } else {
      in.write.reset();
    }
    out_reader = std::thread(read_all, out.read.get(), std::ref(result.out));
    err_reader = std::thread(read_all, err.read.get(), std::ref(result.err));
  } catch (const std::system_error& e) {
    // Without both readers the child could block on a full pipe for ever: end it.
    ::kill(pid, SIGKILL);
    int status = 0;
    wait_blocking(pid, status);
    in.write.reset();
    for (std::thread* t : {&writer, &out_reader, &err_reader}) {
      if (t->joinable()) t->join();
    }
    ec = e.code();
    run_result failed;
    failed.thread_failed = true;
    return failed;
  }

  int status = 0;
  bool killed = false;
  const std::error_code wait_error = request.time_limit
                                         ? wait_with_limit(pid, *request.time_limit, status, killed)
                                         : wait_blocking(pid, status);
  // The writer ends once its data is in or the child's end of stdin is gone with the child;
  // the readers at end of stream, which may wait for a process that the child started.
  for (std::thread* t : {&writer, &out_reader, &err_reader}) {
    if (t->joinable()) t->join();
  }
  if (wait_error) {
    ec = wait_error;
    return {};
  }
  result.exit_code = exit_code_of(status, killed);
  return result;
}

}  // namespace

run_result run(const run_request& request, std::error_code& ec) noexcept {
  ec.clear();
  try {
    return run_checked(request, ec);
  } catch (const std::bad_alloc&) {
    ec = std::make_error_code(std::errc::not_enough_memory);
  } catch (const std::system_error& e) {
    ec = e.code();
  } catch (...) {
    ec = std::make_error_code(std::errc::io_error);
  }
  return {};
}

std::vector<std::string> merge_environment(
    std::vector<std::string> base, const std::vector<std::pair<std::string, std::string>>& changes) {
  for (const auto& [name, value] : changes) {
    std::string entry = name + "=" + value;
    bool replaced = false;
    for (std::string& existing : base) {
      // POSIX names are case-sensitive; an entry without '=' is a name of its own.
      const std::size_t end = existing.find('=');
      if (std::string_view(existing).substr(0, end) == name) {
        existing = entry;
        replaced = true;
      }
    }
    if (!replaced) base.push_back(std::move(entry));
  }
  return base;
}

}  // namespace platform
