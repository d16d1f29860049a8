// Parts of the process runner that every platform shares: request checks, command-line quoting.
#include "platform/process.hpp"

#include <new>
#include <system_error>

namespace platform {
namespace {

bool has_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

void append_argument(std::string& line, const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
    line += arg;
    return;
  }
  line += '"';
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count as escapes only in front of a quote: there they are doubled, and the
    // quote itself gets one more.
    line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    line += c;
  }
  // The closing quote follows, so trailing backslashes are doubled too.
  line.append(backslashes * 2, '\\');
  line += '"';
}

}  // namespace

std::string windows_command_line(const std::string& program, const std::vector<std::string>& args) {
  std::string line;
  // The runtime reads the program name up to the next quote, without escapes; a path holds no
  // quotes, so plain quotes around it suffice.
  if (program.empty() || program.find_first_of(" \t") != std::string::npos) {
    line += '"';
    line += program;
    line += '"';
  } else {
    line += program;
  }
  for (const std::string& arg : args) {
    line += ' ';
    append_argument(line, arg);
  }
  return line;
}

namespace detail {

std::error_code check_request(const run_request& request) noexcept {
  const auto refused = std::make_error_code(std::errc::invalid_argument);
  if (request.program.empty() || has_nul(request.program)) return refused;
  for (const std::string& arg : request.args) {
    if (has_nul(arg)) return refused;
  }
  for (const auto& [name, value] : request.env) {
    // A name holding '=' would be read back as another name with another value.
    if (name.empty() || name.find('=') != std::string::npos || has_nul(name) || has_nul(value)) {
      return refused;
    }
  }
  for (const std::string& name : request.env_unset) {
    if (name.empty() || name.find('=') != std::string::npos || has_nul(name)) return refused;
  }
  return {};
}

}  // namespace detail

run_result run(const run_request& request, std::error_code& ec) noexcept {
  ec.clear();
  if ((ec = detail::check_request(request))) return {};
  try {
    return detail::run_platform(request, ec);
  } catch (const std::bad_alloc&) {
    ec = std::make_error_code(std::errc::not_enough_memory);
  } catch (const std::system_error& e) {
    ec = e.code();
  } catch (...) {
    ec = std::make_error_code(std::errc::io_error);
  }
  return {};
}

}  // namespace platform
