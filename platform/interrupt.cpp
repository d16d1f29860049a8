// The clean-up after an interruption that every platform shares.
#include "platform/interrupt.hpp"

#include "platform/fs.hpp"
#include "platform/process.hpp"

#include <atomic>
#include <cstdio>

namespace platform {
namespace {

// running -> interrupted -> wound_up, or running -> ended. Only the first interruption leaves
// `running`; a run that ended first leaves later interruptions their usual effect.
enum phase : int { running, interrupted, wound_up, ended };
std::atomic<int> state{running};
std::atomic<const char*> first_interruption{nullptr};
std::atomic<bool> grace_cut_short{false};
std::atomic<void (*)()> wake_run{nullptr};

}  // namespace

const char* interruption() noexcept { return first_interruption.load(); }

namespace detail {

void set_wake(void (*wake)()) noexcept { wake_run = wake; }

interruption_kind begin_interruption(const char* what) noexcept {
  int expected = running;
  if (state.compare_exchange_strong(expected, interrupted)) {
    first_interruption = what;
    if (void (*wake)() = wake_run.load()) wake();
    return interruption_kind::first;
  }
  if (expected == ended) return interruption_kind::after_the_run;
  grace_cut_short = true;
  return interruption_kind::later;
}

void clean_up_after_interrupt(std::chrono::milliseconds grace, bool (*pause)(std::chrono::milliseconds)) noexcept {
  end_all_children();
  refuse_new_temp_dirs();
  // The run closes its report, and a case whose child has just ended removes its own
  // directories; removing them under its feet instead could let it create parts of them again.
  const auto until = std::chrono::steady_clock::now() + grace;
  while ((state.load() != wound_up || temp_dirs_in_use() > 0) && !grace_cut_short &&
         std::chrono::steady_clock::now() < until) {
    if (pause(std::chrono::milliseconds(10))) grace_cut_short = true;
  }
  remove_remaining_temp_dirs();
  std::fprintf(stderr, "error: test run interrupted (%s)\n", first_interruption.load());
  std::fflush(stderr);
}

}  // namespace detail

void wait_if_interrupted() noexcept {
  int expected = running;
  if (state.compare_exchange_strong(expected, ended) || expected == ended) return;
  state = wound_up;
  for (;;) detail::park();
}

}  // namespace platform
