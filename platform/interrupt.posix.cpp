// Interruption on POSIX: the signals wait, blocked, for one thread that cleans up.
#include "platform/interrupt.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace platform {
namespace {

std::atomic<bool> interrupted{false};

sigset_t interrupt_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

void watch(std::chrono::milliseconds grace) noexcept {
  const sigset_t set = interrupt_signals();
  int signal = 0;
  while (::sigwait(&set, &signal) != 0) {
  }
  interrupted = true;
  // Every other thread keeps these signals blocked, so a second one comes to this thread,
  // where it takes its default action: the process ends at once.
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  detail::clean_up_after_interrupt(signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP", grace);
  ::raise(signal);
  ::_exit(128 + signal);  // not reached: the default action of each of these ends the process
}

}  // namespace

void handle_interrupts(std::chrono::milliseconds grace) noexcept {
  static std::once_flag once;
  std::call_once(once, [grace] {
    // Blocked before any case thread starts, so that each inherits the mask and only the
    // watcher receives these signals, at a point where it can clean up safely.
    const sigset_t set = interrupt_signals();
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &set, &previous);
    try {
      std::thread(watch, grace).detach();
    } catch (...) {
      // Without the watcher an interruption must still end the process.
      ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
  });
}

void wait_if_interrupted() noexcept {
  while (interrupted) ::pause();
}

}  // namespace platform
