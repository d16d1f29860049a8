// One reporter that hands every event to the chosen format and to each report file.
#include "runner/multi_reporter.hpp"

#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "runner/checked_write.hpp"
#include "runner/report_formats.hpp"

#include <fstream>

namespace runner {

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

}  // namespace runner
