// The report formats' interface: one call per event of a run or a listing.
#pragma once

#include "runner/case_result.hpp"
#include "runner/case_table.hpp"
#include "runner/run_options.hpp"
#include "runner/run_tally.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace runner {

// What every format needs to know besides the events.
struct report_config {
  bool color = false;
  bool show_output = false;
  bool multi_threaded = false;       // more than one worker thread
  std::optional<time_options> time;  // thresholds when time options are on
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
// failed write throws io_error (checked_write.hpp). Arguments live only for the call unless
// said otherwise.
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

}  // namespace runner
