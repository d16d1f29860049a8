// The checked writes every report format goes through.
#include "runner/checked_write.hpp"

#include "platform/error.hpp"

#include <system_error>

namespace runner {

void flush_checked(std::ostream& out) {
  out.flush();
  if (out.fail()) {
    // The error of the failed write is the best description there is; a stream buffer that
    // fails without a system call leaves none.
    const std::error_code error = platform::last_stream_error();
    throw io_error{error ? error.message() : "failed to write to the output stream"};
  }
}

void write_checked(std::ostream& out, std::string_view text) {
  platform::clear_last_error();  // an error left over from elsewhere must not name this one
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  flush_checked(out);
}

}  // namespace runner
