// Runs a child process on POSIX with the three standard streams on pipes (Linux: started by a
// reaper, reaper.linux.cpp; elsewhere: posix_spawn).
#include "platform/error.hpp"
#include "platform/drain.hpp"
#include "platform/fs_detail.hpp"
#include "platform/handle.hpp"
#include "platform/live_children.hpp"
#include "platform/process.hpp"
#ifdef __linux__
#include "platform/reaper.hpp"
#endif

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <shared_mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace platform {
namespace {

#ifdef __linux__
// Listed by the socket of the reaper that started the child: shutting it down ends the child
// and everything it left. Listed until the run's end is asked for, before the socket can close.
using tree_id = int;
#else
// Listed by process group: a child's pid is its group's id, and it stays listed until just
// before the child is reaped, so the id cannot have passed to another process meanwhile.
using tree_id = pid_t;
#endif

detail::live_children<tree_id>& children() {
  // Never destroyed: an interruption may end the children while the process is exiting.
  static auto& live = *new detail::live_children<tree_id>;
  return live;
}

// A child between its start and its exec holds a copy of every descriptor of the suite, so a
// file that another thread has open for writing at that moment stays open in the child for a
// while. An executable open for writing anywhere cannot be started ("Text file busy"), so a
// copy of the CLI made while another case starts a child could fail to run. Starts share this
// lock; copies of executables take it alone.
std::shared_mutex& start_lock() { return children().start_lock; }

using namespace std::chrono_literals;

using detail::unique_handle;

struct pipe_ends {
  unique_handle read;
  unique_handle write;
};

// Moves a descriptor above the standard three, so that placing the child's ends on 0, 1 and 2
// can never overwrite another end (the suite may run with a standard stream closed).
std::error_code lift_above_standard(unique_handle& fd) {
  if (fd.get() > 2) return {};
  const int lifted = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (lifted < 0) return last_error();
  fd = unique_handle(lifted);
  return {};
}

std::error_code make_pipe(pipe_ends& ends) {
  int fds[2];
  // Close-on-exec from birth: a child that another thread starts at this moment must not
  // inherit it, or this run's drain would wait for that child's end too.
  if (::pipe2(fds, O_CLOEXEC) != 0) return last_error();
  ends.read = unique_handle(fds[0]);
  ends.write = unique_handle(fds[1]);
  if (auto ec = lift_above_standard(ends.read)) return ec;
  return lift_above_standard(ends.write);
}

void write_input(unique_handle fd, const std::string& data) noexcept {
  // A child that stops reading would end the whole suite with SIGPIPE. Blocked here, the
  // signal stays pending on this thread alone, dies with it, and write reports EPIPE.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  // An error means the child stopped reading: it sees end of input either way.
  detail::write_all(fd.get(), data);
  // `fd` closes here: the child sees end of input.
}

std::chrono::milliseconds remaining_until(std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0ms;
  return std::chrono::ceil<std::chrono::milliseconds>(left);
}

// The suite's read ends of a child's standard output and error, for the drain loop.
struct posix_pipes {
  int fds[2];

  bool read_some(const bool open[2], const std::span<char> rooms[2], detail::pipe_read got[2],
                 const detail::deadline_type& deadline, std::error_code& ec) {
    // A pipe that has ended is skipped: poll ignores a negative descriptor.
    pollfd streams[2] = {{open[0] ? fds[0] : -1, POLLIN, 0}, {open[1] ? fds[1] : -1, POLLIN, 0}};
    int timeout = -1;
    if (deadline) {
      const std::chrono::milliseconds left = remaining_until(*deadline);
      if (left == 0ms) return false;
      timeout = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), INT_MAX));
    }
    const int ready = ::poll(streams, 2, timeout);
    if (ready < 0) {
      if (errno != EINTR) ec = last_error();
      return true;
    }
    if (ready == 0) return false;
    for (int i = 0; i < 2; ++i) {
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i], rooms[i].data(), rooms[i].size());
      if (n > 0) {
        got[i].bytes = static_cast<std::size_t>(n);
      } else if (n == 0) {
        got[i].ended = true;
      } else if (errno != EINTR && errno != EAGAIN) {
        got[i].error = last_error();
      }
    }
    return true;
  }
};


