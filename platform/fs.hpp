// File-system helpers the fixtures and the hand-off library need, UTF-8 in and out.
#pragma once

#include "platform/path_text.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// The platform's temporary directory: TMPDIR and its kin on POSIX, GetTempPathW on Windows.
std::filesystem::path system_temp_directory();

// Makes the name of one candidate: ".tmp" and six characters of A-Z, a-z, 0-9, drawn from a
// random engine of the calling thread (seeded per thread), so any number of threads may call.
using temp_name_source = std::function<std::string()>;
temp_name_source random_temp_names();

// Errors of the temporary-directory facility that the system has no number for.
enum class temp_errc {
  too_many_temporary_files = 1,  // "too many temporary files exist"
  no_temporary_folder,           // the system gives none (Windows: GetTempPathW fails)
  temporary_folder_too_long,     // its path leaves the suite's folders no room under the system's
                                 // path limit (Windows)
};
std::error_code make_error_code(temp_errc code) noexcept;

// How many names create_temp_directory tries before it gives up.
inline constexpr unsigned temp_name_attempts = 65536;

// Creates a new directory with a unique name in `parent` (exclusive creation, mode 0700 on
// POSIX). A name that exists already is replaced by the next one from `names`, up to 65,536
// names in all; then fails with temp_errc::too_many_temporary_files. Any other error of the
// creation fails at once. Returns the new directory's absolute path.
std::filesystem::path create_temp_directory(const std::filesystem::path& parent, const temp_name_source& names,
                                            std::error_code& ec);

// Owns a directory tree: the destructor removes it and ignores errors. A handle of a directory
// made by make_temp_dir_in owns nothing: the directory goes, or stays, with its parent.
class temp_dir {
 public:
  temp_dir() = default;
  explicit temp_dir(std::filesystem::path path, bool owned = true) : path_(std::move(path)), owned_(owned) {}
  temp_dir(temp_dir&& other) noexcept : path_(std::move(other.path_)), owned_(other.owned_) { other.path_.clear(); }
  temp_dir& operator=(temp_dir&& other) noexcept;
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  ~temp_dir();

  const std::filesystem::path& path() const { return path_; }

  // Leaves a directory that make_temp_dir made where it is for good: neither the handle nor the
  // end of the run removes it, only an interruption of the run does. False, and the handle
  // still owns it, once the run is interrupted.
  bool keep() noexcept;

 private:
  std::filesystem::path path_;
  bool owned_ = true;
};

// A new directory in the system temporary directory, owned by the returned handle and named by
// `names`. Fails with std::errc::operation_canceled once refuse_new_temp_dirs has run.
temp_dir make_temp_dir(std::error_code& ec, const temp_name_source& names = random_temp_names());

// A new directory inside `parent`, a directory that make_temp_dir made, with a handle that owns
// nothing: for a run that keeps the scratch directories of a case, so that they stay or go with
// one folder of the case. Fails as make_temp_dir does.
temp_dir make_temp_dir_in(const std::filesystem::path& parent, std::error_code& ec,
                          const temp_name_source& names = random_temp_names());

// The failure `ec` of make_temp_dir (`parent` empty) or make_temp_dir_in as a message says it,
// naming the directory the new one was to be made in: "cannot create a directory in /tmp:
// Permission denied".
std::string temp_dir_error(const std::error_code& ec, const std::filesystem::path& parent = {});

// Why no case could make a directory in the system's temporary folder (the system gives none,
// or, on Windows, its path leaves the suite's folders no room under the system's path limit),
// in the words of temp_dir_error; empty when there is no such reason.
std::string temp_folder_problem();

// Makes every later make_temp_dir and temp_dir::keep fail, and removes the directories kept so
// far: for a suite that was interrupted, which leaves nothing behind.
void refuse_new_temp_dirs() noexcept;

// Removes every directory that make_temp_dir made and that is still there: one whose handle
// is still alive, or whose removal failed (for lack of descriptors or memory, say). Each one
// that still cannot be removed is named on standard error with the entry that resisted and
// why, and forgotten, so that it is named once. Returns how many were left.
std::size_t remove_remaining_temp_dirs() noexcept;

// How many directories that make_temp_dir made are still there.
std::size_t temp_dirs_in_use() noexcept;

// Writes `bytes` as the whole content of `file` (created or truncated), exactly as given:
// binary, no newline translation.
void write_file(const std::filesystem::path& file, std::string_view bytes, std::error_code& ec);

}  // namespace platform

template <>
struct std::is_error_code_enum<platform::temp_errc> : std::true_type {};
