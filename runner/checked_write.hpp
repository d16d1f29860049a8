// Writes to a report's stream that fail loudly: a failed write ends the run or listing with the
// I/O-error outcome instead of a report that silently stops.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace runner {

// A write to the report's stream failed.
struct io_error {
  std::string description;
};

// Flushes `out`; a stream in a failed state throws io_error with the system's description.
void flush_checked(std::ostream& out);

// Writes `text` in one piece, then flush_checked.
void write_checked(std::ostream& out, std::string_view text);

}  // namespace runner