#ifdef __linux__
// How a child ended, as the suite reports it.
std::int32_t exit_code_of_end(int end, bool killed) {
  if (end >= 0) return end;
  // Ended by the time limit: reported as on Windows, where the terminated child exits with 1.
  if (killed && -end == SIGKILL) return 1;
  return 128 - end;
}

// The child, through the reaper that started it, and its time limit.
class child_watch {
 public:
  explicit child_watch(detail::reaper_lease& reaper) : reaper_(reaper) {}
  child_watch(const child_watch&) = delete;
  child_watch& operator=(const child_watch&) = delete;
  // On every way out: nothing of the run outlives it.
  ~child_watch() { end_group_and_reap(); }

  std::optional<std::chrono::steady_clock::time_point> deadline;
  bool killed = false;  // ended by the time limit (or because the run could not go on)

  // At the limit the child, if it still runs, and everything it started end, wherever they are.
  void limit_reached() noexcept {
    std::error_code ec;
    if (!reaper_.wait_for_end(0ms, ec)) killed = true;
    end_group_and_reap();
  }

  // Ends the child and all it started at once, for a run that cannot go on.
  void abandon() noexcept {
    killed = true;
    end_group_and_reap();
  }

  // Waits for the child's end, at most until the deadline, if there is one.
  std::error_code wait() {
    std::error_code ec;
    if (!deadline) {
      reaper_.wait_for_end(std::nullopt, ec);
    } else if (!reaper_.wait_for_end(remaining_until(*deadline), ec) && !ec) {
      limit_reached();
    }
    return ec;
  }

  // Ends whatever is left of the run (processes the child started, in its group or not) and
  // returns the child's exit code.
  std::int32_t end_group_and_reap() noexcept {
    if (!reaped_) {
      reaped_ = true;
      children().forget(reaper_.socket());
      end_ = reaper_.end_all();
    }
    return end_ ? exit_code_of_end(*end_, killed) : 1;
  }

 private:
  detail::reaper_lease& reaper_;
  bool reaped_ = false;
  std::optional<int> end_;
};
#else
// The signals whose disposition in this process is not the default, read at the first start:
// the suite sets its own before it starts any child (it ignores SIGPIPE), and what the shell
// left ignored (SIGINT for a background job, SIGHUP under nohup) is there from the beginning.
const sigset_t& signals_not_at_default() {
  static const sigset_t set = [] {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGPIPE);  // ignored by the suite, whenever it starts its first child
    for (int signal = 1; signal < NSIG; ++signal) {
      struct sigaction action {};
      if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler != SIG_DFL) sigaddset(&s, signal);
    }
    return s;
  }();
  return set;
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
    // Only the signals not at their default are reset: each reset costs the child a call.
    sigset_t none;
    sigemptyset(&none);
    if (int e = posix_spawnattr_setsigdefault(&attributes_, &signals_not_at_default())) return native_error(e);
    if (int e = posix_spawnattr_setsigmask(&attributes_, &none)) return native_error(e);
    // The child leads a process group of its own: a time limit or an interrupt ends it with
    // every process it started, and a Ctrl+C at the terminal reaches the suite alone, which
    // then ends its children itself.
    if (int e = posix_spawnattr_setpgroup(&attributes_, 0)) return native_error(e);
    const short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP;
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

// Blocks until the child has ended, without reaping it: while it is a zombie its id, which is
// also its group's id, cannot pass to another process. EINTR is retried.
std::error_code wait_for_end(pid_t pid) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0) return {};
    if (errno != EINTR) return last_error();
  }
}

