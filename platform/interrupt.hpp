// What the suite does when it is interrupted: nothing of the run may outlive it.
#pragma once

#include <chrono>

namespace platform {

// From the first call on, the first SIGINT, SIGTERM or SIGHUP (Windows: Ctrl+C, Ctrl+Break,
// closing the console) ends every running child's process tree, refuses new children and
// scratch directories, gives the cases at most `grace` to remove their own, removes what is
// left, writes one line to standard error and ends the process as the interruption would have
// (POSIX: the same signal at its default action; Windows: status STATUS_CONTROL_C_EXIT). A
// second interruption ends the process at once. Later calls change nothing.
void handle_interrupts(std::chrono::milliseconds grace) noexcept;

// Returns when no interruption is being handled; otherwise waits for the process to end, so
// that a run finishing at that moment cannot exit with a status of its own first.
void wait_if_interrupted() noexcept;

namespace detail {
// The part every platform shares: ends the children, lets the cases release their directories,
// removes the rest and writes the line naming `what` (the signal or console event).
void clean_up_after_interrupt(const char* what, std::chrono::milliseconds grace) noexcept;
}  // namespace detail

}  // namespace platform
