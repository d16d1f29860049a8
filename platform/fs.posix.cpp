// File-system helpers on POSIX: paths are bytes, created directories are private to the user.
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/fs_detail.hpp"
#include "platform/handle.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace platform {

std::filesystem::path system_temp_directory() {
  for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return std::filesystem::path(value);
  }
  return "/tmp";
}

namespace detail {

create_outcome create_directory_exclusive(const std::filesystem::path& dir, std::error_code& ec) noexcept {
  ec.clear();
  // 0700: no other local user can plant a file in it before the child runs.
  if (::mkdir(dir.c_str(), 0700) == 0) return create_outcome::created;
  if (errno == EEXIST) return create_outcome::exists;
  ec = last_error();
  return create_outcome::failed;
}

namespace {

int open_retrying(const char* path, int flags, mode_t mode = 0) noexcept {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::error_code copy_by_reading(int in, unique_handle& out) noexcept {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return last_error();
    if (got == 0) break;
    if (auto ec = write_all(out.get(), std::string_view(buffer, static_cast<std::size_t>(got)))) return ec;
  }
  // Errors of the close may mean that data never reached the disk.
  return out.reset();
}

}  // namespace

std::error_code copy_file_contents(const std::filesystem::path& from, const std::filesystem::path& to) noexcept {
  unique_handle in(open_retrying(from.c_str(), O_RDONLY));
  if (!in.valid()) return last_error();
  struct stat from_stat;
  if (::fstat(in.get(), &from_stat) != 0) return last_error();
  // Truncated only once it is known not to be the source itself.
  unique_handle out(open_retrying(to.c_str(), O_WRONLY | O_CREAT, S_IRUSR | S_IWUSR));
  if (!out.valid()) return last_error();
  struct stat to_stat;
  if (::fstat(out.get(), &to_stat) != 0) return last_error();
  if (to_stat.st_dev == from_stat.st_dev && to_stat.st_ino == from_stat.st_ino) {
    return std::make_error_code(std::errc::file_exists);
  }
  // The copy must be startable: it takes the source's permission bits, whatever the umask.
  // Only a regular file has a length and bits of its own (a device stays as it is).
  if (S_ISREG(to_stat.st_mode)) {
    if (::ftruncate(out.get(), 0) != 0) return last_error();
    if (::fchmod(out.get(), from_stat.st_mode & 07777) != 0) return last_error();
  }
  // Copied inside the kernel where it can (no pass through this process, and a clone of the
  // blocks on file systems that share them); read and write where it cannot.
  for (;;) {
    const ssize_t copied = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, std::size_t{1} << 30, 0);
    if (copied > 0) continue;
    if (copied == 0) break;
    if (errno == EINTR) continue;
    // Not offered between these files: nothing was copied yet, so the plain copy starts over.
    if ((errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF) &&
        ::lseek(in.get(), 0, SEEK_CUR) == 0) {
      return copy_by_reading(in.get(), out);
    }
    return last_error();
  }
  // Errors of the close may mean that data never reached the disk.
  return out.reset();
}

namespace {

// Empties the directory open as `fd` and closes it; true when nothing is left in it. One pass
// over the entries, whose types the listing already gives, and one call per entry.
bool empty_directory(int fd) noexcept {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return false;
  }
  bool emptied = true;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      emptied = emptied && errno == 0;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      is_dir = ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (is_dir) {
      const int sub = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0 || !empty_directory(sub) || ::unlinkat(::dirfd(dir), entry->d_name, AT_REMOVEDIR) != 0) {
        emptied = false;
      }
    } else if (::unlinkat(::dirfd(dir), entry->d_name, 0) != 0 && errno != ENOENT) {
      emptied = false;
    }
  }
  ::closedir(dir);
  return emptied;
}

}  // namespace

bool remove_tree(const std::filesystem::path& path) noexcept {
  const int fd = open_retrying(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    // A file or a link: removed itself, never what it points to.
    if (errno == ENOTDIR || errno == ELOOP) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    return false;
  }
  return empty_directory(fd) && (::rmdir(path.c_str()) == 0 || errno == ENOENT);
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
  detail::unique_handle out(fd);
  ec = detail::write_all(fd, bytes);
  // Errors of the close may mean that the data never reached the file, so they count.
  if (const std::error_code closed = out.reset(); !ec) ec = closed;
}

}  // namespace platform
