// Runs a child process on POSIX: posix_spawn with the three standard streams on pipes.
#include "platform/error.hpp"
#include "platform/fs_detail.hpp"
#include "platform/live_children.hpp"
#include "platform/process.hpp"
#ifdef __linux__
#include "platform/reaper.hpp"
#endif

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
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
#include <shared_mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

#if defined(MADV_HUGEPAGE) && !defined(MADV_COLLAPSE)
#define MADV_COLLAPSE 25  // Linux 6.1; older systems refuse it
#endif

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

// Past this much, a stream counts as large: its pipe is widened, and when both streams are
// still open, standard error moves to a thread of its own.
constexpr std::size_t large_output = std::size_t{1} << 20;
// From this much on, a stream's room is reserved far ahead. Address space is cheap and only the
// pages written take memory; growing step by step would copy the output at every step, and
// each copy faults in a fresh set of pages. Below it, a huge page would clear far more than the
// output fills.
constexpr std::size_t reserve_from = std::size_t{128} << 10;
// 512 MiB less a page: with the string's terminator and the allocator's header the mapping comes
// to exactly 512 MiB, a whole number of huge pages, which the system places on a huge-page
// boundary. The output's first bytes then lie in a huge page too.
constexpr std::size_t reserve_ahead = (std::size_t{512} << 20) - 4096;

// Asks for the room of a large output in two-megabyte pages where the system offers them: one
// page fault instead of 512, and faulting in fresh pages is most of what capturing costs (a
// small page costs about as much to fault in as a huge one takes to clear).
void prefer_huge_pages(std::string& s) noexcept {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t page = 4096;
  const auto begin = reinterpret_cast<std::uintptr_t>(s.data()) & ~(page - 1);
  const auto end = reinterpret_cast<std::uintptr_t>(s.data() + s.capacity()) & ~(page - 1);
  // Only advice: where it is refused, the pages stay small.
  if (end <= begin) return;
  ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  // The allocator has already written its header into the first page, so the first huge page's
  // stretch would fill in small pages: made one huge page at once instead (Linux 6.1 and later;
  // elsewhere it is refused and those pages stay small).
  constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
  if ((begin & (huge - 1)) == 0 && end - begin >= huge) ::madvise(reinterpret_cast<void*>(begin), huge, MADV_COLLAPSE);
#else
  (void)s;
#endif
}

// The bytes of one output stream, read straight into the result with no buffer in between. After memory ran out or
// a read failed, the stream holds nothing and its error fails the run; what still arrives is drained to its end and
// dropped, so the child never blocks on a full pipe.
class output_sink {
 public:
  explicit output_sink(std::string& into) : into_(into) {}

