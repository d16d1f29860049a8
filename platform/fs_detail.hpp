// Pieces of the file-system helpers that each platform file supplies to fs.cpp.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace platform::detail {

enum class create_outcome { created, exists, failed };

// Creates `dir` only if nothing of that name exists (mode 0700 on POSIX); `ec` is set only
// for `failed`.
create_outcome create_directory_exclusive(const std::filesystem::path& dir, std::error_code& ec) noexcept;

// Copies the content and permissions of `from` over `to` (created or truncated) with the
// system's own calls, so that a failure carries the system's own error: a full disk says so.
std::error_code copy_file_contents(const std::filesystem::path& from, const std::filesystem::path& to) noexcept;

// Removes `path` and, for a directory, everything below it, without following links; true when
// nothing of it is left (also when it never existed).
bool remove_tree(const std::filesystem::path& path) noexcept;

}  // namespace platform::detail
