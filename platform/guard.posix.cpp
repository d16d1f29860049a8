// The guard of one run (POSIX; see guard.hpp): starts the child in a session of its own, so that
// it has no controlling terminal and a prompt on /dev/tty fails at once instead of stopping the
// run; is a child subreaper (Linux), so that whatever the child leaves, in its group or not, is
// handed to it; reports the child's end, and when nothing of the run is left; and, once the
// suite asks or goes, ends everything it holds, stopping it all before it kills it. A program of
// its own, started per run: it shares nothing with the suite's threads and memory, and ends
// with its run.
#include "platform/guard.hpp"
#include "platform/tree.posix.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/prctl.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using platform::detail::guard_report;
using platform::detail::guard_socket;

void send_all(const char* p, std::size_t left) {
  while (left > 0) {
    // No SIGPIPE: a suite that went is no reason to stop ending what the guard holds.
    const ssize_t n = ::send(guard_socket, p, left, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void tell(guard_report::kind_type kind, std::int32_t value, std::string_view text = {}) {
  const guard_report report{kind, value, static_cast<std::uint32_t>(text.size())};
  send_all(reinterpret_cast<const char*>(&report), sizeof report);
  send_all(text.data(), text.size());
}

std::int32_t end_of(const siginfo_t& info) { return info.si_code == CLD_EXITED ? info.si_status : -info.si_status; }

// The run: the child's id, and what the guard has told of it.
struct run_state {
  pid_t child = -1;
  bool ended = false;
  bool empty_told = false;
};

// Reaps every child that has ended (all of them, until none is left, when `block`), and reports
// the child's end when it comes.
void reap(run_state& run, bool block) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | (block ? 0 : WNOHANG)) != 0) {
      if (errno == EINTR) continue;
      // None left: once the child has ended, nothing can write to the run's outputs any more.
      if (run.ended && !run.empty_told) {
        run.empty_told = true;
        tell(guard_report::tree_empty, 0);
      }
      return;
    }
    if (info.si_pid == 0) return;  // none has ended yet
    if (info.si_pid == run.child && !run.ended) {
      run.ended = true;
      tell(guard_report::ended, end_of(info));
    }
  }
}

void on_child_signal(int) {}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  // Nothing of the suite's but the three streams and the socket.
  ::closefrom(guard_socket + 1);
  // Sent to the suite's group before this process had a session of its own, so not meant for
  // it: an ignored signal's pending instance is dropped.
  for (const int signal : platform::detail::group_signals) {
    ::signal(signal, SIG_IGN);
    ::signal(signal, SIG_DFL);
  }
  // A child's end wakes the wait below, and only there (the group's signals are unblocked).
  sigset_t child_signal;
  sigemptyset(&child_signal);
  sigaddset(&child_signal, SIGCHLD);
  ::sigprocmask(SIG_SETMASK, &child_signal, nullptr);
  struct sigaction wake {};
  wake.sa_handler = on_child_signal;
  ::sigaction(SIGCHLD, &wake, nullptr);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);

  // The child: in a session of its own, every signal at its default, none blocked; the streams
  // on 0-2, the socket closed at exec.
  ::fcntl(guard_socket, F_SETFD, FD_CLOEXEC);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  run_state run;
  const int failed = ::posix_spawn(&run.child, argv[1], nullptr, &attributes, argv + 1, environ);
  posix_spawnattr_destroy(&attributes);
  // The streams are the child's alone from here: they end when its tree lets them go.
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::close(fd);
  if (failed != 0) {
    tell(guard_report::not_started, failed);
    return 0;
  }
  tell(guard_report::started, run.child);

  // Until the suite asks (or goes): report the child's end, and the tree's, as they come.
  for (;;) {
    reap(run, false);
    fd_set asked;
    FD_ZERO(&asked);
    FD_SET(guard_socket, &asked);
    // Readable: asked, or the suite went. An error other than a child's end (no socket at all,
    // say) cannot be waited out either.
    const int ready = ::pselect(guard_socket + 1, &asked, nullptr, nullptr, nullptr, &none);
    if (ready > 0 || (ready < 0 && errno != EINTR)) break;
  }

  // Everything the run left, wherever it is: it was all handed to the guard. What still ran
  // after the child's end is named to the suite, read while it is stopped.
  const bool after_the_child = run.ended;
  const std::vector<pid_t> stopped = platform::detail::stop_descendants();
  if (after_the_child) {
    for (const pid_t pid : stopped) {
      // Read once its stop has taken effect: a process in the middle of an exec shows no command
      // line yet. A stop comes at the end of the system call at the latest.
      char state = platform::detail::process_state(pid);
      for (int tries = 0; tries < 100 && state != 'T' && state != 't' && state != 'Z' && state != 0; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        state = platform::detail::process_state(pid);
      }
      // One that has ended (not reaped yet) is no stray.
      if (state != 'Z' && state != 0) tell(guard_report::stray, pid, platform::detail::command_line_of(pid));
    }
  }
  platform::detail::end_stopped(stopped);
  reap(run, true);
  return 0;
}
