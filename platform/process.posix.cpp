// Runs a child process on POSIX with the three standard streams on pipes, through a guard: a
// small program (guard.posix.cpp) started for the run and gone with it.
//
// A child that double-forks and calls setsid leaves its process group, and its parent's end
// hands it to init, where ending the group no longer reaches it. So each run's child is started
// by a guard of its own, which holds whatever the child leaves (Linux: as a child subreaper),
// reports the child's end over a socket, and ends everything it holds when the suite asks or
// goes. Each guard reports its own child alone, so no run can take or lose another run's exit
// status. The guard starts in a session of its own, so nothing of a run is in the suite's process
// group, and a SIGKILL to that group leaves each guard to end its run when its socket ends. The
// suite watches each guard's life itself (a process descriptor beside its socket), and allows it
// a bound to answer: a guard that went, was stopped or never answers fails its run, and the
// suite ends what it held (the suite is a subreaper too: what a guard that died leaves is
// handed to it).
//
// The guard is a program started per run rather than a fork of the suite: a fork of a suite with
// many threads copies its page tables and makes every page it then writes a copy while the guard
// lives (a stress run of 8 threads took 3.7 times as long), and may only make system calls.
#include "platform/run_started.hpp"
#include "platform/ending.hpp"
#include "platform/environment.hpp"
#include "platform/error.hpp"
#include "platform/fs_detail.hpp"
#include "platform/guard.hpp"
#include "platform/handle.hpp"
#include "platform/live_children.hpp"
#include "platform/process.hpp"
#include "platform/tree.posix.hpp"

#include "vesk_guard_path.hpp"  // vesk_guard_path_text: the guard this build made

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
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

