// A run in progress: cases started on threads of their own, each result reported as it comes
// back, and what a case's thread hands to the coordinating thread on its way.
#pragma once

#include "platform/process.hpp"
#include "runner/case_result.hpp"
#include "runner/case_table.hpp"
#include "runner/reporter.hpp"
#include "runner/run_options.hpp"
#include "runner/run_tally.hpp"
#include "runner/selection.hpp"
#include "runner/settings.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace runner {

// What a case's thread hands back to the coordinating thread.
struct finished_case {
  std::size_t slot;
  result_kind kind;
  std::chrono::steady_clock::duration elapsed;
  std::string output;
  std::optional<std::string> kept;              // the line that names the case's kept scratch folder
  std::vector<platform::process_entry> strays;  // what its runs of the CLI left running
  bool cut_off;  // ended after an interruption began: its result says nothing about the CLI
};

// Where case threads leave their results, and what wakes the coordinating thread. One for the
// process, never destroyed: an interruption wakes it from another thread at any time.
struct mailbox {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<finished_case> done;
};

mailbox& the_mailbox();

// Wakes the coordinating thread (an interruption calls it from a thread of its own).
void wake_coordinator();

// The line on standard error that ends a run whose runner failed.
std::string runner_failure_line(std::string_view why);

// How the runner runs each case, from its options and settings.
struct case_settings {
  bool capture = true;
  keep_scratch keep = keep_scratch::none;
  strays_policy strays = strays_policy::name;
  // The critical time under --ensure-time, past which the case fails (and its scratch counts as
  // that of a failed case).
  std::optional<std::chrono::steady_clock::duration> time_limit;
};

// Starts cases on threads of their own and reports each result as it comes back. Only the
// coordinating thread touches the slots and counts; the mailbox's lock guards just its list.
class run_state {
 public:
  run_state(const run_options& options, std::size_t threads, const case_settings& settings);
  // Also on the way out of an error: every case thread ends before its state goes, and what
  // cases left unreported (after a fail-fast stop) goes with it, not into a later run.
  ~run_state();
  run_state(const run_state&) = delete;
  run_state& operator=(const run_state&) = delete;

  // Runs every case of `order`, reporting to `out`; returns once all results are reported,
  // fail-fast stops or an interruption begins. Then the cases still running are cut off:
  // listed in the tally, their results never reported, their threads left to end.
  //
  // When the runner itself fails (no thread for a case, say), no case starts any more: the one
  // being started is cut off, those running end and are reported, and the tally says why the
  // run failed. A second failure meanwhile cuts off those still running.
  void run(const std::vector<selected_case>& order, run_tally& tally, reporter& out);

  // Lets cases still running after a fail-fast stop end, unreported, so their fixtures go.
  void join_all();

  // After join_all: the lines for standard error after the report, each kind by case name: a
  // warning for each case whose CLI left processes behind, then the lines naming every kept
  // scratch folder. Cases that ended unreported after a fail-fast stop count too: their
  // folders stay as well.
  std::vector<std::string> lines_after_report();

 private:
  using clock = std::chrono::steady_clock;

  struct running_case {
    const case_entry* entry;
    std::thread thread;
    clock::time_point started;
    bool notice_given = false;
  };

  bool stopped(const run_tally& tally) const;
  // A case cut off by an interruption left nothing of its own: the suite ended its processes.
  void note_after_report(finished_case& f, const case_entry& entry);
  static case_result ignored_result(const case_entry& entry);
  void start(const case_entry& entry);
  // Waits until at least one case has finished or an interruption began, writing long-running
  // notices as they fall due; what finished goes to arrived_ (empty before).
  void wait_for_completions();
  void cut_off(run_tally& tally);
  // The runner failed for `why`; true when it had failed before, and the cases still running
  // are cut off now.
  bool runner_failed(std::string_view why, const case_entry*& starting, run_tally& tally);
  void cut_off_running(run_tally& tally);
  // The notice is only for runs on more than one thread.
  clock::time_point next_notice() const;
  void give_due_notices();
  void finish(finished_case f, run_tally& tally);
  void record(case_result result, run_tally& tally);

  const run_options& options_;
  std::size_t threads_;
  case_settings settings_;
  reporter* out_ = nullptr;
  mailbox& box_ = the_mailbox();
  std::vector<running_case> running_;
  std::deque<finished_case> arrived_;  // taken from the mailbox, not yet reported
  std::size_t running_count_ = 0;
  std::vector<std::string> kept_;
  std::vector<std::string> leftovers_;
};

}  // namespace runner
