// File-system helpers the fixtures and the hand-off library need, UTF-8 in and out.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// UTF-8 text <-> native path (wide on Windows, bytes on POSIX).
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

// The platform's temporary directory: TMPDIR and its kin on POSIX, GetTempPathW on Windows.
std::filesystem::path system_temp_directory();

// Makes the name of one candidate: ".tmp" and six characters of A-Z, a-z, 0-9.
using temp_name_source = std::function<std::string()>;
temp_name_source random_temp_names();

// Creates a new directory with a unique name in `parent` (exclusive creation, mode 0700 on
// POSIX). Tries up to 65,536 names; then fails with "too many temporary files exist".
std::filesystem::path create_temp_directory(const std::filesystem::path& parent,
                                            const temp_name_source& names, std::error_code& ec);

// Owns a directory tree: the destructor removes it and ignores errors.
class temp_dir {
 public:
  temp_dir() = default;
  explicit temp_dir(std::filesystem::path path) : path_(std::move(path)) {}
  temp_dir(temp_dir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  temp_dir& operator=(temp_dir&& other) noexcept;
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  ~temp_dir();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A new directory in the system temporary directory, owned by the returned handle.
temp_dir make_temp_dir(std::error_code& ec);

// Writes `bytes` as the whole content of `file` (created or truncated).
void write_file(const std::filesystem::path& file, std::string_view bytes, std::error_code& ec);

}  // namespace platform
