// The cases themselves, run in this process: the longest chain of waits that a default run cannot
// avoid, the floor of the suite's own cost.
#include "bench/case_bench.hpp"

#include "bench/spawn.hpp"
#include "platform/system.hpp"
#include "runner/case_context.hpp"
#include "runner/case_table.hpp"
#include "runner/run_options.hpp"
#include "runner/settings.hpp"

#include "case_positions.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <queue>
#include <string>
#include <vector>

extern const std::array<runner::case_entry, case_positions::all.size()> handoff_cases;

namespace bench {
namespace {

using seconds = std::chrono::duration<double>;

// Runs the case as a worker thread of the suite does; false when it did not pass.
bool run_case(const runner::case_entry& entry) {
  std::string output;
  runner::case_context context{.name = entry.name, .output = &output};
  const runner::case_scope scope(context);
  try {
    entry.function();
    return true;
  } catch (...) {
    return false;
  }
}

// The time of the case run in this process: fixture, CLI runs, checks, removal.
seconds time_of(const runner::case_entry& entry, std::string& error) {
  const auto start = std::chrono::steady_clock::now();
  if (!run_case(entry)) error = std::string(entry.name) + " did not pass";
  return std::chrono::steady_clock::now() - start;
}

// The best a scheduler that starts cases in table order can do: each case goes to the first
// worker that is free.
double makespan(const std::vector<double>& durations, std::size_t workers) {
  std::priority_queue<double, std::vector<double>, std::greater<>> free_at;
  for (std::size_t i = 0; i < workers; ++i) free_at.push(0.0);
  double end = 0.0;
  for (double d : durations) {
    const double start = free_at.top();
    free_at.pop();
    free_at.push(start + d);
    end = std::max(end, start + d);
  }
  return end;
}

// The floor of a default run: the suite's start and end with no case selected, plus the cases in
// table order over the default worker count, each taking what it takes run in this process.
void suite_chain(benchmark::State& state) {
  const quiet_command empty_run(VESK_BENCH_SUITE, {"--exact", "no case has this name"});
  const auto workers = runner::worker_threads(runner::run_options{}, &platform::get_env);
  const std::size_t worker_count = std::holds_alternative<std::size_t>(workers) ? std::get<std::size_t>(workers) : 1;
  for (auto _ : state) {
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    if (empty_run.run(error) != 0) {
      state.SkipWithError(error.empty() ? "the suite did not start" : error.c_str());
      return;
    }
    const seconds suite_start = std::chrono::steady_clock::now() - start;
    std::vector<double> durations;
    for (const runner::case_entry& entry : handoff_cases) {
      if (!entry.ignored) durations.push_back(time_of(entry, error).count());
    }
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
    state.SetIterationTime(suite_start.count() + makespan(durations, worker_count));
  }
  state.counters["workers"] = static_cast<double>(worker_count);
}

}  // namespace

void register_case_benchmarks() {
  benchmark::RegisterBenchmark("suite_chain", suite_chain)
      ->UseManualTime()
      ->Iterations(1)
      ->Repetitions(5)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace bench
