// Canonical paths on POSIX systems.
#include "handoff/canonical.hpp"

#include <climits>
#include <cstdlib>
#include <memory>

namespace handoff::detail {

std::optional<std::string> canonical_path(std::string_view path) noexcept {
  try {
    // A NUL inside the text would silently cut the path short.
    if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string terminated(path);
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(terminated.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace handoff::detail
