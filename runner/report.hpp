// The report formats: one interface with a call per event of a run or a listing.
#pragma once

#include "case_table.hpp"
#include "options.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace runner {

enum class result_kind { ok, failed, failed_with_note, ignored, failed_on_time, benchmark };

struct case_result {
  const case_entry* entry = nullptr;
  result_kind kind = result_kind::ok;
  std::string note;                 // failed_with_note only
  std::optional<double> seconds;    // elapsed time, only when measured
  std::string output;               // captured output (bytes); "note: {note}" already appended
};

struct run_tally {
  std::size_t passed = 0;
  std::size_t failed = 0;           // every failed kind, time included
  std::size_t ignored = 0;
  std::size_t measured = 0;
  std::size_t filtered_out = 0;
  std::size_t selected = 0;
  std::vector<case_result> passes;        // completion order
  std::vector<case_result> failures;
  std::vector<case_result> time_failures;
  std::vector<case_result> ignores;
  double seconds = 0;               // elapsed time of the whole run
};

// What every format needs to know besides the events.
struct report_config {
  bool color = false;
  bool show_output = false;
  bool multi_threaded = false;                // more than one worker thread
  std::optional<time_options> time;           // thresholds when time options are on
};

// A write to the report's stream failed; ends the run or listing with the I/O-error outcome.
struct io_error {
  std::string description;
};

// Only the coordinating thread calls a reporter. Each call writes its text at once and
// flushes; a failed write throws io_error.
class reporter {
 public:
  virtual ~reporter() = default;

  virtual void run_start(std::size_t selected, std::optional<std::uint64_t> seed) = 0;
  virtual void case_start(const case_entry& entry) = 0;
  virtual void case_timeout(const case_entry& entry) = 0;  // still running after 60 s
  virtual void case_finished(const case_result& result) = 0;
  virtual bool run_finish(const run_tally& tally) = 0;     // true when no case failed

  virtual void list_start() = 0;
  virtual void list_case(const case_entry& entry, bool ignored) = 0;
  virtual void list_finish(std::size_t tests, std::size_t benchmarks, std::size_t ignored) = 0;
};

// Flushes `out`; a stream in a failed state throws io_error with the system's description.
void flush_checked(std::ostream& out);

std::unique_ptr<reporter> make_reporter(report_format format, std::ostream& out, const report_config& config);

// The plain result log of --logfile.
std::unique_ptr<reporter> make_log_reporter(std::ostream& out);

// Joins text pieces in one string. (Chains of std::string operator+ trip a false -Wrestrict
// warning in GCC 12 at -O3.)
template <typename... Pieces>
std::string join(const Pieces&... pieces) {
  std::string out;
  out.reserve((std::string_view(pieces).size() + ... + 0));
  (out.append(std::string_view(pieces)), ...);
  return out;
}

// Writes `text` in one piece, then flush_checked.
void write_checked(std::ostream& out, std::string_view text);

// One factory per format; make_reporter picks among them.
std::unique_ptr<reporter> make_pretty_reporter(std::ostream& out, const report_config& config);
std::unique_ptr<reporter> make_terse_reporter(std::ostream& out, const report_config& config);
std::unique_ptr<reporter> make_json_reporter(std::ostream& out, const report_config& config);
std::unique_ptr<reporter> make_junit_reporter(std::ostream& out, const report_config& config);

// Text pieces the two console formats share.
namespace console {
inline constexpr std::string_view green = "\x1b[32m";
inline constexpr std::string_view red = "\x1b[31m";
inline constexpr std::string_view yellow = "\x1b[33m";
inline constexpr std::string_view cyan = "\x1b[36m";
inline constexpr std::string_view reset = "\x1b[0m";

// `text` in `color` followed by the reset when `on`, else `text` alone.
std::string paint(std::string_view text, std::string_view color, bool on);
// "\nrunning 3 tests (shuffle seed: 7)\n"
std::string run_header(std::size_t selected, std::optional<std::uint64_t> seed);
// "test {name} has been running for over 60 seconds\n"
std::string long_running_notice(const case_entry& entry);
// The titled block of captured outputs and sorted names that closes a run.
std::string section(std::string_view title, const std::vector<case_result>& cases);
// "\ntest result: ok. 1 passed; ...; finished in 0.12s\n\n"
std::string summary(const run_tally& tally, bool color);
// "{name}: test\n"
std::string listing_line(const case_entry& entry);
}  // namespace console

// The note attached to a case that fails after it had reported success.
inline constexpr std::string_view late_failure_note = "the case failed after it had reported success";

}  // namespace runner
