// The guard of one run (POSIX; see guard.hpp): starts the child in a session of its own, so that
// it has no controlling terminal and a prompt on /dev/tty fails at once instead of stopping the
// run; is a child subreaper (Linux), so that whatever the child leaves, in its group or not, is
// handed to it; reports the child's end; and, once the suite asks or goes, ends everything it
// holds. A program of its own, started per run: it shares nothing with the suite's threads and
// memory, and ends with its run.
#include "platform/guard.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

extern char** environ;

namespace {

using platform::detail::guard_ignored_signals;
using platform::detail::guard_report;
using platform::detail::guard_socket;

void tell(const guard_report& report) {
  const char* p = reinterpret_cast<const char*>(&report);
  std::size_t left = sizeof report;
  while (left > 0) {
    // No SIGPIPE: a suite that went is no reason to stop ending what the guard holds.
    const ssize_t n = ::send(guard_socket, p, left, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

std::int32_t end_of(const siginfo_t& info) { return info.si_code == CLD_EXITED ? info.si_status : -info.si_status; }

// Ends every process the guard holds: its children, and those handed to it as their parents
// end, until none is left. The children are listed by the system (Linux:
// /proc/self/task/ID/children, read without the C++ streams, whose start-up alone would cost
// the guard more than its work); where it cannot list them, the rest goes to init with the
// guard, and only the child's process group was ended.
void end_children() {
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

void on_child_signal(int) {}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  // Nothing of the suite's but the three streams and the socket.
  ::closefrom(guard_socket + 1);
  // Ignored before they are unblocked below, so that one held since the start is dropped.
  for (const int signal : guard_ignored_signals) ::signal(signal, SIG_IGN);
  // A child's end wakes the wait below, and only there.
  sigset_t child_signal;
  sigemptyset(&child_signal);
  sigaddset(&child_signal, SIGCHLD);
  ::sigprocmask(SIG_SETMASK, &child_signal, nullptr);
  struct sigaction wake {};
  wake.sa_handler = on_child_signal;
  ::sigaction(SIGCHLD, &wake, nullptr);
#ifdef __linux__
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif

  // The child: in a session of its own, every signal at its default (those ignored here would
  // stay ignored across exec), none blocked; the streams on 0-2, the socket closed at exec.
  ::fcntl(guard_socket, F_SETFD, FD_CLOEXEC);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t child = -1;
  const int failed = ::posix_spawn(&child, argv[1], nullptr, &attributes, argv + 1, environ);
  posix_spawnattr_destroy(&attributes);
  // The streams are the child's alone from here: they end when its tree lets them go.
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::close(fd);
  if (failed != 0) {
    tell({guard_report::not_started, failed});
    return 0;
  }

  // Until the suite asks (or goes): report the child's end as it comes. The child is not
  // reaped before the end, so that its id, which is also its group's, stays its own.
  bool reported = false;
  for (;;) {
    siginfo_t info{};
    if (!reported && ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == child) {
      reported = true;
      tell({guard_report::ended, end_of(info)});
    }
    fd_set asked;
    FD_ZERO(&asked);
    FD_SET(guard_socket, &asked);
    // Readable: asked, or the suite went. An error other than a child's end (no socket at all,
    // say) cannot be waited out either.
    const int ready = ::pselect(guard_socket + 1, &asked, nullptr, nullptr, nullptr, &none);
    if (ready > 0 || (ready < 0 && errno != EINTR)) break;
  }

  // The group first, while the child, not yet reaped, still holds its id; then the child.
  ::kill(-child, SIGKILL);
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED) != 0 && errno == EINTR) {
  }
  if (!reported) tell({guard_report::ended, end_of(info)});
  // Everything else the run left, wherever it is: it was all handed to the guard.
  end_children();
  return 0;
}
