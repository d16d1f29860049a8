// Linux: reapers, which start each run's child and end whatever it leaves (see reaper.hpp).
//
// A reaper is forked from the suite, which has many threads by then, so until it ends it keeps
// to system calls and to what the suite prepared before the fork: no allocation, no lock.
// Its socket carries, from the suite: a request (header and three descriptors, then the
// arguments and the environment as NUL-ended texts) and, once the run is over, one byte that
// asks to end everything; back to the suite: "started" (or the start's error), the child's end,
// and "clean" once nothing of the run is left. The end of the socket (the suite has gone or
// was interrupted) ends everything the reaper holds, and the reaper.
#include "platform/reaper.hpp"

#include "platform/error.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

namespace platform::detail {
namespace {

struct request_header {
  std::uint64_t size;  // bytes of texts that follow
  std::uint32_t argc;
  std::uint32_t envc;
};

enum reply_kind : std::int32_t { started = 1, not_started = 2, ended = 3, clean = 4 };

struct reply {
  std::int32_t kind;
  std::int32_t value;  // started: the child's id; not_started: errno; ended: exit code, or -signal
};

constexpr char end_request = 'e';

// The reaper's own descriptors: its socket, and where a request's three streams wait for the child.
constexpr int socket_fd = 3;
constexpr int stream_fds[3] = {4, 5, 6};

bool read_exact(int fd, void* into, std::size_t size) noexcept {
  auto* p = static_cast<char*>(into);
  while (size > 0) {
    const ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool send_exact(int fd, const void* from, std::size_t size) noexcept {
  const auto* p = static_cast<const char*>(from);
  while (size > 0) {
    // No SIGPIPE: a socket whose other end is gone is an error here.
    const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A message of one part, `part`, with room for three descriptors in `control`.
struct fd_message {
  static constexpr std::size_t fds = 3;
  alignas(cmsghdr) char control[CMSG_SPACE(fds * sizeof(int))] = {};
  iovec part;
  msghdr message{};

  fd_message(void* data, std::size_t size) : part{data, size} {
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
  }
};

// ---- the reaper's side ----

// Prepared by the suite before the first fork: building them allocates.
posix_spawn_file_actions_t child_streams;

// How the child ended, as the suite learns it: its exit code, or its signal as a negative number.
int end_of(const siginfo_t& info) noexcept {
  return info.si_code == CLD_EXITED ? info.si_status : -info.si_status;
}

// Ends every process the reaper holds: its children, and those handed to it as their parents
// end, until none is left. The children are listed by the system (/proc/self/task/ID/children);
// where it cannot list them, they are left rather than waited for without end.
void end_children() noexcept {
  // "/proc/self/task/ID/children" without the formatting functions of the C library.
  char path[64] = "/proc/self/task/";
  char digits[16];
  int count = 0;
  for (long id = ::getpid(); id > 0 || count == 0; id /= 10) digits[count++] = static_cast<char>('0' + id % 10);
  char* at = path + std::strlen(path);
  while (count > 0) *at++ = digits[--count];
  std::memcpy(at, "/children", sizeof "/children");
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG) != 0) {
      if (errno == EINTR) continue;
      return;  // none left
    }
    if (info.si_pid != 0) continue;  // reaped one
    const int list = ::open(path, O_RDONLY | O_CLOEXEC);
    if (list < 0) return;
    char text[4096];
    long pid = 0;
    bool in_number = false;
    for (;;) {
      const ssize_t n = ::read(list, text, sizeof text);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i) {
        if (text[i] >= '0' && text[i] <= '9') {
          pid = pid * 10 + (text[i] - '0');
          in_number = true;
        } else if (in_number) {
          ::kill(static_cast<pid_t>(pid), SIGKILL);
          pid = 0;
          in_number = false;
        }
      }
    }
    if (in_number) ::kill(static_cast<pid_t>(pid), SIGKILL);
    ::close(list);
    while (::waitid(P_ALL, 0, &info, WEXITED) != 0 && errno == EINTR) {
    }
  }
}

[[noreturn]] void leave() noexcept {
  end_children();
  ::_exit(0);
}

// Follows a started child until the suite asks to end the run (or goes), then ends everything
// of the run. Returns when the reaper may serve again.
void follow(pid_t pid) noexcept {
  const int child = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  bool child_ended = false;  // reported and reaped
  bool clean_sent = false;
  bool suite_gone = false;
  for (;;) {
    siginfo_t info{};
    if (!child_ended && ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG) == 0 && info.si_pid == pid) {
      child_ended = true;
      // Most children leave nothing: then the run is clean at once, and the suite need not
      // wait for the reaper once it asks to end the run.
      siginfo_t other{};
      clean_sent = ::waitid(P_ALL, 0, &other, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
      const reply replies[2] = {{ended, end_of(info)}, {clean, 0}};
      if (!send_exact(socket_fd, replies, clean_sent ? sizeof replies : sizeof replies[0])) {
        suite_gone = true;
        break;
      }
    }
    pollfd watched[2] = {{socket_fd, POLLIN, 0}, {child, POLLIN, 0}};
    // Without a descriptor for the child (kernels before 5.3), its end is looked for every 10 ms.
    const bool watch_child = !child_ended && child >= 0;
    if (::poll(watched, watch_child ? 2 : 1, !child_ended && child < 0 ? 10 : -1) < 0 && errno != EINTR) {
      suite_gone = true;
      break;
    }
    if (watched[0].revents != 0) {
      char request = 0;
      const ssize_t n = ::read(socket_fd, &request, 1);
      if (n < 0 && errno == EINTR) continue;
      suite_gone = n != 1 || request != end_request;
      break;
    }
  }
  if (child >= 0) ::close(child);
  if (!child_ended) {
    // The group first, while the child, not yet reaped, still holds its id; then the child.
    ::kill(-pid, SIGKILL);
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) != 0 && errno == EINTR) {
    }
    const reply r{ended, end_of(info)};
    suite_gone = suite_gone || !send_exact(socket_fd, &r, sizeof r);
  }
  // Everything else the run left, wherever it is: it was all handed to the reaper.
  end_children();
  if (suite_gone) ::_exit(0);
  const reply done{clean, 0};
  if (!clean_sent && !send_exact(socket_fd, &done, sizeof done)) ::_exit(0);
}

