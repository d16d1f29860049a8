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
#include <vector>

namespace platform {

std::filesystem::path system_temp_directory() {
  for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return std::filesystem::path(value);
  }
  return "/tmp";
}

namespace detail {

std::error_code temp_parent_problem(const std::filesystem::path& parent) noexcept {
  // No path limit of the kind here.
  if (parent.empty()) return make_error_code(temp_errc::no_temporary_folder);
  return {};
}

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

// A directory on the way down a tree being removed.
struct level {
  dev_t dev;
  ino_t ino;
  std::string name;               // its name in the level above; empty for the top
  std::vector<std::string> kept;  // entries that resisted, not to be tried again
};

int open_directory_at(int parent, const char* name) noexcept {
  return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Opens the directory `name` in `parent`, making it readable and searchable first if that is
// what stops it: the CLI may have made it so.
int enter(int parent, const char* name) noexcept {
  int fd = open_directory_at(parent, name);
  if (fd < 0 && errno == EACCES && ::fchmodat(parent, name, S_IRWXU, 0) == 0) fd = open_directory_at(parent, name);
  return fd;
}

// Removes `name` from the directory `dir` (`flags`: AT_REMOVEDIR for an empty directory),
// making `dir` writable first if that is what stops it.
bool remove_entry(int dir, const char* name, int flags) noexcept {
  if (::unlinkat(dir, name, flags) == 0 || errno == ENOENT) return true;
  if (errno != EACCES && errno != EPERM) return false;
  const int refused = errno;
  if (::fchmod(dir, S_IRWXU) != 0) {
    errno = refused;
    return false;
  }
  return ::unlinkat(dir, name, flags) == 0 || errno == ENOENT;
}

// Empties the tree below the directory open as `top` (closed here), one level at a time: a
// level is closed before the next one down is entered and found again through "..", checked
// to be the same directory, so that any depth takes two descriptors. Returns true when nothing
// is left below `top`; otherwise `why` names the first entry that resisted.
bool empty_tree(int top, const std::filesystem::path& path, removal_error& why) {
  std::vector<level> levels;
  bool emptied = true;
  auto resisted = [&](std::string_view entry, int error) {
    if (!emptied) return;
    emptied = false;
    std::filesystem::path where = path;
    for (std::size_t i = 1; i < levels.size(); ++i) where /= levels[i].name;
    why = {entry.empty() ? where : where / entry, std::error_code(error, std::generic_category())};
  };
  struct stat st;
  if (::fstat(top, &st) != 0) {
    resisted({}, errno);
    ::close(top);
    return false;
  }
  levels.push_back({st.st_dev, st.st_ino, {}, {}});
  int fd = top;
  for (;;) {
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      resisted({}, errno);
      ::close(fd);
      return false;
    }
    // One pass: every other entry goes, the first directory found is entered.
    int down = -1;
    std::string down_name;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) {
        if (errno != 0) {
          resisted({}, errno);
          levels.back().kept.emplace_back();  // the level cannot be emptied
        }
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == ".." || std::ranges::find(levels.back().kept, name) != levels.back().kept.end()) {
        continue;
      }
      bool is_dir = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        is_dir = ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      if (!is_dir) {
        if (!remove_entry(::dirfd(dir), entry->d_name, 0)) {
          resisted(name, errno);
          levels.back().kept.emplace_back(name);
        }
        continue;
      }
      down = enter(::dirfd(dir), entry->d_name);
      if (down >= 0 && ::fstat(down, &st) == 0) {
        down_name = name;
        break;
      }
      resisted(name, errno);
      levels.back().kept.emplace_back(name);
      if (down >= 0) ::close(down);
      down = -1;
    }
    if (down >= 0) {
      ::closedir(dir);
      levels.push_back({st.st_dev, st.st_ino, std::move(down_name), {}});
      fd = down;
      continue;
    }
    if (levels.size() == 1) {
      ::closedir(dir);
      return levels.back().kept.empty();
    }
    // This level is as empty as it gets: back up, and remove it if it is empty.
    const int up = open_directory_at(::dirfd(dir), "..");
    const int up_error = errno;
    ::closedir(dir);
    level done = std::move(levels.back());
    levels.pop_back();
    if (up < 0 || ::fstat(up, &st) != 0 || st.st_dev != levels.back().dev || st.st_ino != levels.back().ino) {
      // Moved while it was being removed: nothing above can be trusted any more.
      resisted(done.name, up < 0 ? up_error : ESTALE);
      if (up >= 0) ::close(up);
      return false;
    }
    fd = up;
    if (!done.kept.empty()) {
      levels.back().kept.push_back(std::move(done.name));
    } else if (!remove_entry(fd, done.name.c_str(), AT_REMOVEDIR)) {
      resisted(done.name, errno);
      levels.back().kept.push_back(std::move(done.name));
    }
  }
}

}  // namespace

bool remove_tree(const std::filesystem::path& path, removal_error* why) noexcept {
  removal_error ignored;
  removal_error& out = why != nullptr ? *why : ignored;
  int fd = open_retrying(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0 && errno == EACCES && ::chmod(path.c_str(), S_IRWXU) == 0) {
    fd = open_retrying(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  }
  auto failed = [&](const std::filesystem::path& entry) {
    try {
      out = {entry, last_error()};
    } catch (...) {
      // No memory for the name: the error alone.
      out.error = last_error();
    }
    return false;
  };
  if (fd < 0) {
    if (errno == ENOENT) return true;
    // A file or a link: removed itself, never what it points to.
    if (errno == ENOTDIR || errno == ELOOP) return ::unlink(path.c_str()) == 0 || errno == ENOENT || failed(path);
    return failed(path);
  }
  // An interrupted run's clean-up and a case's own release may remove the same tree at once: an
  // entry or level that vanished under one pass is gone, as wanted, and the next pass from the
  // top no longer finds it.
  for (int pass = 1;; ++pass) {
    try {
      if (empty_tree(fd, path, out)) break;
    } catch (...) {
      // Out of memory on the way: what is left stays, and a later attempt may find memory.
      errno = ENOMEM;
      return failed(path);
    }
    if (out.error != std::errc::no_such_file_or_directory || pass == 3) return false;
    fd = open_retrying(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0) return errno == ENOENT || failed(path);
  }
  return ::rmdir(path.c_str()) == 0 || errno == ENOENT || failed(path);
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
