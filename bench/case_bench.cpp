// The cases themselves, run in this process, beside the CLI runs they make started bare: what a
// case costs beyond its CLI, and the longest chain of waits that a default run cannot avoid.
#include "case_bench.hpp"

#include "platform/process.hpp"
#include "runner/capture.hpp"
#include "runner/case_table.hpp"
#include "runner/options.hpp"
#include "platform/system.hpp"
#include "spawn.hpp"

#include "case_positions.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <queue>
#include <string>
#include <vector>

extern char** environ;
extern const std::array<runner::case_entry, case_positions::all.size()> handoff_cases;

namespace bench {
namespace {

using seconds = std::chrono::duration<double>;

// Where the observer adds up the bare runs of the case running on this thread.
thread_local seconds* bare_total = nullptr;
thread_local std::string* bare_error = nullptr;

// Starts the request's child once more, bare, before the case's own run starts it.
void time_bare(const platform::run_request& request) {
  if (bare_total == nullptr) return;
  std::vector<std::string> argv = {request.program};
  argv.insert(argv.end(), request.args.begin(), request.args.end());
  std::vector<std::string> inherited;
  for (char** entry = environ; *entry != nullptr; ++entry) inherited.emplace_back(*entry);
  const std::vector<std::string> env = platform::merge_environment(inherited, request.env, request.env_unset);
  if (const auto elapsed = time_bare_run(argv, env, request.time_limit, *bare_error)) *bare_total += *elapsed;
}

// Runs the case as a worker thread of the suite does; false when it did not pass.
bool run_case(const runner::case_entry& entry) {
  std::string output;
  runner::capture_scope scope(&output);
  try {
    entry.function();
    return true;
  } catch (...) {
    return false;
  }
}

// The time of the case's CLI runs started bare; the case runs too, as they need its fixture.
seconds bare_runs_of(const runner::case_entry& entry, std::string& error) {
  seconds total{0};
  bare_total = &total;
  bare_error = &error;
  run_case(entry);
  bare_total = nullptr;
  bare_error = nullptr;
  return total;
}

void case_run(benchmark::State& state, const runner::case_entry* entry) {
  for (auto _ : state) {
    if (!run_case(*entry)) {
      state.SkipWithError("the case did not pass");
      break;
    }
  }
}

void case_floor(benchmark::State& state, const runner::case_entry* entry) {
  for (auto _ : state) {
    std::string error;
    const seconds bare = bare_runs_of(*entry, error);
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
    state.SetIterationTime(bare.count());
  }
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
// table order over the default worker count, each taking only its CLI runs started bare.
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
      if (!entry.ignored) durations.push_back(bare_runs_of(entry, error).count());
    }
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
    state.SetIterationTime(suite_start.count() + makespan(durations, worker_count));
  }
  state.counters["workers"] = static_cast<double>(worker_count);
}

// Past this, a case's time is its CLI's own wait, and the chain shows it.
constexpr seconds quick_case{0.5};

}  // namespace

void register_case_benchmarks() {
  platform::observe_runs(&time_bare);
  benchmark::RegisterBenchmark("suite_chain", suite_chain)
      ->UseManualTime()
      ->Iterations(1)
      ->Repetitions(5)
      ->Unit(benchmark::kMillisecond);
  // A figure for every quick case that starts the CLI; the others start none, or wait.
  for (const runner::case_entry& entry : handoff_cases) {
    if (entry.ignored) continue;
    std::string error;
    const seconds bare = bare_runs_of(entry, error);
    if (bare.count() == 0 || bare > quick_case || !error.empty()) continue;
    const std::string name(entry.name);
    benchmark::RegisterBenchmark(("case_run/" + name).c_str(), case_run, &entry)
        ->UseRealTime()
        ->MinTime(0.05)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("case_floor/" + name).c_str(), case_floor, &entry)
        ->UseManualTime()
        ->MinTime(0.05)
        ->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace bench
