// The choice of report format and the checked writes every format goes through.
#include "report.hpp"

#include "platform/error.hpp"
#include "platform/fs.hpp"

#include <fstream>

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

void run_tally::record(case_result result) {
  switch (result.kind) {
    case result_kind::ok:
      ++passed;
      passes.push_back(std::move(result));
      break;
    case result_kind::failed:
    case result_kind::failed_with_note:
      ++failed;
      failures.push_back(std::move(result));
      break;
    case result_kind::failed_on_time:
      ++failed;
      time_failures.push_back(std::move(result));
      break;
    case result_kind::ignored:
      ++ignored;
      ignores.push_back(std::move(result));
      break;
    case result_kind::benchmark: ++measured; break;
  }
}

multi_reporter::multi_reporter(report_format format, std::ostream& out, const report_config& config) {
  reporters_.push_back(make_reporter(format, out, config));
}

std::ostream& multi_reporter::open_file(const std::string& path) {
  // Opened by its wide path on Windows, so that any name works.
  platform::clear_last_error();
  auto file = std::make_unique<std::ofstream>(platform::path_from_utf8(path), std::ios::binary | std::ios::trunc);
  flush_checked(*file);  // a file that could not be created leaves the stream failed
  files_.push_back(std::move(file));
  return *files_.back();
}

void multi_reporter::add_log_file(const std::string& path) { reporters_.push_back(make_log_reporter(open_file(path))); }

void multi_reporter::add_report_file(report_format format, const std::string& path, const report_config& config) {
  reporters_.push_back(make_reporter(format, open_file(path), config));
}

// The reporters go first: they write to the files.
multi_reporter::~multi_reporter() { reporters_.clear(); }

std::unique_ptr<reporter> make_reporter(report_format format, std::ostream& out, const report_config& config) {
  for (const auto& entry : formats) {
    if (entry.format == format) return entry.make(out, config);
  }
  return make_pretty_reporter(out, config);
}

}  // namespace runner