// A running guard: its socket ends its run at once (an interrupt shuts it down); its process
// descriptor tells its end; its id is reaped by the run alone.
struct guard_id {
  int socket;
  pid_t pid;
  int pidfd;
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
// could fail to run. Starts take this lock (alone: see run_platform), and so do copies of executables and the
// ending of strays.
std::shared_mutex& start_lock() { return children().start_lock; }

// How long a guard may take to answer: to end its run once asked, or to report its child's end
// once the child has gone. Its work then is a few system calls per process of the run; what
// takes longer is stopped, lost or not the guard at all, and the run fails with its bound.
constexpr std::chrono::seconds answer_bound{5};

// ---- the suite's side ----

// Ends and reaps every descendant of the suite that is not a running guard's (all of them when
// `guards_too`): what lost guards held, handed to the suite. Stopped first, as a guard does.
void end_strays(bool guards_too) noexcept {
  try {
    // No guard is between its start and its listing meanwhile.
    std::unique_lock starting(start_lock());
    std::vector<pid_t> spared;
    if (!guards_too) {
      for (const guard_id& guard : children().listed()) spared.push_back(guard.pid);
    }
    for (;;) {
      detail::end_stopped(detail::stop_descendants(spared));
      // The suite's own children that this ended, and what the ended ones handed over, reaped.
      std::vector<pid_t> left;
      detail::append_children(::getpid(), left);
      bool found = false;
      for (const pid_t pid : left) {
        if (std::find(spared.begin(), spared.end(), pid) != spared.end()) continue;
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
  static std::once_flag once;
  std::call_once(once, [] { ::prctl(PR_SET_CHILD_SUBREAPER, 1); });
}

// Why a run failed when its guard did not end as asked. The code holds the way (low two bits)
// and its detail: the signal, the exit status, or whether the guard was stopped.
class guard_failed_category : public std::error_category {
 public:
  enum way : int { lost = 1, without_report = 2, unanswered = 3 };
  const char* name() const noexcept override { return "vesk-guard"; }
  std::string message(int code) const override {
    const int detail = code >> 2;
    switch (code & 3) {
      case lost: return "the process guarding the CLI ended unexpectedly (" + signal_name(detail) + ")";
      case without_report:
        return "the process guarding the CLI ended without a report (exit status " + std::to_string(detail) + ")";
      default:
        return "the process guarding the CLI did not answer within " + std::to_string(answer_bound.count()) +
               " s and was ended" + (detail != 0 ? " (it was stopped)" : "");
    }
  }
};

std::error_code guard_failed(guard_failed_category::way how, int detail) {
  static const guard_failed_category category;
  return {(detail << 2) | how, category};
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

// The suite's end does not block: a guard stopped in the middle of a report must not hold the
// run's thread in a read.
std::error_code make_socket(pipe_ends& ends) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return last_error();
  ends.read = unique_handle(fds[0]);   // the suite's end
  ends.write = unique_handle(fds[1]);  // the guard's end
  if (::fcntl(ends.read.get(), F_SETFL, O_NONBLOCK) != 0) return last_error();
  if (auto ec = lift_above_standard(ends.read)) return ec;
  return lift_above_standard(ends.write);
}

using steady = std::chrono::steady_clock;

int poll_timeout(const detail::deadline_type& deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - steady::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
}

detail::deadline_type earlier(const detail::deadline_type& a, const detail::deadline_type& b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// Whether process `pid` is stopped.
bool is_stopped(pid_t pid) {
  const char state = detail::process_state(pid);
  return state == 'T' || state == 't';
}

// The processes below `root` that have `inodes` (pipes) open, with their command lines.
std::vector<process_entry> holding(pid_t root, const ino_t inodes[2]) {
  std::vector<process_entry> found;
  for (const pid_t pid : detail::descendants(root)) {
    std::error_code ec;
    const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
    bool holds = false;
    for (const auto& fd : std::filesystem::directory_iterator(fds, ec)) {
      struct stat target {};
      if (::stat(fd.path().c_str(), &target) == 0 && S_ISFIFO(target.st_mode) &&
          (target.st_ino == inodes[0] || target.st_ino == inodes[1])) {
        holds = true;
        break;
      }
    }
    if (holds) found.push_back({pid, detail::command_line_of(pid)});
  }
  return found;
}

// The child, through the guard that started it, and its time limit. The guard's events (its
// reports, its end, the child's own end) come in beside the pipes' through watch() and take().
class guarded_child {
 public:
  explicit guarded_child(guard_id guard) : guard_(guard) {}
  guarded_child(const guarded_child&) = delete;
  guarded_child& operator=(const guarded_child&) = delete;
  // On every way out: nothing of the run outlives it.
  ~guarded_child() {
    std::error_code ignored;
    finish(ignored);
  }

  detail::deadline_type deadline;
  bool limit_reached = false;

  static constexpr int watched_count = 3;

  // Fills `into` with the guard's descriptors to wait on (negative: not waited on).
  void watch(pollfd into[watched_count]) const noexcept {
    into[0] = {socket_open_ ? guard_.socket : -1, POLLIN, 0};
    into[1] = {guard_exited_ ? -1 : guard_.pidfd, POLLIN, 0};
    into[2] = {child_pidfd_.valid() && !end_ ? child_pidfd_.get() : -1, POLLIN, 0};
  }

  // When a wait must end at the latest for the guard's sake: its answer due.
  const detail::deadline_type& answer_due() const noexcept { return answer_due_; }

  // Takes what the wait found on the guard's descriptors.
  void take(const pollfd watched[watched_count]) noexcept {
    if (watched[0].fd >= 0 && watched[0].revents != 0) read_reports();
    if (watched[1].fd >= 0 && watched[1].revents != 0) {
      guard_exited_ = true;
      exited_unasked_ = !asked_;
      // What it said before it went is all in the socket already.
      read_reports();
    }
    if (watched[2].fd >= 0 && watched[2].revents != 0) {
      // The child has gone: its guard's report of it is due.
      child_pidfd_.reset();
      if (!end_ && !answer_due_) answer_due_ = steady::now() + answer_bound;
    }
  }

  // A wait that reached the answer's due time without it.
  void check_answer() noexcept {
    if (answer_due_ && !end_ && !guard_exited_ && steady::now() >= *answer_due_) unanswered_ = true;
  }

  // The run cannot go on without its guard: it went unasked, or did not answer in time.
  // An interrupt, which shut its socket down, ends the run at once too.
  bool guard_gone() const noexcept {
    return unanswered_ || (guard_exited_ && !asked_) || (!socket_open_ && children().all_ended());
  }
  bool ended() const noexcept { return end_.has_value(); }
  // The child has ended and nothing of its tree is left to write to its outputs.
  bool tree_empty() const noexcept { return end_ && tree_empty_; }

  void end_tree() noexcept {
    if (!end_) killed_ = true;
    ask_to_end();
  }

  std::error_code wait() {
    while (!end_ && !start_error_ && !guard_gone()) {
      pollfd watched[watched_count];
      watch(watched);
      const detail::deadline_type until = earlier(deadline, answer_due_);
      const int timeout = poll_timeout(until);
      const int ready = timeout == 0 ? 0 : ::poll(watched, watched_count, timeout);
      if (ready < 0 && errno != EINTR) return last_error();
      if (ready > 0) take(watched);
      check_answer();
      if (ready == 0 && deadline && steady::now() >= *deadline) {
        limit_reached = true;
        end_tree();
        break;
      }
    }
    return start_error_;
  }

  std::int32_t finish(std::error_code& ec) noexcept {
    if (!finished_) {
      finished_ = true;
      ask_to_end();
      // The guard reports the child's end, if it has not yet, ends everything, and goes; a
      // guard that does not within the bound is ended here, and what it held with it.
      const auto bound = steady::now() + answer_bound;
      while (!guard_exited_ && !unanswered_) {
        pollfd watched[watched_count];
        watch(watched);
        const int timeout = poll_timeout(bound);
        const int ready = timeout == 0 ? 0 : ::poll(watched, watched_count, timeout);
        if (ready > 0) take(watched);
        if (ready == 0 || (ready < 0 && errno != EINTR)) unanswered_ = true;
      }
      bool stopped = false;
      if (!guard_exited_) {
        stopped = is_stopped(guard_.pid);
        ::kill(guard_.pid, SIGKILL);
      }
      siginfo_t info{};
      int waited;
      while ((waited = ::waitid(P_PIDFD, static_cast<id_t>(guard_.pidfd), &info, WEXITED)) != 0 && errno == EINTR) {
      }
      // Reaped elsewhere only by an interrupt, which ended everything.
      const bool reaped = waited == 0;
      read_reports();
      children().forget(guard_);
      if (start_error_) {
        end_error_ = start_error_;
      } else if (children().all_ended() && !end_) {
        // Ended without the child's end: an interrupt ended the run.
        end_error_ = std::make_error_code(std::errc::operation_canceled);
      } else if (unanswered_) {
        end_error_ = guard_failed(guard_failed_category::unanswered, stopped ? 1 : 0);
      } else if (reaped && info.si_code != CLD_EXITED) {
        end_error_ = guard_failed(guard_failed_category::lost, info.si_status);
      } else if (reaped && (!end_ || (exited_unasked_ && !children().all_ended()))) {
        // Gone before it reported the child's end, or before it was asked to end the run.
        end_error_ = guard_failed(guard_failed_category::without_report, info.si_status);
      }
      // What a failed guard held is the suite's now: it ends at once.
      if (end_error_ && !start_error_ && end_error_ != std::errc::operation_canceled) end_strays(false);
    }
    ec = end_error_;
    if (!end_) return 1;
    // Ended by the time limit: reported as on Windows, where the terminated child exits with 1.
    if (*end_ >= 0) return *end_;
    return killed_ && -*end_ == SIGKILL ? 1 : 128 - *end_;
  }

  // The signal that ended the child, where its exit code says so.
  int end_signal() const noexcept { return end_ && *end_ < 0 && !(killed_ && -*end_ == SIGKILL) ? -*end_ : 0; }
  std::vector<process_entry>& strays() noexcept { return strays_; }
  pid_t guard_pid() const noexcept { return guard_.pid; }

 private:
  void ask_to_end() noexcept {
    if (asked_) return;
    asked_ = true;
    ::shutdown(guard_.socket, SHUT_WR);
  }

  // Reads what the socket holds and takes every whole report in it.
  void read_reports() noexcept {
    try {
      char chunk[4096];
      while (socket_open_) {
        const ssize_t n = ::read(guard_.socket, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {
          socket_open_ = false;
          break;
        }
        inbox_.append(chunk, static_cast<std::size_t>(n));
      }
      std::size_t at = 0;
      detail::guard_report r{};
      while (inbox_.size() - at >= sizeof r) {
        std::memcpy(&r, inbox_.data() + at, sizeof r);
        if (inbox_.size() - at - sizeof r < r.length) break;
        take_report(r, std::string_view(inbox_).substr(at + sizeof r, r.length));
        at += sizeof r + r.length;
      }
      inbox_.erase(0, at);
    } catch (const std::bad_alloc&) {
      // Reports lost for lack of memory: the guard's end still tells how the run went.
      inbox_.clear();
    }
  }

  void take_report(const detail::guard_report& r, std::string_view text) {
    switch (r.kind) {
      case detail::guard_report::started:
        // Its end tells when the guard's report of it is due. Not reaped before the guard ends
        // or reports it, so the id is the child's until then.
        child_pidfd_ = unique_handle(static_cast<int>(::syscall(SYS_pidfd_open, r.value, 0)));
        break;
      case detail::guard_report::not_started: start_error_ = native_error(r.value); break;
      case detail::guard_report::ended:
        if (!end_) end_ = r.value;
        answer_due_.reset();
        break;
      case detail::guard_report::tree_empty: tree_empty_ = true; break;
      case detail::guard_report::stray: strays_.push_back({r.value, std::string(text)}); break;
      default: break;
    }
  }

  guard_id guard_;
  unique_handle child_pidfd_;
  std::string inbox_;
  std::optional<std::int32_t> end_;
  std::error_code start_error_;
  std::error_code end_error_;
  std::vector<process_entry> strays_;
  detail::deadline_type answer_due_;
  bool killed_ = false;  // ended by the time limit (or because the run could not go on)
  bool asked_ = false;
  bool socket_open_ = true;
  bool guard_exited_ = false;
  bool exited_unasked_ = false;
  bool tree_empty_ = false;
  bool unanswered_ = false;
  bool finished_ = false;
};

// The suite's read ends of a child's standard output and error, for the drain loop, and the
// guard's events beside them: a guard lost mid-run fails the run at once instead of leaving the
// drain to wait on what the guard held. Once the child has exited with its outputs still open,
// it notes who holds them and for how long; once nothing of the run's tree is left, what holds
// them lies outside the run, and the streams end with what has arrived.
struct posix_pipes {
  int fds[2];
  guarded_child& child;
  std::optional<steady::time_point> held_since{};
  std::vector<process_entry> holders{};
  bool tree_gone = false;  // seen on an earlier wait, so that what the tree wrote is read first

  bool read_some(const bool open[2], const std::span<char> rooms[2], detail::pipe_read got[2],
                 const detail::deadline_type& deadline, std::error_code& ec) {
    // A pipe that has ended is skipped: poll ignores a negative descriptor.
    pollfd watched[2 + guarded_child::watched_count] = {{open[0] ? fds[0] : -1, POLLIN, 0},
                                                        {open[1] ? fds[1] : -1, POLLIN, 0}};
    child.watch(watched + 2);
    const int timeout = tree_gone ? 0 : poll_timeout(earlier(deadline, child.answer_due()));
    const int ready = ::poll(watched, std::size(watched), timeout);
    if (ready < 0) {
      if (errno != EINTR) ec = last_error();
      return true;
    }
    if (ready > 0) child.take(watched + 2);
    child.check_answer();
    if (child.guard_gone()) {
      ec = std::make_error_code(std::errc::operation_canceled);  // finish says why
      return true;
    }
    if (ready == 0 && !tree_gone && deadline && steady::now() >= *deadline) return false;
    bool still_open = false;
    for (int i = 0; i < 2; ++i) {
      if (watched[i].fd < 0) continue;
      if (watched[i].revents == 0) {
        // Nothing there, and nothing of the run left to write: the rest is a stranger's.
        if (tree_gone) got[i].ended = true;
        still_open = still_open || !tree_gone;
        continue;
      }
      const ssize_t n = ::read(fds[i], rooms[i].data(), rooms[i].size());
      if (n > 0) {
        got[i].bytes = static_cast<std::size_t>(n);
        still_open = true;
      } else if (n == 0) {
        got[i].ended = true;
      } else if (errno != EINTR && errno != EAGAIN) {
        got[i].error = last_error();
      } else {
        still_open = true;
      }
    }
    if (still_open && child.ended() && !held_since) note_holders();
    tree_gone = child.tree_empty();
    return true;
  }

  // The child has exited and its outputs are still open: by whom, seen now, unless they have
  // just ended with it.
  void note_holders() noexcept {
    const auto now = steady::now();
    pollfd ends[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
    if (::poll(ends, 2, 0) == 2 && (ends[0].revents & POLLHUP) != 0 && (ends[1].revents & POLLHUP) != 0) return;
    held_since = now;
    try {
      ino_t inodes[2] = {0, 0};
      for (int i = 0; i < 2; ++i) {
        struct stat pipe {};
        if (::fstat(fds[i], &pipe) == 0) inodes[i] = pipe.st_ino;
      }
      holders = holding(child.guard_pid(), inodes);
    } catch (...) {
      // Without memory to list them, the wait is still noted.
    }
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
// default and none blocked but the group's (guard.hpp; the suite's threads block the
// interrupting ones); and in a session of its own before it runs a single instruction of its
// program, so that no signal sent to the suite's process group (a Ctrl+C at the terminal,
// `timeout`, a CI job's cancellation, a CLI that signals the group it finds through its parent)
// reaches the guard or its run, at any moment of their start.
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
    for (const int signal : detail::group_signals) sigaddset(&held, signal);
    if (int e = posix_spawnattr_setsigdefault(&attributes_, &signals_not_at_default())) return native_error(e);
    if (int e = posix_spawnattr_setsigmask(&attributes_, &held)) return native_error(e);
    if (int e = posix_spawnattr_setflags(&attributes_,
                                         POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK)) {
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

  become_subreaper();
  pipe_ends in, out, err, socket;
  guard_start start;
  guard_id guard{-1, -1, -1};
  unique_handle guard_pidfd;
  {
    // The child's ends exist in the suite only while no other start can copy them: a start
    // that copied them (between its fork and its exec) would hold this run's outputs open
    // after the child's end, for as long as its own start takes. posix_spawn returns once the
    // guard has exec'd, so it holds no descriptor of ours after.
    std::unique_lock starting(start_lock());
    if (!children().may_start()) {
      ec = std::make_error_code(std::errc::operation_canceled);
      return {};
    }
    if ((ec = make_pipe(in)) || (ec = make_pipe(out)) || (ec = make_pipe(err)) || (ec = make_socket(socket))) {
      return {};
    }
    if ((ec = start.prepare(in.read.get(), out.write.get(), err.write.get(), socket.write.get()))) return {};
    if (int e = ::posix_spawn(&guard.pid, guard_program->c_str(), start.actions(), start.attributes(), argv.data(),
                              envp.data())) {
      ec = std::error_code(e, guard_not_started);
      return {};
    }
    // Its end, watched beside its socket: a guard whose socket another process holds is still
    // seen to go. The guard is not reaped yet, so its id is its own.
    guard_pidfd = unique_handle(static_cast<int>(::syscall(SYS_pidfd_open, guard.pid, 0)));
    if (!guard_pidfd.valid()) {
      ec = last_error();
      ::kill(guard.pid, SIGKILL);
      while (::waitpid(guard.pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      return {};
    }
    guard.socket = socket.read.get();
    guard.pidfd = guard_pidfd.get();
    // Listed before the start lock goes, so that ending all children never misses one.
    children().add(guard);
    // The suite drops the child's ends at once: a reader sees end of stream only when every
    // writer has closed, and the writer thread's close must be the last one on stdin.
    in.read.reset();
    out.write.reset();
    err.write.reset();
    socket.write.reset();
  }
  // Declared after `socket`, so that the run is over before the suite's end of it closes.
  guarded_child child(guard);

  posix_pipes pipes{{out.read.get(), err.read.get()}, child};
  run_result result = detail::run_started(child, pipes, std::move(in.write), request, ec);
  if (ec) return result;
  result.signal = child.end_signal();
  if (pipes.held_since) {
    result.outputs_held = std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - *pipes.held_since);
    result.holders = std::move(pipes.holders);
  }
  result.strays = std::move(child.strays());
  return result;
}

void end_all_children() noexcept {
  // Each guard, at the end of its socket, ends everything it holds and exits. Those that have
  // not within the bound are ended here, with what they held; then nothing the suite started is
  // left, and all of it is reaped here. Each run then takes its end (cut off) before this
  // returns, so that the report can close over it while the clean-up goes on.
  children().end_all([](const guard_id& guard) { ::shutdown(guard.socket, SHUT_RDWR); });
  const auto bound = steady::now() + answer_bound;
  try {
    std::vector<pollfd> ends;
    for (const guard_id& guard : children().listed()) ends.push_back({guard.pidfd, POLLIN, 0});
    for (;;) {
      std::size_t running = 0;
      for (pollfd& end : ends) {
        if (end.fd >= 0 && end.revents != 0) end.fd = -1;
        if (end.fd >= 0) ++running;
      }
      const int timeout = poll_timeout(bound);
      if (running == 0 || timeout == 0) break;
      if (::poll(ends.data(), ends.size(), timeout) < 0 && errno != EINTR) break;
    }
  } catch (...) {
    // Out of memory: every guard is ended below.
  }
  end_strays(true);
  children().await_none_until(bound + answer_bound);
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
