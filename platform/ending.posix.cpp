// How a child ended on POSIX: the signal, by the C library's name for it.
#include "platform/ending.hpp"

#include <string.h>

namespace platform {

std::optional<std::string> abnormal_ending(std::int32_t, int signal) {
  if (signal <= 0) return std::nullopt;
  const char* name = ::sigabbrev_np(signal);
  return name != nullptr ? "signal SIG" + std::string(name) : "signal " + std::to_string(signal);
}

}  // namespace platform
