// File system paths as UTF-8 text and back: the project's one conversion.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#ifdef _WIN32
#include "platform/wide_text.hpp"
#endif

namespace platform {

// UTF-8 text <-> native path: wide on Windows (ill-formed input becomes U+FFFD either way),
// the bytes themselves on POSIX.
inline std::filesystem::path path_from_utf8(std::string_view text) {
#ifdef _WIN32
  return std::filesystem::path(widen(text));
#else
  return std::filesystem::path(std::string(text));
#endif
}

inline std::string path_to_utf8(const std::filesystem::path& path) {
#ifdef _WIN32
  return narrow(path.native());
#else
  return path.native();
#endif
}

}  // namespace platform
