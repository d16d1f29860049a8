// Checks and fixture steps that end the running case with one message.
#pragma once

#include <concepts>
#include <source_location>
#include <string>
#include <string_view>
#include <system_error>

namespace runner {

// Thrown by a failed check; caught at the case boundary on the case's thread.
struct check_failure {
  std::string message;
  std::source_location where;
};

[[noreturn]] void fail(std::string message, std::source_location where = std::source_location::current());

// "assertion failed: {text}"
void check(bool ok, std::string_view text, std::source_location where = std::source_location::current());

// The case's own message alone.
void check_msg(bool ok, std::string_view message, std::source_location where = std::source_location::current());

// Three-line reports: "assertion `left == right` failed[: message]", "  left: ...", " right: ...".
std::string equality_report(std::string_view op, std::string_view left, std::string_view right,
                            std::string_view message = {});

// A checked value as the equality report prints it: text as it is, numbers in decimal.
template <typename T>
std::string value_text(const T& value) {
  if constexpr (std::same_as<T, std::string> || std::same_as<T, std::string_view>)
    return std::string(value);
  else
    return std::to_string(value);
}

template <typename L, typename R>
void check_eq(const L& left, const R& right, std::string_view message = {},
              std::source_location where = std::source_location::current()) {
  if (!(left == right)) fail(equality_report("==", value_text(left), value_text(right), message), where);
}

template <typename L, typename R>
void check_ne(const L& left, const R& right, std::string_view message = {},
              std::source_location where = std::source_location::current()) {
  if (!(left != right)) fail(equality_report("!=", value_text(left), value_text(right), message), where);
}

// Failed fixture step: "{unexpected error message}: {description}".
void check_ok(const std::error_code& ec, std::source_location where = std::source_location::current());
[[noreturn]] void fail_error(std::string_view description,
                             std::source_location where = std::source_location::current());

// Failed fixture step of platform::make_temp_dir: the description names where the directory
// was to be made (platform::temp_dir_error).
void check_temp_dir(const std::error_code& ec, std::source_location where = std::source_location::current());

// Run failure and the copy's failure: "{message}: {description}".
void check_ok(const std::error_code& ec, std::string_view message,
              std::source_location where = std::source_location::current());

// Missing value: the runner's standard message.
[[noreturn]] void fail_missing(std::source_location where = std::source_location::current());

// Texts of the standard messages (also used by the tests).
inline constexpr std::string_view unexpected_error_message = "unexpected error result";
inline constexpr std::string_view missing_value_message = "a required value is missing";

}  // namespace runner