// Serves one request after another until the suite goes.
[[noreturn]] void serve(const posix_spawnattr_t& attributes) noexcept {
  for (;;) {
    request_header header{};
    int fds[fd_message::fds] = {-1, -1, -1};
    fd_message received(&header, sizeof header);
    ssize_t n;
    do {
      n = ::recvmsg(socket_fd, &received.message, MSG_WAITALL | MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    const cmsghdr* passed = CMSG_FIRSTHDR(&received.message);
    if (n != static_cast<ssize_t>(sizeof header) || passed == nullptr || passed->cmsg_type != SCM_RIGHTS ||
        passed->cmsg_len != CMSG_LEN(sizeof fds)) {
      leave();
    }
    std::memcpy(fds, CMSG_DATA(passed), sizeof fds);
    // Above the places they go to first, so that placing one never closes another.
    for (int& fd : fds) {
      const int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, 16);
      ::close(fd);
      fd = lifted;
    }
    for (int i = 0; i < 3; ++i) {
      // Close-on-exec: the child gets these as 0, 1 and 2 only.
      ::dup3(fds[i], stream_fds[i], O_CLOEXEC);
      ::close(fds[i]);
    }

    const std::size_t pointers = (std::size_t{header.argc} + header.envc + 2) * sizeof(char*);
    const std::size_t size = pointers + header.size;
    void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) leave();
    auto** argv = static_cast<char**>(block);
    char* texts = static_cast<char*>(block) + pointers;
    if (!read_exact(socket_fd, texts, header.size)) leave();
    // argv, a null, the environment, a null: each text ends in a NUL the suite put there.
    char** slot = argv;
    char* text = texts;
    char* const end = texts + header.size;
    for (std::uint32_t i = 0; i < header.argc + header.envc; ++i) {
      if (i == header.argc) *slot++ = nullptr;
      char* const nul = static_cast<char*>(std::memchr(text, '\0', static_cast<std::size_t>(end - text)));
      if (nul == nullptr) leave();
      *slot++ = text;
      text = nul + 1;
    }
    if (header.argc == 0) *slot++ = nullptr;
    *slot = nullptr;
    char** const envp = argv + header.argc + 1;

    pid_t pid = -1;
    const int e = ::posix_spawn(&pid, argv[0], &child_streams, &attributes, argv, envp);
    for (const int fd : stream_fds) ::close(fd);
    ::munmap(block, size);
    const reply r = e == 0 ? reply{started, pid} : reply{not_started, e};
    if (!send_exact(socket_fd, &r, sizeof r)) {
      if (e == 0) ::kill(-pid, SIGKILL);
      leave();
    }
    if (e == 0) follow(pid);
  }
}

