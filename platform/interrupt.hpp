// What the suite does when it is interrupted: nothing of the run may outlive it.
#pragma once

#include <chrono>

namespace platform {

// From the first call on, the first SIGINT, SIGTERM or SIGHUP (Windows: Ctrl+C, Ctrl+Break,
// closing the console) interrupts the run: `wake` is called (on another thread, so it may only
// notify), every running child's process tree ends, new children and scratch directories are
// refused, the run gets at most `grace` to wind up (wait_if_interrupted) and the cases to
// release their scratch directories, what is left is removed (what cannot be is named), one line
// goes to standard error and the process ends as the first interruption would have ended it
// (POSIX: that signal at its default action; Windows: status STATUS_CONTROL_C_EXIT). Later
// interruptions only cut the grace short. A signal that was ignored when the suite started
// stays ignored. Later calls change nothing.
void handle_interrupts(std::chrono::milliseconds grace, void (*wake)() = nullptr) noexcept;

// The name of the interruption being handled ("SIGINT", "Ctrl+C", ...), or null.
const char* interruption() noexcept;

// The end of a run. Returns when no interruption is being handled; an interruption after that
// takes its usual effect, as if none were handled. Otherwise lets the clean-up go on and waits
// for the process to end, so that the run cannot exit with a status of its own first.
void wait_if_interrupted() noexcept;

namespace detail {

enum class interruption_kind { first, later, after_the_run };

// Every platform's handler calls this on each interruption. For the first: records `what` and
// wakes the run. For a later one while the clean-up runs: cuts its grace short.
interruption_kind begin_interruption(const char* what) noexcept;

// The clean-up after the first interruption, on the thread that handles it: ends the children,
// waits (at most `grace`, and only until a later interruption) for the run to wind up and the
// cases to release their directories, removes the rest and writes the line. `pause` waits up to
// the given time and answers whether a later interruption came meanwhile.
void clean_up_after_interrupt(std::chrono::milliseconds grace, bool (*pause)(std::chrono::milliseconds)) noexcept;

// Keeps handle_interrupts' `wake` for begin_interruption.
void set_wake(void (*wake)()) noexcept;

// Waits for ever (the clean-up ends the process meanwhile).
void park() noexcept;

}  // namespace detail

}  // namespace platform
