// Helpers the project's own tests share: files, the process's environment, a stand-in for the
// environment that the runner reads through a function pointer, and case entries made up.
#pragma once

#include "platform/path_text.hpp"

#include "runner/case_table.hpp"

#ifdef _WIN32
#include "platform/win32.hpp"
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace test_support {

// The whole content of a file, byte for byte ("" when it cannot be read).
inline std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A path as UTF-8 text.
inline std::string text_of(const std::filesystem::path& path) { return platform::path_to_utf8(path); }

// Sets a variable of this process for the life of the object, then removes it. The invalid
// form gives it a value that is not text (a lone surrogate where the environment is UTF-16).
class scoped_env {
 public:
  scoped_env(std::string name, const std::string& value) : name_(std::move(name)) {
#ifdef _WIN32
    SetEnvironmentVariableW(wide(name_).c_str(), wide(value).c_str());
#else
    ::setenv(name_.c_str(), value.c_str(), 1);
#endif
  }

  static scoped_env invalid(std::string name) {
#ifdef _WIN32
    scoped_env env(std::move(name), "");
    SetEnvironmentVariableW(wide(env.name_).c_str(), L"\xD800");
    return env;
#else
    return scoped_env(std::move(name), "\xff");
#endif
  }

  scoped_env(scoped_env&& other) noexcept : name_(std::move(other.name_)) { other.name_.clear(); }
  scoped_env(const scoped_env&) = delete;
  scoped_env& operator=(const scoped_env&) = delete;
  scoped_env& operator=(scoped_env&&) = delete;

  ~scoped_env() {
    if (name_.empty()) return;
#ifdef _WIN32
    SetEnvironmentVariableW(wide(name_).c_str(), nullptr);
#else
    ::unsetenv(name_.c_str());
#endif
  }

 private:
#ifdef _WIN32
  // Names and values of the tests are ASCII.
  static std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }
#endif
  std::string name_;
};

// The environment that code reading settings through a plain function pointer sees in a test:
// fill `fake_env`, pass `fake_getenv`.
using env_map = std::map<std::string, std::string, std::less<>>;
inline env_map fake_env;

inline std::optional<std::string> fake_getenv(std::string_view name) {
  const auto found = fake_env.find(name);
  if (found == fake_env.end()) return std::nullopt;
  return found->second;
}

// A made-up case entry: only what selection and the reports look at.
inline runner::case_entry sample_entry(std::string_view name, bool ignored = false, std::string_view reason = {},
                                       runner::expected_outcome expected = runner::expected_outcome::pass) {
  runner::case_entry entry{};
  entry.name = name;
  entry.ignored = ignored;
  entry.ignore_reason = reason;
  entry.expected = expected;
  return entry;
}

}  // namespace test_support
