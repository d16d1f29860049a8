// The counts and results of a run so far, from which every format writes its summary.
#pragma once

#include "runner/case_result.hpp"
#include "runner/case_table.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace runner {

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

}  // namespace runner
