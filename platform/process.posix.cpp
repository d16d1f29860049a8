// Runs a child process on POSIX with the three standard streams on pipes, through a guard: a
// small program (guard.posix.cpp) started for the run and gone with it.
//
// A child that double-forks and calls setsid leaves its process group, and its parent's end
// hands it to init, where ending the group no longer reaches it. So each run's child is started
// by a guard of its own, which holds whatever the child leaves (Linux: as a child subreaper),
// reports the child's end over a socket, and ends everything it holds when the suite asks or
// goes. Each guard reports its own child alone, so no run can take or lose another run's exit
// status. The suite is a subreaper too: what a guard that died leaves is handed to the suite,
// which ends and reaps it at once and fails the run.
//
// The guard is a program started per run rather than a fork of the suite: a fork of a suite with
// many threads copies its page tables and makes every page it then writes a copy while the guard
// lives (a stress run of 8 threads took 3.7 times as long), and may only make system calls.
#include "platform/run_started.hpp"
#include "platform/environment.hpp"
#include "platform/error.hpp"
#include "platform/fs_detail.hpp"
#include "platform/guard.hpp"
#include "platform/handle.hpp"
#include "platform/live_children.hpp"
#include "platform/process.hpp"

#include "vesk_guard_path.hpp"  // vesk_guard_path_text: the guard this build made

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace platform {
namespace {

using namespace std::chrono_literals;
using detail::unique_handle;

// A running guard: its socket ends its run at once (an interrupt shuts it down); its id is
// reaped by the run alone.
struct guard_id {
  int socket;
  pid_t pid;
  bool operator==(const guard_id&) const = default;
};

detail::live_children<guard_id>& children() {
  // Never destroyed: an interruption may end the children while the process is exiting.
  static auto& live = *new detail::live_children<guard_id>;
  return live;
}

// A process between its start and its exec holds a copy of every descriptor of the suite, so a
// file that another thread has open for writing at that moment stays open there for a while. An executable open for
// writing anywhere cannot be started ("Text file busy"), so a copy of the CLI made while another case starts a child
// could fail to run. Starts share this lock; copies of executables, and the ending of strays, take it alone.
std::shared_mutex& start_lock() { return children().start_lock; }

// ---- the suite's side ----

// The suite's children: its guards, and what a lost guard held. Listed by the system (Linux);
// elsewhere nothing reaches the suite that way.
std::vector<pid_t> children_of_the_suite() {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream list(task.path() / "children");
    for (pid_t pid = 0; list >> pid;) found.push_back(pid);
  }
  return found;
}

// Ends and reaps every child of the suite that is not a running guard (all of them when
// `guards_too`), until none is left: what each one ends hands its own children to the suite.
void end_strays(bool guards_too) noexcept {
  try {
    // No guard is between its fork and its listing meanwhile.
    std::unique_lock starting(start_lock());
    for (;;) {
      const std::vector<guard_id> guards = children().listed();
      bool found = false;
      for (const pid_t pid : children_of_the_suite()) {
        const bool guard = std::any_of(guards.begin(), guards.end(), [&](const guard_id& g) { return g.pid == pid; });
        if (guard && !guards_too) continue;
        found = true;
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
      }
      if (!found) return;
    }
  } catch (...) {
    // Out of memory while listing: what is left ends with the suite's own end.
  }
}

// The suite is a subreaper from its first run: what a lost guard held comes to it, not init.
void become_subreaper() noexcept {
#ifdef __linux__
  static std::once_flag once;
  std::call_once(once, [] { ::prctl(PR_SET_CHILD_SUBREAPER, 1); });
#endif
}

// Why a run failed when its guard did not end as asked: the signal that ended it.
class guard_lost_category : public std::error_category {
 public:
  const char* name() const noexcept override { return "vesk-guard"; }
  std::string message(int signal) const override {
    static constexpr std::pair<int, const char*> names[] = {
        {SIGKILL, "SIGKILL"}, {SIGTERM, "SIGTERM"}, {SIGSEGV, "SIGSEGV"}, {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},
        {SIGINT, "SIGINT"},   {SIGHUP, "SIGHUP"},   {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},   {SIGFPE, "SIGFPE"},
        {SIGPIPE, "SIGPIPE"}, {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"}, {SIGALRM, "SIGALRM"}};
    std::string what = "signal " + std::to_string(signal);
    for (const auto& [number, text] : names) {
      if (number == signal) what = text;
    }
    return "the process guarding the CLI ended unexpectedly (" + what + ")";
  }
};

std::error_code guard_lost(int signal) {
  static const guard_lost_category category;
  return {signal, category};
}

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

// Close-on-exec from birth: a child that another thread starts at this moment must not inherit
// these, or this run's drain would wait for that child's end too.
std::error_code make_pipe(pipe_ends& ends) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return last_error();
  ends.read = unique_handle(fds[0]);
  ends.write = unique_handle(fds[1]);
  if (auto ec = lift_above_standard(ends.read)) return ec;
  return lift_above_standard(ends.write);
}

std::error_code make_socket(pipe_ends& ends) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return last_error();
  ends.read = unique_handle(fds[0]);   // the suite's end
  ends.write = unique_handle(fds[1]);  // the guard's end
  if (auto ec = lift_above_standard(ends.read)) return ec;
  return lift_above_standard(ends.write);
}

int poll_timeout(const detail::deadline_type& deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
}

// The child, through the guard that started it, and its time limit.
class guarded_child {
 public:
  guarded_child(guard_id guard) : guard_(guard) {}
  guarded_child(const guarded_child&) = delete;
  guarded_child& operator=(const guarded_child&) = delete;
  // On every way out: nothing of the run outlives it.
  ~guarded_child() {
    std::error_code ignored;
    finish(ignored);
  }

  detail::deadline_type deadline;
  bool limit_reached = false;

  int socket() const noexcept { return guard_.socket; }
  bool reporting() const noexcept { return !guard_done_; }

  // Reads one report of the guard. At the end of its socket (the guard went, or an interrupt
  // shut the socket down) the guard is done; what that means its own end tells (finish).
  void read_report() noexcept {
    detail::guard_report r{};
    char* p = reinterpret_cast<char*>(&r);
    std::size_t left = sizeof r;
    while (left > 0) {
      const ssize_t n = ::read(guard_.socket, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        guard_done_ = true;
        return;
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    if (r.kind == detail::guard_report::ended) end_ = r.value;
    if (r.kind == detail::guard_report::not_started) start_error_ = native_error(r.value);
  }

  // What keeps a wait from going on: the child's end, a start that failed, or the guard done.
  bool settled() const noexcept { return end_ || start_error_ || guard_done_; }

  void end_tree() noexcept {
    if (!end_) killed_ = true;
    ask_to_end();
  }

  std::error_code wait() {
    while (!settled()) {
      pollfd watched{guard_.socket, POLLIN, 0};
      const int timeout = poll_timeout(deadline);
      const int ready = timeout == 0 ? 0 : ::poll(&watched, 1, timeout);
      if (ready < 0 && errno != EINTR) return last_error();
      if (ready == 0) {
        limit_reached = true;
        end_tree();
        break;
      }
      if (ready > 0) read_report();
    }
    return start_error_;
  }

  std::int32_t finish(std::error_code& ec) noexcept {
    if (!reaped_) {
      reaped_ = true;
      ask_to_end();
      // The guard reports the child's end, if it has not yet, ends everything, and goes.
      while (!guard_done_) read_report();
      int status = 0;
      pid_t waited;
      while ((waited = ::waitpid(guard_.pid, &status, 0)) < 0 && errno == EINTR) {
      }
      children().forget(guard_);
      if (waited == guard_.pid && WIFSIGNALED(status)) {
        // What the guard held is the suite's now: it ends at once.
        end_error_ = guard_lost(WTERMSIG(status));
        end_strays(false);
      } else if (!end_ && !start_error_) {
        // Ended without the child's end: an interrupt ended the run (and reaped the guard).
        end_error_ = std::make_error_code(std::errc::operation_canceled);
      }
    }
    ec = end_error_;
    if (!end_) return 1;
    // Ended by the time limit: reported as on Windows, where the terminated child exits with 1.
    if (*end_ >= 0) return *end_;
    return killed_ && -*end_ == SIGKILL ? 1 : 128 - *end_;
  }

 private:
  void ask_to_end() noexcept {
    if (asked_) return;
    asked_ = true;
    ::shutdown(guard_.socket, SHUT_WR);
  }

  guard_id guard_;
  std::optional<std::int32_t> end_;
  std::error_code start_error_;
  std::error_code end_error_;
  bool killed_ = false;  // ended by the time limit (or because the run could not go on)
  bool asked_ = false;
  bool guard_done_ = false;
  bool reaped_ = false;
};

// The suite's read ends of a child's standard output and error, for the drain loop, and the
// guard's socket beside them: a guard lost mid-run fails the run at once instead of leaving the
// drain to wait on what the guard held.
struct posix_pipes {
  int fds[2];
  guarded_child& child;

  bool read_some(const bool open[2], const std::span<char> rooms[2], detail::pipe_read got[2],
                 const detail::deadline_type& deadline, std::error_code& ec) {
    // A pipe that has ended is skipped: poll ignores a negative descriptor.
    pollfd streams[3] = {{open[0] ? fds[0] : -1, POLLIN, 0},
                         {open[1] ? fds[1] : -1, POLLIN, 0},
                         {child.reporting() ? child.socket() : -1, POLLIN, 0}};
    const int timeout = poll_timeout(deadline);
    if (timeout == 0) return false;
    const int ready = ::poll(streams, 3, timeout);
    if (ready < 0) {
      if (errno != EINTR) ec = last_error();
      return true;
    }
    if (ready == 0) return false;
    if (streams[2].revents != 0) {
      child.read_report();
      if (!child.reporting()) {
        ec = std::make_error_code(std::errc::operation_canceled);  // finish says why
        return true;
      }
    }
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

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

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

// How a guard starts: the child's streams on 0-2 and the socket on 3; every signal at its
// default, and those the guard ignores blocked until it does (guard.hpp).
class guard_start {
 public:
  guard_start() = default;
  guard_start(const guard_start&) = delete;
  guard_start& operator=(const guard_start&) = delete;
  ~guard_start() {
    if (actions_ready_) posix_spawn_file_actions_destroy(&actions_);
    if (attributes_ready_) posix_spawnattr_destroy(&attributes_);
  }

  std::error_code prepare(int in, int out, int err, int socket) {
    if (int e = posix_spawn_file_actions_init(&actions_)) return native_error(e);
    actions_ready_ = true;
    if (int e = posix_spawnattr_init(&attributes_)) return native_error(e);
    attributes_ready_ = true;
    // All four lie above 3 or on it, so no placement overwrites another's source; dup2 leaves
    // the copies without close-on-exec.
    const int places[4][2] = {
        {in, STDIN_FILENO}, {out, STDOUT_FILENO}, {err, STDERR_FILENO}, {socket, detail::guard_socket}};
    for (const auto& [from, to] : places) {
      if (int e = posix_spawn_file_actions_adddup2(&actions_, from, to)) return native_error(e);
    }
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : detail::guard_ignored_signals) sigaddset(&held, signal);
    if (int e = posix_spawnattr_setsigdefault(&attributes_, &signals_not_at_default())) return native_error(e);
    if (int e = posix_spawnattr_setsigmask(&attributes_, &held)) return native_error(e);
    if (int e = posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK)) {
      return native_error(e);
    }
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

// Why a run failed when its guard could not start, in words that say which program is missing.
class guard_start_category : public std::error_category {
 public:
  const char* name() const noexcept override { return "vesk-guard-start"; }
  std::string message(int error) const override {
    return "cannot start the process that guards the CLI (vesk-guard): " + std::generic_category().message(error);
  }
};

// The guard's path: the build's own, the one named, or, named without a folder, the file of that
// name beside the running program (an installed suite's, wherever it was installed). Nothing
// when the running program cannot be found.
std::optional<std::string> guard_of(const run_request& request) {
  if (request.guard.empty()) return std::string(vesk_guard_path_text);
  if (request.guard.find('/') != std::string::npos) return request.guard;
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !self.is_absolute()) return std::nullopt;
  return (self.parent_path() / request.guard).string();
}

}  // namespace

void detail::write_input(unique_handle fd, const std::string& data) noexcept {
  // A child that stops reading would end the whole suite with SIGPIPE. Blocked here, the
  // signal stays pending on this thread alone, dies with it, and write reports EPIPE.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  detail::write_all(fd.get(), data);
}

run_result detail::run_platform(const run_request& request, std::error_code& ec) {
  // The guard's own name, then the child's program and arguments.
  std::vector<std::string> argv_texts;
  argv_texts.reserve(request.args.size() + 2);
  static const guard_start_category guard_not_started;
  const std::optional<std::string> guard_program = guard_of(request);
  if (!guard_program) {
    ec = std::error_code(ENOENT, guard_not_started);
    return {};
  }
  argv_texts.push_back(*guard_program);
  argv_texts.push_back(request.program);
  argv_texts.insert(argv_texts.end(), request.args.begin(), request.args.end());
  std::vector<std::string> inherited;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) inherited.emplace_back(*entry);
  std::vector<std::string> env_texts = merge_environment(std::move(inherited), request.env, request.env_unset);
  const std::vector<char*> argv = pointers_to(argv_texts);
  const std::vector<char*> envp = pointers_to(env_texts);

  pipe_ends in, out, err, socket;
  if ((ec = make_pipe(in)) || (ec = make_pipe(out)) || (ec = make_pipe(err)) || (ec = make_socket(socket))) return {};
  guard_start start;
  if ((ec = start.prepare(in.read.get(), out.write.get(), err.write.get(), socket.write.get()))) return {};
  become_subreaper();

  guard_id guard{socket.read.get(), -1};
  {
    // posix_spawn returns once the guard has exec'd, so it holds no descriptor of ours after.
    std::shared_lock starting(start_lock());
    if (!children().may_start()) {
      ec = std::make_error_code(std::errc::operation_canceled);
      return {};
    }
    if (int e = ::posix_spawn(&guard.pid, guard_program->c_str(), start.actions(), start.attributes(), argv.data(),
                              envp.data())) {
      ec = std::error_code(e, guard_not_started);
      return {};
    }
    // Listed before the start lock goes, so that ending all children never misses one.
    children().add(guard);
  }
  // Declared after `socket`, so that the run is over before the suite's end of it closes.
  guarded_child child(guard);
  // The suite drops the child's ends at once: a reader sees end of stream only when every
  // writer has closed, and the writer thread's close must be the last one on stdin.
  in.read.reset();
  out.write.reset();
  err.write.reset();
  socket.write.reset();

  posix_pipes pipes{{out.read.get(), err.read.get()}, child};
  return detail::run_started(child, pipes, std::move(in.write), request, ec);
}

void end_all_children() noexcept {
  // Each guard, at the end of its socket, ends everything it holds and exits; then nothing the
  // suite started is left, and all of it is reaped here.
  children().end_all([](const guard_id& guard) { ::shutdown(guard.socket, SHUT_RDWR); });
  end_strays(true);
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
  // POSIX names are case-sensitive.
  return detail::merge_entries(std::move(base), changes, removed,
                               [](std::string_view a, std::string_view b) { return a == b; });
}

}  // namespace platform
