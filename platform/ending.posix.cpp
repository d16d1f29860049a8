// How a child ended on POSIX: the signal, by the C library's name for it.
#include "platform/ending.hpp"

#include <string.h>

namespace platform {

std::string signal_name(int signal) {
  const char* abbreviation = ::sigabbrev_np(signal);
  return abbreviation != nullptr ? "SIG" + std::string(abbreviation) : "signal " + std::to_string(signal);
}

std::optional<std::string> abnormal_ending(std::int32_t, int signal) {
  if (signal <= 0) return std::nullopt;
  std::string name = signal_name(signal);
  if (name.starts_with("SIG")) name.insert(0, "signal ");
  return name;
}

}  // namespace platform
