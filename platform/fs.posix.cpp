// File-system helpers on POSIX: paths are bytes, created directories are private to the user.
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/fs_detail.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace platform {

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::string(text));
}

std::string path_to_utf8(const std::filesystem::path& path) { return path.native(); }

std::filesystem::path system_temp_directory() {
  for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return std::filesystem::path(value);
  }
  return "/tmp";
}

namespace detail {

create_outcome create_directory_exclusive(const std::filesystem::path& dir,
                                          std::error_code& ec) noexcept {
  ec.clear();
  // 0700: no other local user can plant a file in it before the child runs.
  if (::mkdir(dir.c_str(), 0700) == 0) return create_outcome::created;
  if (errno == EEXIST) return create_outcome::exists;
  ec = last_error();
  return create_outcome::failed;
}

}  // namespace detail

void write_file(const std::filesystem::path& file, std::string_view bytes, std::error_code& ec) {
  ec.clear();
  int fd;
  do {
    fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    ec = last_error();
    return;
  }
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), std::min<std::size_t>(bytes.size(), SSIZE_MAX));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write that takes nothing without an error would spin for ever.
      ec = written < 0 ? last_error() : std::make_error_code(std::errc::io_error);
      ::close(fd);
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  // Not retried on EINTR: the descriptor is released either way. Other errors may mean the
  // data never reached the file, so they count.
  if (::close(fd) != 0 && errno != EINTR) ec = last_error();
}

}  // namespace platform