// The first moments of a new reaper, in the child of fork().
[[noreturn]] void become_reaper(int socket) noexcept {
  if (socket != socket_fd && ::dup3(socket, socket_fd, O_CLOEXEC) != socket_fd) ::_exit(1);
  // Nothing of the suite stays open here: no other run's pipe, no file being copied. The
  // standard streams go to /dev/null, so that the reaper holds none of the suite's.
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int fd = 0; fd <= 2; ++fd) {
    if (null >= 0) ::dup2(null, fd);
  }
  ::close_range(socket_fd + 1, ~0U, 0);
  // Only the suite ends a reaper, by going: a Ctrl+C at the terminal reaches the reaper too,
  // and a reaper ended by it would hand what it holds to init.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::signal(signal, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  ::prctl(PR_SET_NAME, "vesk-reaper");

  // The child starts with every signal at its default: those ignored here would stay ignored
  // across exec (handlers are reset by exec itself).
  sigset_t ignored;
  sigemptyset(&ignored);
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction action {};
    if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) sigaddset(&ignored, signal);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setsigdefault(&attributes, &ignored);
  posix_spawnattr_setsigmask(&attributes, &none);
  // The child leads a process group of its own, and a Ctrl+C at the terminal reaches the suite
  // alone, which then ends its children itself.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  serve(attributes);
}

// ---- the suite's side ----

struct idle_reaper {
  pid_t pid;
  int socket;
};

// Idle reapers; never destroyed, as the process may exit while a case thread still runs.
std::mutex& pool_lock() {
  static auto& lock = *new std::mutex;
  return lock;
}
std::vector<idle_reaper>& idle() {
  static auto& reapers = *new std::vector<idle_reaper>;
  return reapers;
}

std::error_code prepare_child_streams() {
  static std::error_code failed;
  static std::once_flag once;
  std::call_once(once, [] {
    if (int e = posix_spawn_file_actions_init(&child_streams)) {
      failed = native_error(e);
      return;
    }
    // Only the three streams reach the child: every other descriptor of a reaper is
    // close-on-exec, its socket too.
    for (int i = 0; i < 3; ++i) {
      if (int e = posix_spawn_file_actions_adddup2(&child_streams, stream_fds[i], i)) failed = native_error(e);
    }
  });
  return failed;
}

}  // namespace

std::error_code reaper_lease::acquire() {
  {
    std::lock_guard guard(pool_lock());
    if (!idle().empty()) {
      pid_ = idle().back().pid;
      socket_ = idle().back().socket;
      idle().pop_back();
      clean_ = true;
      return {};
    }
  }
  if (auto ec = prepare_child_streams()) return ec;
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return last_error();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ends[0]);
    become_reaper(ends[1]);
  }
  const std::error_code forked = pid < 0 ? last_error() : std::error_code();
  ::close(ends[1]);
  if (forked) {
    ::close(ends[0]);
    return forked;
  }
  pid_ = pid;
  socket_ = ends[0];
  clean_ = true;
  return {};
}

