// Interruption on POSIX: the signals wait, blocked, for one thread that cleans up.
#include "platform/interrupt.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <thread>

namespace platform {
namespace {

// The interrupting signals the suite handles: those not ignored when it started (SIGHUP under
// nohup, SIGINT in a background job), which stay ignored, as the caller chose.
sigset_t handled;

sigset_t signals_to_handle() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action {};
    const bool ignored = ::sigaction(signal, nullptr, &action) == 0 && (action.sa_flags & SA_SIGINFO) == 0 &&
                         action.sa_handler == SIG_IGN;
    if (!ignored) sigaddset(&set, signal);
  }
  return set;
}

const char* name_of(int signal) { return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP"; }

// Every other thread keeps the handled signals blocked, so later ones stay pending for this
// thread, which takes them here during the grace period.
bool later_signal(std::chrono::milliseconds wait) {
  const timespec span{0, static_cast<long>(std::chrono::nanoseconds(wait).count())};
  return ::sigtimedwait(&handled, nullptr, &span) > 0;
}

// Ends the process by `signal` at its default action, as if nothing had handled it. The other
// handled signals are ignored first (which also drops any pending), so none takes its place.
[[noreturn]] void end_by(int signal) {
  for (const int other : {SIGINT, SIGTERM, SIGHUP}) {
    if (!sigismember(&handled, other)) continue;
    struct sigaction action {};
    action.sa_handler = other == signal ? SIG_DFL : SIG_IGN;
    ::sigaction(other, &action, nullptr);
  }
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);  // not reached: the default action of each of these ends the process
}

void watch(std::chrono::milliseconds grace) noexcept {
  for (;;) {
    int signal = 0;
    if (::sigwait(&handled, &signal) != 0) continue;
    switch (detail::begin_interruption(name_of(signal))) {
      case detail::interruption_kind::first: detail::clean_up_after_interrupt(grace, later_signal); end_by(signal);
      case detail::interruption_kind::later: continue;  // not reached: the clean-up takes them
      case detail::interruption_kind::after_the_run: end_by(signal);
    }
  }
}

}  // namespace

void handle_interrupts(std::chrono::milliseconds grace, void (*wake)()) noexcept {
  static std::once_flag once;
  std::call_once(once, [grace, wake] {
    detail::set_wake(wake);
    // Blocked before any case thread starts, so that each inherits the mask and only the
    // watcher receives these signals, at a point where it can clean up safely.
    handled = signals_to_handle();
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &handled, &previous);
    try {
      std::thread(watch, grace).detach();
    } catch (...) {
      // Without the watcher an interruption must still end the process.
      ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
  });
}

namespace detail {
void park() noexcept { ::pause(); }
}  // namespace detail

}  // namespace platform
