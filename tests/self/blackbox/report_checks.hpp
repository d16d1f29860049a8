// What the black-box tests know of the suite's reports: the case table as the suite lists it,
// the failure each fake CLI must cause, the masks that take what changes from run to run out
// of a report, and the checks that read a machine-readable report the way a consumer would.
#pragma once

#include "tests/self/blackbox/harness.hpp"

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace blackbox {

// The suite's case table as its own JSON listing gives it: every entry, in table order.
struct listed_case {
  std::string name;
  bool ignored = false;
};
std::vector<listed_case> case_table(const lane& lane, std::string_view suite_key = "suite");

// An entry of fault_messages.json: the case that the fault `key` must fail, and its message,
// where "{*}" stands for any non-empty text without a line break (a temporary path, a
// system's error description).
struct fault {
  std::string key;
  std::string case_name;
  std::string message;
};
inline void PrintTo(const fault& fault, std::ostream* out) { *out << fault.key; }
std::vector<fault> fault_table();  // in the file's order
fault fault_named(std::string_view key);
// The suite against a CLI with that fault, with `args`: the suite of the fake, told which fault
// to commit; for "missing_cli", a suite built against a path where nothing lies.
command fault_suite(const lane& lane, const fault& fault, std::vector<std::string> args);

// The masks of the goldens: times (the pretty summary, every JSON "exec_time"), the case
// positions of a JSON listing, the place of the ignored case's "i" among the dots of a terse
// report, and the order of the case lines of a pretty report run on several threads.
std::string mask_times(std::string text);
std::string mask_positions(std::string text);
std::string mask_dots(std::string text);
std::string sort_case_lines(std::string text);

// The checks return what they found wrong, one line each; "" when everything holds.
//
// A JSON event stream of a run of a table of `table_size` cases: the members of each event in
// their order, every case that started has one result (unless the run ended interrupted), the
// counts of the last line. With `expected`, that case must fail with that message (its report
// naming the case file as `source_path`) and every other case pass or be ignored; `crlf` reads
// CR LF in the message as LF (a CLI writing text mode); `runner_failed`: the runner itself
// failed during the run (short of resources, which its cases may lack as well), so cases may
// have started without a result or failed, and the run failed.
std::string check_events(std::string_view stream, std::size_t table_size, const fault* expected = nullptr,
                         std::string_view source_path = {}, bool crlf = false, bool runner_failed = false);
// A JSON listing: each case's members, and its position, where its function's name stands in
// the case file `source` (named `source_path` in the listing).
std::string check_listing(std::string_view stream, const fs::path& source, std::string_view source_path);
// A failed case's captured output as a JUnit reader gets it: just the failure report, its
// message as the fault table says, with each character that XML 1.0 forbids as U+FFFD.
std::string check_junit_output(std::string_view output, const fault& expected, std::string_view source_path);

// The case file as the lane's suites name it in their reports.
std::string case_source_path(const lane& lane);

}  // namespace blackbox