std::error_code reaper_lease::start(int in, int out, int err, const std::vector<std::string>& argv,
                                    const std::vector<std::string>& env) {
  clean_ = false;  // until the reaper says so again, it may hold something
  request_header header{0, static_cast<std::uint32_t>(argv.size()), static_cast<std::uint32_t>(env.size())};
  std::string texts;
  for (const auto* list : {&argv, &env}) {
    for (const std::string& text : *list) {
      texts += text;
      texts += '\0';
    }
  }
  header.size = texts.size();
  const int fds[fd_message::fds] = {in, out, err};
  fd_message sent(&header, sizeof header);
  cmsghdr* passed = CMSG_FIRSTHDR(&sent.message);
  passed->cmsg_level = SOL_SOCKET;
  passed->cmsg_type = SCM_RIGHTS;
  passed->cmsg_len = CMSG_LEN(sizeof fds);
  std::memcpy(CMSG_DATA(passed), fds, sizeof fds);
  ssize_t n;
  do {
    n = ::sendmsg(socket_, &sent.message, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof header) || !send_exact(socket_, texts.data(), texts.size())) {
    return std::make_error_code(std::errc::broken_pipe);
  }
  // The answer ("started" or the start's error) is read with the child's end: a failed start
  // leaves both outputs at their end at once, so the run learns of it just as soon, and a
  // successful one costs the run no wait.
  running_ = true;
  end_sent_ = false;
  end_.reset();
  return {};
}

bool reaper_lease::read_reply(std::optional<std::chrono::milliseconds> timeout, std::error_code& ec) noexcept {
  pollfd watched{socket_, POLLIN, 0};
  const int wait = timeout ? static_cast<int>(std::min<std::chrono::milliseconds::rep>(timeout->count(), INT_MAX)) : -1;
  int ready;
  do {
    ready = ::poll(&watched, 1, wait);
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) return false;
  reply r{};
  if (ready < 0 || !read_exact(socket_, &r, sizeof r) || r.kind < started || r.kind > clean) {
    // The reaper went (the suite was interrupted, or it was killed): what it held went with it.
    ec = std::make_error_code(std::errc::operation_canceled);
    running_ = false;
    return false;
  }
  if (r.kind == not_started) {
    // Nothing ran, and the reaper serves again.
    ec = native_error(r.value);
    running_ = false;
    clean_ = true;
    return false;
  }
  if (r.kind == ended) end_ = r.value;
  if (r.kind == clean) clean_ = true;
  return true;
}

std::optional<int> reaper_lease::wait_for_end(std::optional<std::chrono::milliseconds> timeout,
                                              std::error_code& ec) noexcept {
  const auto until = std::chrono::steady_clock::now() + timeout.value_or(std::chrono::milliseconds(0));
  while (!end_ && running_) {
    std::optional<std::chrono::milliseconds> left;
    if (timeout) {
      left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left->count() < 0) left = std::chrono::milliseconds(0);
    }
    if (!read_reply(left, ec) && (ec || timeout)) break;
  }
  return end_;
}

std::optional<int> reaper_lease::end_all() noexcept {
  if (!running_) return end_;
  if (!end_sent_) {
    end_sent_ = true;
    if (!send_exact(socket_, &end_request, 1)) running_ = false;
  }
  std::error_code ec;
  while (running_ && !clean_) read_reply(std::nullopt, ec);
  running_ = false;
  return end_;
}

reaper_lease::~reaper_lease() {
  if (socket_ < 0) return;
  end_all();
  if (clean_) {
    try {
      std::lock_guard guard(pool_lock());
      idle().push_back({pid_, socket_});
      return;
    } catch (...) {
      // No room to keep it: it goes.
    }
  }
  // The reaper ends what it holds once its socket ends, then exits.
  ::close(socket_);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace platform::detail