  // Reads what the pipe holds; false at end of stream. A failed read ends the stream.
  bool read_from(int fd) noexcept {
    // Asking first lets the read land in the result at its exact size: nothing is read twice,
    // and no room is cleared that the read does not fill.
    int waiting = 0;
    if (!failed_ && ::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0) {
      const std::size_t before = into_.size();
      if (make_room(static_cast<std::size_t>(waiting))) {
        const ssize_t n = ::read(fd, into_.data() + before, static_cast<std::size_t>(waiting));
        into_.resize(before + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        return done_by(n);
      }
    }
    // End of stream, a failed sink, or bytes that arrived after the question: a small read.
    char spare[4096];
    const ssize_t n = ::read(fd, spare, sizeof spare);
    if (n > 0 && !failed_ && make_room(static_cast<std::size_t>(n))) {
      into_.append(spare, static_cast<std::size_t>(n));
    }
    return done_by(n);
  }

  bool large() const noexcept { return into_.size() >= large_output; }

  // Why the stream's bytes are lost (out of memory, or the read's own error); empty when they are whole.
  std::error_code error() const noexcept { return error_; }

 private:
  bool done_by(ssize_t n) noexcept {
    if (n > 0 || (n < 0 && errno == EINTR)) return true;
    if (n < 0) fail(last_error());
    return false;
  }

  // Room for `n` more bytes, cleared and counted in the size (the read shrinks it back to what
  // arrived); false when memory ran out.
  bool make_room(std::size_t n) noexcept {
    try {
      const std::size_t wanted = into_.size() + n;
      if (wanted > into_.capacity() && wanted >= reserve_from && into_.capacity() < reserve_ahead) {
        try {
          // Advised before the bytes kept so far are copied in: a first touch decides a page's size.
          std::string room;
          room.reserve(std::max(reserve_ahead, wanted));
          prefer_huge_pages(room);
          room.append(into_);
          into_ = std::move(room);
        } catch (const std::bad_alloc&) {
          // Strict overcommit may refuse the reservation: grow step by step instead.
        }
      }
      into_.resize(wanted);
      return true;
    } catch (const std::bad_alloc&) {
      fail(std::make_error_code(std::errc::not_enough_memory));
      return false;
    }
  }

  void fail(std::error_code why) noexcept {
    if (!failed_) error_ = why;
    failed_ = true;
    into_ = std::string();
  }

  std::string& into_;
  bool failed_ = false;
  std::error_code error_;
};

// Fewer, larger transfers: each one that fills or empties the pipe wakes the other side.
void widen_pipe(int fd) noexcept {
#ifdef F_SETPIPE_SZ
  ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);  // the usual unprivileged maximum; a refusal is harmless
#else
  (void)fd;
#endif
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

std::chrono::milliseconds remaining_until(std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0ms;
  return std::chrono::ceil<std::chrono::milliseconds>(left);
}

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

// Reads a large stream to its end on a thread of its own, or until `stop` becomes readable.
void drain(int fd, int stop, output_sink& sink) noexcept {
  pollfd watched[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
  for (;;) {
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (watched[1].revents != 0) return;
    if (watched[0].revents != 0 && !sink.read_from(fd)) return;
  }
}

// Standard error of a large output, read on a thread of its own; can be told to stop.
class side_reader {
 public:
  side_reader() = default;
  side_reader(const side_reader&) = delete;
  side_reader& operator=(const side_reader&) = delete;
  ~side_reader() { stop(true); }

  // False when the thread could not start; the stream then stays with the caller.
  bool start(int fd, output_sink& sink) noexcept {
    pipe_ends stop_pipe;
    if (make_pipe(stop_pipe)) return false;
    try {
      thread_ = std::jthread(drain, fd, stop_pipe.read.get(), std::ref(sink));
    } catch (const std::system_error&) {
      return false;
    }
    stop_ = std::move(stop_pipe);
    return true;
  }

  // Without `now`, waits for the stream's end; with it, the thread stops reading first.
  void stop(bool now = false) noexcept {
    if (!thread_.joinable()) return;
    if (now) stop_.write.reset();  // the reader sees the stop pipe's end
    thread_.join();
    stop_ = {};
  }

 private:
  pipe_ends stop_;
  std::jthread thread_;
};

// Reads both output streams to their end on the calling thread, one poll for both: no thread
// to start and wake for the short outputs that most runs produce, and no deadlock, whichever
// stream the child fills first. Once an output turns out large, standard error moves to
// `err_reader`, so that the two copies run on two processors. At the time limit the child's
// group is ended and reading stops. Returns whether the limit was reached.
bool pump_output(int out_fd, int err_fd, output_sink& out, output_sink& err, child_watch& child,
                 side_reader& err_reader, std::error_code& ec) {
  pollfd streams[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  output_sink* const sinks[2] = {&out, &err};
  bool grown = false;
  while (streams[0].fd >= 0 || streams[1].fd >= 0) {
    int timeout = -1;
    if (child.deadline) {
      const std::chrono::milliseconds left = remaining_until(*child.deadline);
      if (left == 0ms) {
        child.limit_reached();
        return true;
      }
      timeout = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), INT_MAX));
    }
    if (::poll(streams, 2, timeout) < 0) {
      if (errno == EINTR) continue;
      ec = last_error();
      return false;
    }
    for (int i = 0; i < 2; ++i) {
      // An ended stream's slot holds -1, which poll skips.
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      if (!sinks[i]->read_from(streams[i].fd)) streams[i].fd = -1;
    }
    if (!grown && (out.large() || err.large())) {
      grown = true;
      for (const pollfd& s : streams) {
        if (s.fd >= 0) widen_pipe(s.fd);
      }
      // Without a thread, both streams stay on this one, only slower.
      if (streams[0].fd >= 0 && streams[1].fd >= 0 && err_reader.start(streams[1].fd, err)) streams[1].fd = -1;
    }
  }
  return false;
}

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
    // A failed exec is reported here (ENOENT, EACCES, ...), not as an exit status.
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
  output_sink out_sink(result.out);
  output_sink err_sink(result.err);
  // Joined on every way out (after `child` has ended the group); the normal path joins them
  // itself, once the child has ended.
  side_reader err_reader;
  std::jthread writer;
  if (request.stdin_data) {
    try {
      writer = std::jthread(write_all, std::move(in.write), std::cref(*request.stdin_data));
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
  std::error_code run_error;
  const bool limit_reached =
      pump_output(out.read.get(), err.read.get(), out_sink, err_sink, child, err_reader, run_error);
  if (run_error) child.abandon();
  // The child closed its outputs but may still run: its time limit still holds.
  if (const std::error_code wait_error = child.wait(); !run_error) run_error = wait_error;
  result.exit_code = child.end_group_and_reap();
  // The writer ends once its data is in or the child's end of stdin is gone with the group.
  if (writer.joinable()) writer.join();
  // Past the limit, output still held open by a process outside the group is not awaited.
  err_reader.stop(limit_reached || run_error);
  // A stream whose bytes were lost must not pass for an empty one.
  if (!run_error) run_error = out_sink.error() ? out_sink.error() : err_sink.error();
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
