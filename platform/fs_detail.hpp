// Pieces of the file-system helpers that each platform file supplies to fs.cpp.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace platform::detail {

enum class create_outcome { created, exists, failed };

// The longest path of a temporary folder in which the suite's deepest path stays within the
// Windows path limit of 259 characters: a kept case's folder, a scratch home in it (".tmp" and
// six characters each) and, in the home, a listener's record or the host's manifest, with room
// for the files that the CLI makes there.
inline constexpr std::size_t longest_temp_parent = 259 - 2 * 11 - 58;

// Why no directory can be made in `parent`, the system's temporary folder (empty when the
// system gives none): temp_errc::no_temporary_folder, temp_errc::temporary_folder_too_long
// (Windows), or nothing.
std::error_code temp_parent_problem(const std::filesystem::path& parent) noexcept;

// Creates `dir` only if nothing of that name exists (mode 0700 on POSIX); `ec` is set only
// for `failed`.
create_outcome create_directory_exclusive(const std::filesystem::path& dir, std::error_code& ec) noexcept;

// Copies the content and permissions of `from` over `to` (created or truncated) with the
// system's own calls, so that a failure carries the system's own error: a full disk says so.
std::error_code copy_file_contents(const std::filesystem::path& from, const std::filesystem::path& to) noexcept;

// What stopped a removal: the first entry that resisted and the system's error.
struct removal_error {
  std::filesystem::path entry;
  std::error_code error;
};

// Removes `path` and, for a directory, everything below it, without following links, making
// directories in it writable where that is what stops it (the tree is the suite's own); true
// when nothing of it is left (also when it never existed). Otherwise `why`, when given, says
// what resisted.
bool remove_tree(const std::filesystem::path& path, removal_error* why = nullptr) noexcept;

}  // namespace platform::detail
