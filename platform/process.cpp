// Parts of the process runner that every platform shares: the checks of a request.
#include "platform/process.hpp"

#include <new>
#include <system_error>

namespace platform {
namespace {

bool has_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

}  // namespace

namespace detail {

std::error_code check_request(const run_request& request) noexcept {
  const auto refused = std::make_error_code(std::errc::invalid_argument);
  if (request.program.empty() || has_nul(request.program) || has_nul(request.guard)) return refused;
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
