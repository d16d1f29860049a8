// The tally of a run's results.
#include "runner/run_tally.hpp"

#include <utility>

namespace runner {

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
      // Counts as failed but has a list of its own, so `failed` covers both `failures` and
      // `time_failures`.
      ++failed;
      time_failures.push_back(std::move(result));
      break;
    case result_kind::ignored:
      ++ignored;
      ignores.push_back(std::move(result));
      break;
    // Only counted: a benchmark's result is kept in no list here.
    case result_kind::benchmark: ++measured; break;
  }
}

}  // namespace runner
