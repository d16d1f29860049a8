// The table from format name to factory.
#include "runner/report_formats.hpp"

namespace runner {
namespace {

using reporter_factory = std::unique_ptr<reporter> (*)(std::ostream&, const report_config&);

struct format_entry {
  report_format format;
  reporter_factory make;
};

// Rows are matched by their format field, not by position, so their order is free. A new format
// needs a row here, or make_reporter falls through to the pretty reporter for it without an error.
constexpr format_entry formats[] = {
    {report_format::pretty, make_pretty_reporter},
    {report_format::terse, make_terse_reporter},
    {report_format::json, make_json_reporter},
    {report_format::junit, make_junit_reporter},
};

}  // namespace

std::unique_ptr<reporter> make_reporter(report_format format, std::ostream& out, const report_config& config) {
  for (const auto& entry : formats) {
    if (entry.format == format) return entry.make(out, config);
  }
  return make_pretty_reporter(out, config);
}

}  // namespace runner
