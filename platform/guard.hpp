// POSIX: what the guard of a run (guard.posix.cpp) and the suite that starts it agree on.
//
// The suite starts the guard in a session of its own (so that no signal sent to the suite's
// process group reaches it or its run, at any moment), with the child's three streams on 0, 1
// and 2, its end of a socket on 3, the child's program and arguments after its own name, and the
// child's environment as its own. The guard starts the child and reports on the socket, in
// `guard_report`s, each followed by `length` bytes: that the child started, or why it did not;
// how the child ended, as soon as it has; that nothing of the run is left once that is so; and,
// when it ends the run, each process it then found still running after the child's end. When
// the socket reaches its end (the suite asks by shutting its side down, or the suite has gone)
// the guard ends everything it holds and exits 0.
#pragma once

#include <signal.h>

#include <cstdint>

namespace platform::detail {

inline constexpr int guard_socket = 3;

// What a terminal or `timeout` sends to a whole process group. A new guard is in the suite's
// group until it has its own session, and the spawn holds every signal meanwhile, so one sent to
// the group in that moment would end the guard as soon as its mask is set. The guard starts with
// these blocked and drops what is pending of them before it takes them at their default again.
inline constexpr int group_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

struct guard_report {
  enum kind_type : std::int32_t {
    started = 1,      // value: the child's process id
    not_started = 2,  // value: errno
    ended = 3,        // value: the child's exit code, or its signal negated
    tree_empty = 4,   // the child has ended and no process of its tree is left
    stray = 5,        // value: a process id; its command line follows
  };
  std::int32_t kind;
  std::int32_t value;
  std::uint32_t length;  // bytes that follow
};

}  // namespace platform::detail
