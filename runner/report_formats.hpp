// The report formats by name: one factory per format, one per file in report_*.cpp.
#pragma once

#include "runner/reporter.hpp"
#include "runner/run_options.hpp"

#include <memory>
#include <ostream>

namespace runner {

// The format `format`; make_reporter picks among the factories below.
std::unique_ptr<reporter> make_reporter(report_format format, std::ostream& out, const report_config& config);

std::unique_ptr<reporter> make_pretty_reporter(std::ostream& out, const report_config& config);
std::unique_ptr<reporter> make_terse_reporter(std::ostream& out, const report_config& config);
std::unique_ptr<reporter> make_json_reporter(std::ostream& out, const report_config& config);
std::unique_ptr<reporter> make_junit_reporter(std::ostream& out, const report_config& config);

// The plain result log of --logfile.
std::unique_ptr<reporter> make_log_reporter(std::ostream& out);

}  // namespace runner