// Whether the child has ended (it is not reaped).
bool has_ended(pid_t pid) {
  for (;;) {
    siginfo_t info{};
    info.si_pid = 0;
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid != 0;
    if (errno != EINTR) return true;  // nothing to wait for: count it as ended
  }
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

// The child, the process group it leads, and its time limit.
class child_watch {
 public:
  explicit child_watch(pid_t id) : pid_(id) {}
  child_watch(const child_watch&) = delete;
  child_watch& operator=(const child_watch&) = delete;
  // On every way out: nothing of the run outlives it, and the child is reaped.
  ~child_watch() { end_group_and_reap(); }

  std::optional<std::chrono::steady_clock::time_point> deadline;
  bool killed = false;  // ended by the time limit (or because the run could not go on)

  // At the limit the child, if it still runs, and every process of its group end. Output that
  // a process outside the group may still hold open is not waited for.
  void limit_reached() noexcept {
    if (!has_ended(pid_)) killed = true;
    ::kill(-pid_, SIGKILL);
  }

  // Ends the child and its group at once, for a run that cannot go on.
  void abandon() noexcept {
    killed = true;
    ::kill(-pid_, SIGKILL);
  }

  // Waits for the child's end, at most until the deadline, if there is one.
  std::error_code wait() {
    if (!deadline) return wait_for_end(pid_);
    // Polls with growing naps: a run with a time limit is rare, and the delay past the
    // child's end stays within 20 ms.
    auto nap = std::chrono::microseconds(500);
    while (!has_ended(pid_)) {
      const auto left = *deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) {
        limit_reached();
        return wait_for_end(pid_);
      }
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(nap, left));
      nap = std::min<std::chrono::microseconds>(nap * 2, 20ms);
    }
    return {};
  }

  // Ends what is left of the group (processes the child started and left behind) and reaps
  // the child; returns its exit code.
  std::int32_t end_group_and_reap() noexcept {
    if (reaped_) return exit_code_;
    reaped_ = true;
    // While the child is unreaped its id names this group alone.
    ::kill(-pid_, SIGKILL);
    children().forget(pid_);
    int status = 0;
    for (;;) {
      if (::waitpid(pid_, &status, 0) == pid_) break;
      if (errno != EINTR) return exit_code_ = 1;
    }
    return exit_code_ = exit_code_of(status, killed);
  }

 private:
  pid_t pid_;
  bool reaped_ = false;
  std::int32_t exit_code_ = 0;
};

#endif

}  // namespace

run_result detail::run_platform(const run_request& request, std::error_code& ec) {
  std::vector<std::string> argv_texts;
  argv_texts.reserve(request.args.size() + 1);
  argv_texts.push_back(request.program);
  argv_texts.insert(argv_texts.end(), request.args.begin(), request.args.end());

  std::vector<std::string> inherited;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) inherited.emplace_back(*entry);
  std::vector<std::string> env_texts = merge_environment(std::move(inherited), request.env, request.env_unset);

  pipe_ends in, out, err;
  if ((ec = make_pipe(in)) || (ec = make_pipe(out)) || (ec = make_pipe(err))) return {};

#ifdef __linux__
  // Declared before `child`, which needs it until its own end.
  detail::reaper_lease reaper;
  {
    // A new reaper is forked holding a copy of every descriptor for a moment, so a copy of an
    // executable must not be open for writing then.
    std::shared_lock starting(start_lock());
    if (!children().may_start()) {
      ec = std::make_error_code(std::errc::operation_canceled);
      return {};
    }
    if ((ec = reaper.acquire())) return {};
    // A failed exec (ENOENT, EACCES, ...) comes as an error of the wait, not as an exit status.
    if ((ec = reaper.start(in.read.get(), out.write.get(), err.write.get(), argv_texts, env_texts))) return {};
    // Listed before the start lock goes, so that ending all children never misses one.
    children().add(reaper.socket());
  }
  child_watch child(reaper);
