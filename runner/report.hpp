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
  std::string note;               // failed_with_note only
  std::optional<double> seconds;  // elapsed time, only when measured
  std::string output;             // captured output (bytes); "note: {note}" already appended
};

// The counts and results of a run so far.
struct run_tally {
  std::size_t passed = 0;
  std::size_t failed = 0;  // every failed kind, time included
  std::size_t ignored = 0;
  std::size_t measured = 0;
  std::size_t filtered_out = 0;
  std::size_t selected = 0;
  std::vector<case_result> passes;  // completion order
  std::vector<case_result> failures;
  std::vector<case_result> time_failures;
  std::vector<case_result> ignores;
  double seconds = 0;  // elapsed time of the whole run
  // An interrupted run: the cases cut off by the interruption (running then) have no result;
  // they are neither passed nor failed, and the report closes over the results there are.
  bool interrupted = false;
  std::vector<const case_entry*> cut_off;
  // A run that the runner itself could not carry on (no thread for a case, say): the line it
  // writes to standard error, also kept by the JUnit document; empty otherwise. The cases
  // running then are cut off as by an interruption, but the run failed.
  std::string runner_error;

  // Counts a result and keeps it in the list of its kind.
  void record(case_result result);
  // Whether the run passed: no case failed (on time included) and the runner did not fail. The
  // exit status follows it.
  bool passed_run() const { return failed == 0 && runner_error.empty(); }
  // Whether the run ended before every selected case had a result.
  bool cut_short() const { return interrupted || !runner_error.empty(); }
};

// What every format needs to know besides the events.
struct report_config {
  bool color = false;
  bool show_output = false;
  bool multi_threaded = false;       // more than one worker thread
  std::optional<time_options> time;  // thresholds when time options are on
};

// A write to the report's stream failed; ends the run or listing with the I/O-error outcome.
struct io_error {
  std::string description;
};

// The first event of a run.
struct run_started {
  std::size_t selected = 0;           // cases that will be reported, ignored ones included
  std::optional<std::uint64_t> seed;  // the shuffle seed, when the order is shuffled
};

// The counts that close a listing.
struct listing_counts {
  std::size_t tests = 0;
  std::size_t benchmarks = 0;
  std::size_t ignored = 0;
};

// One format's view of a run or a listing. Only the coordinating thread calls a reporter. A
// format overrides the events it uses; each call writes its text at once and flushes, and a
// failed write throws io_error. Arguments live only for the call unless said otherwise.
class reporter {
 public:
  virtual ~reporter() = default;

  // Once, before any case starts.
  virtual void run_start(const run_started&) {}
  // When a case starts (an ignored one too). The entry lives as long as the case table.
  virtual void case_start(const case_entry&) {}
  // A case still running 60 s after it started; multi-threaded runs only, once per case.
  virtual void case_timeout(const case_entry&) {}
  // When a case ends, in completion order; a format that writes later keeps a copy.
  virtual void case_finished(const case_result&) {}
  // Once, after the last result: the tally holds every result of the run (of an interrupted
  // run, or one whose runner failed, those that came before).
  virtual void run_finish(const run_tally&) {}

  // A listing: the start, each selected case in order, then the counts.
  virtual void list_start() {}
  virtual void list_case(const case_entry&, bool /*ignored*/) {}
  virtual void list_finish(const listing_counts&) {}
};

// The chosen format, and the files that get the run too (the optional log, a test engine's
// JUnit file), each given every event in turn. Owns those reporters and their files.
class multi_reporter final : public reporter {
 public:
  // The format `format` on `out`.
  multi_reporter(report_format format, std::ostream& out, const report_config& config);
  ~multi_reporter() override;

  // Adds the plain result log, written to the file `path`. Each file is created empty (an
  // existing one replaced); one that cannot be created throws io_error.
  void add_log_file(const std::string& path);
  // Adds the format `format`, written to the file `path`.
  void add_report_file(report_format format, const std::string& path, const report_config& config);

  void run_start(const run_started& e) override {
    each([&](reporter& r) { r.run_start(e); });
  }
  void case_start(const case_entry& e) override {
    each([&](reporter& r) { r.case_start(e); });
  }
  void case_timeout(const case_entry& e) override {
    each([&](reporter& r) { r.case_timeout(e); });
  }
  void case_finished(const case_result& e) override {
    each([&](reporter& r) { r.case_finished(e); });
  }
  void run_finish(const run_tally& e) override {
    each([&](reporter& r) { r.run_finish(e); });
  }
  void list_start() override {
    each([](reporter& r) { r.list_start(); });
  }
  void list_case(const case_entry& e, bool ignored) override {
    each([&](reporter& r) { r.list_case(e, ignored); });
  }
  void list_finish(const listing_counts& e) override {
    each([&](reporter& r) { r.list_finish(e); });
  }

 private:
  template <typename F>
  void each(F&& call) {
    for (auto& r : reporters_) call(*r);
  }

  std::ostream& open_file(const std::string& path);

  std::vector<std::unique_ptr<std::ostream>> files_;  // declared first: the reporters go before them
  std::vector<std::unique_ptr<reporter>> reporters_;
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

// The note attached to a case that fails after it had reported success.
inline constexpr std::string_view late_failure_note = "the case failed after it had reported success";

}  // namespace runner
