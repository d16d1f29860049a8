// POSIX: what the guard of a run (guard.posix.cpp) and the suite that starts it agree on.
//
// The suite starts the guard with the child's three streams on 0, 1 and 2, its end of a socket
// on 3, the child's program and arguments after its own name, and the child's environment as
// its own. The guard starts the child and reports on the socket, in `guard_report`s: that the
// start failed, or how the child ended, as soon as it has. When the socket reaches its end (the
// suite asks by shutting its side down, or the suite has gone) the guard ends everything it
// holds and exits 0.
#pragma once

#include <signal.h>

#include <array>
#include <cstdint>

namespace platform::detail {

inline constexpr int guard_socket = 3;

// Only the suite ends a guard, by asking or by going, so the guard ignores these: a Ctrl+C at the
// terminal, or `timeout` signalling the suite's whole process group, reaches the guards too, and
// a guard ended by it would fail its run. The suite starts a guard with them blocked, so that
// one sent before the guard ignores them is held and then dropped.
inline constexpr std::array<int, 5> guard_ignored_signals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

struct guard_report {
  enum kind_type : std::int32_t { not_started = 1, ended = 2 };
  std::int32_t kind;
  std::int32_t value;  // not_started: errno; ended: the child's exit code, or its signal negated
};

}  // namespace platform::detail