#else
  std::vector<char*> argv = pointers_to(argv_texts);
  std::vector<char*> envp = pointers_to(env_texts);
  spawn_setup setup;
  if ((ec = setup.prepare(in.read.get(), out.write.get(), err.write.get()))) return {};

  pid_t pid = -1;
  {
    // posix_spawn returns once the child has exec'd, so it holds no descriptor of ours after.
    std::shared_lock starting(start_lock());
    if (!children().may_start()) {
      ec = std::make_error_code(std::errc::operation_canceled);
      return {};
    }
    // glibc reports a failed exec here (ENOENT, EACCES, ...), not as an exit status.
    if (int e = ::posix_spawn(&pid, request.program.c_str(), setup.actions(), setup.attributes(), argv.data(),
                              envp.data())) {
      ec = native_error(e);
      return {};
    }
    // Listed before the start lock goes, so that ending all children never misses one.
    children().add(pid);
  }
  child_watch child(pid);
#endif
  // The parent drops the child's ends at once: a reader sees end of stream only when every
  // writer has closed, and the writer thread's close must be the last one on stdin.
  in.read.reset();
  out.write.reset();
  err.write.reset();

  run_result result;
  std::jthread writer;
  if (request.stdin_data) {
    try {
      writer = std::jthread(write_input, std::move(in.write), std::cref(*request.stdin_data));
    } catch (const std::system_error& e) {
      // Nobody would read the child's output any more: end it.
      child.abandon();
      child.end_group_and_reap();
      ec = e.code();
      run_result failed;
      failed.thread_failed = true;
      return failed;
    }
  } else {
    in.write.reset();
  }

  if (request.time_limit) child.deadline = std::chrono::steady_clock::now() + *request.time_limit;
  posix_pipes pipes{{out.read.get(), err.read.get()}};
  output_bytes* const outputs[2] = {&result.out, &result.err};
  std::error_code lost[2];
  std::error_code run_error;
  switch (detail::drain(pipes, outputs, lost, child.deadline, run_error)) {
    case detail::drain_end::both_ended:
      // The child closed its outputs but may still run: its time limit still holds.
      run_error = child.wait();
      break;
    case detail::drain_end::limit_reached:
      // Output that a process outside the child's tree may still hold open is not awaited.
      child.limit_reached();
      break;
    case detail::drain_end::failed:
      child.abandon();
      break;
  }
  result.exit_code = child.end_group_and_reap();
  // The writer ends once its data is in or the child's end of stdin is gone with the group.
  if (writer.joinable()) writer.join();
  // An output whose bytes were lost must not pass for an empty one.
  if (!run_error) run_error = lost[0] ? lost[0] : lost[1];
  if (run_error) {
    ec = run_error;
    return {};
  }
  return result;
}

void end_all_children() noexcept {
#ifdef __linux__
  // The reaper, at the end of its socket, ends the child and everything it left, and exits.
  children().end_all([](int reaper) { ::shutdown(reaper, SHUT_RDWR); });
#else
  children().end_all([](pid_t group) { ::kill(-group, SIGKILL); });
#endif
}

void copy_executable(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec) noexcept {
  try {
    std::unique_lock copying(start_lock());
    ec = detail::copy_file_contents(from, to);
  } catch (const std::system_error& e) {
    ec = e.code();
  } catch (const std::bad_alloc&) {
    ec = std::make_error_code(std::errc::not_enough_memory);
  }
}

std::vector<std::string> merge_environment(std::vector<std::string> base,
                                           const std::vector<std::pair<std::string, std::string>>& changes,
                                           const std::vector<std::string>& removed) {
  // POSIX names are case-sensitive; an entry without '=' is a name of its own.
  const auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::erase_if(base, [&](const std::string& entry) {
    return std::find(removed.begin(), removed.end(), name_of(entry)) != removed.end();
  });
  for (const auto& [name, value] : changes) {
    std::string entry = name + "=" + value;
    bool replaced = false;
    for (std::string& existing : base) {
      if (name_of(existing) == name) {
        existing = entry;
        replaced = true;
      }
    }
    if (!replaced) base.push_back(std::move(entry));
  }
  return base;
}

}  // namespace platform
