// The file system's canonical path of an existing file (internal to handoff).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace handoff::detail {

// The absolute path of the existing file or directory `path`, with links resolved, as the
// system reports it (UTF-8); nullopt when it does not exist or cannot be opened.
std::optional<std::string> canonical_path(std::string_view path) noexcept;

}  // namespace handoff::detail
