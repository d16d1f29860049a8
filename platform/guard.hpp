// POSIX: what the guard of a run (guard.posix.cpp) and the suite that starts it agree on.
//
// The suite starts the guard with the child's three streams on 0, 1 and 2, its end of a socket
// on 3, the child's program and arguments after its own name, and the child's environment as
// its own. The guard starts the child and reports on the socket, in `guard_report`s: that the
// start failed, or how the child ended, as soon as it has. When the socket reaches its end (the
// suite asks by shutting its side down, or the suite has gone) the guard ends everything it
// holds and exits 0.
#pragma once

#include <cstdint>

namespace platform::detail {

inline constexpr int guard_socket = 3;

struct guard_report {
  enum kind_type : std::int32_t { not_started = 1, ended = 2 };
  std::int32_t kind;
  std::int32_t value;  // not_started: errno; ended: the child's exit code, or its signal negated
};

}  // namespace platform::detail
