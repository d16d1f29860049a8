// The misbehaviours of the fake CLI: what unfinished software does that the suite must survive
// with a bounded, clear and clean verdict. Each acts whatever command the CLI is given.
#pragma once

#include <optional>
#include <string_view>

namespace fake {

enum class misbehaviour {
  sleep,           // sleeps for ever (VESK_FAKE_SECONDS set: that long, then exits 0)
  grandchild,      // starts a copy of itself that sleeps for ever holding both outputs, then exits 0
  flood,           // writes VESK_FAKE_BYTES (default 256 MiB) to each output, then exits 0
  flood_invalid,   // the same in bytes that are never UTF-8 (0xFF)
  forbidden,       // writes a trampoline marker on standard error, then VESK_FAKE_BYTES (default
                   // 2 GiB) more there, then exits 0: a run that must fail, whatever the memory
  hold,            // starts a copy of itself that holds both outputs for 3 seconds, then exits 0 at once
  linger,          // runs as the stand-in, after leaving a process as detach does: a CLI that does
                   // its work and leaves a process behind (main.cpp)
  detach,          // leaves a process that sleeps for ever holding none of its streams, outside its
                   // process group (POSIX: a double fork and setsid; Windows: a detached process
                   // that inherits no handle), writes a line and exits 0
  detach_holding,  // the same, but the process left holds both outputs open
  close_stdout,    // closes its standard output and sleeps for ever
  crash,           // dies of an access violation / SIGSEGV
  ignore_term,     // ignores SIGTERM, SIGINT and SIGHUP (Ctrl+C) and sleeps for ever
  read_only,       // leaves in its home a directory it cannot write, holding an unreadable one (POSIX)
  deep,            // leaves in its home a tree 2,000 directories deep (POSIX)
  lock_tmp,        // makes the folder that holds its home read-only (POSIX)
  read_console,    // reads the console (Windows: CONIN$; POSIX: /dev/tty) once, as a prompt would,
                   // says what came of it on standard error and exits 0
  end_parent,      // ends the process that started it (Windows: TerminateProcess, as a CLI that
                   // stops the registered listener by its process id would end the suite; POSIX:
                   // SIGKILL, after leaving a process as detach_holding does), says on standard
                   // error that it did or why it could not, and exits 0
  attach_console,  // leaves its console for that of the process that started it and, there, writes,
                   // sends Ctrl+C and reads once (Windows), saying on standard error what came of it
  give_outputs,    // hands copies of both outputs to the process VESK_FAKE_HOLDER names (unset: the
                   // one that started it), which holds them open (Windows), says on standard error
                   // that it did or why it could not, and exits 0
  take_parent,     // reaches into the process that started it (Windows: a thread that ends it with
                   // status 0; its handle of the run's job, to leave a process outside the job),
                   // says on standard error that it did or why it could not, and exits 0
  // POSIX only, each after leaving a process as detach_holding does, then exiting 0:
  stop_parent,        // stops its parent (the run's guard) with SIGSTOP
  take_guard_socket,  // copies its parent's descriptor 3 (the guard's socket) into the process it
                      // leaves, then kills its parent
  kill_suite_group,   // sends SIGKILL to the process group of its parent's parent (the suite's)
  fork_bomb,          // leaves processes that each fork on for ever and call setsid, holding none
                      // of its streams; exits after a second
};

// The misbehaviour of this name (as the enumerator is spelt), if there is one.
std::optional<misbehaviour> misbehaviour_named(std::string_view name);

// Leaves a process that sleeps for ever holding none of the streams, outside the process group
// (as detach does).
void leave_process_behind();

// Does it; answers the exit status when it ends at all. When VESK_FAKE_READY names a folder,
// each process creates started.<pid> there once it runs (in the detach modes, the process left
// behind, once it has left), so that a test knows when to interrupt the suite.
int misbehave(misbehaviour how);

}  // namespace fake
