// The choice of report format and the checked writes every format goes through.
#include "report.hpp"

#include "platform/error.hpp"

#include <system_error>

namespace runner {
namespace {

using reporter_factory = std::unique_ptr<reporter> (*)(std::ostream&, const report_config&);

struct format_entry {
  report_format format;
  reporter_factory make;
};

constexpr format_entry formats[] = {
    {report_format::pretty, make_pretty_reporter},
    {report_format::terse, make_terse_reporter},
    {report_format::json, make_json_reporter},
    {report_format::junit, make_junit_reporter},
};

}  // namespace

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

std::unique_ptr<reporter> make_reporter(report_format format, std::ostream& out, const report_config& config) {
  for (const auto& entry : formats) {
    if (entry.format == format) return entry.make(out, config);
  }
  return make_pretty_reporter(out, config);
}

}  // namespace runner
