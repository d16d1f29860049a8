// File-system helpers on Windows: paths are wide strings, converted from and to UTF-8.
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/fs_detail.hpp"
#include "platform/handle.hpp"
#include "platform/wide_text.hpp"

#include "platform/win32.hpp"

#include <algorithm>

namespace platform {

std::filesystem::path system_temp_directory() {
  std::wstring buffer(MAX_PATH + 1, L'\0');
  for (;;) {
    const DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return {};
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(std::move(buffer));
    }
    // Too small: `length` is the size needed, terminator included.
    buffer.assign(length, L'\0');
  }
}

namespace detail {

std::error_code temp_parent_problem(const std::filesystem::path& parent) noexcept {
  if (parent.empty()) {
    // GetTempPathW fails on a TMP too long for it.
    std::wstring tmp(1, L'\0');
    const DWORD length = GetEnvironmentVariableW(L"TMP", tmp.data(), 1);
    return make_error_code(length > MAX_PATH ? temp_errc::temporary_folder_too_long : temp_errc::no_temporary_folder);
  }
  // Without its trailing separator.
  std::size_t length = parent.native().size();
  if (length > 0 && (parent.native().back() == L'\\' || parent.native().back() == L'/')) --length;
  if (length > longest_temp_parent) return make_error_code(temp_errc::temporary_folder_too_long);
  return {};
}

create_outcome create_directory_exclusive(const std::filesystem::path& dir, std::error_code& ec) noexcept {
  ec.clear();
  if (CreateDirectoryW(dir.c_str(), nullptr)) return create_outcome::created;
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return create_outcome::exists;
  ec = native_error(static_cast<int>(error));
  return create_outcome::failed;
}

std::error_code copy_file_contents(const std::filesystem::path& from, const std::filesystem::path& to) noexcept {
  // Content and attributes in one system call, whose own error names the cause.
  if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) return last_error();
  return {};
}

bool remove_tree(const std::filesystem::path& path, removal_error* why) noexcept {
  try {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (!ec) return true;
    // A read-only file cannot be deleted: the CLI may have made one. Cleared, then once more.
    for (std::filesystem::recursive_directory_iterator
             it(path, std::filesystem::directory_options::skip_permission_denied, ec),
         end;
         !ec && it != end; it.increment(ec)) {
      const DWORD attributes = GetFileAttributesW(it->path().c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        SetFileAttributesW(it->path().c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
      }
    }
    std::filesystem::remove_all(path, ec);
    if (!ec) return true;
    if (why != nullptr) *why = {path, ec};
    return false;
  } catch (...) {
    // Out of memory while walking the tree: it stays behind, like any failure.
    if (why != nullptr) why->error = std::make_error_code(std::errc::not_enough_memory);
    return false;
  }
}

}  // namespace detail

void write_file(const std::filesystem::path& file, std::string_view bytes, std::error_code& ec) {
  ec.clear();
  // Shared for reading and deleting, so a reader or a cleanup elsewhere is never refused.
  detail::unique_handle out(CreateFileW(file.c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
  if (out.get() == INVALID_HANDLE_VALUE) {
    ec = last_error();
    return;
  }
  ec = detail::write_all(out.get(), bytes);
  if (const std::error_code closed = out.reset(); !ec) ec = closed;
}

}  // namespace platform
