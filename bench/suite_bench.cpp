// The suite as a whole process: the runner's own cost, its schedule, its peak memory.
#include "bench/spawn.hpp"
#include "platform/process.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Runs the command once per iteration; a failed or unsuccessful child ends the benchmark.
void time_command(benchmark::State& state, const bench::quiet_command& command) {
  std::string error;
  for (auto _ : state) {
    if (command.run(error) != 0) {
      state.SkipWithError(error.empty() ? "the command did not succeed" : error.c_str());
      break;
    }
  }
}

void gtest_seventeen_empty(benchmark::State& state) {
  time_command(state, bench::quiet_command(VESK_BENCH_GTEST_EMPTY, {}));
}

void suite_list(benchmark::State& state) { time_command(state, bench::quiet_command(VESK_BENCH_SUITE, {"--list"})); }

// The four cases that start no child: the runner's own work around trivial bodies.
void suite_cases_without_child(benchmark::State& state) {
  time_command(state, bench::quiet_command(VESK_BENCH_SUITE, {"extract", "is_same_file"}));
}

void suite_full_run(benchmark::State& state) { time_command(state, bench::quiet_command(VESK_BENCH_SUITE, {})); }

// The peak resident memory of a default run: of the suite and of the children it waited for,
// measured by a small helper process.
void suite_peak_memory(benchmark::State& state) {
  platform::run_request request;
  request.program = VESK_BENCH_CHILD;
  request.args = {"peak", VESK_BENCH_SUITE};
  double peak_kib = 0;
  for (auto _ : state) {
    std::error_code ec;
    const platform::run_result result = platform::run(request, ec);
    if (ec || result.exit_code != 0) {
      state.SkipWithError("the suite did not pass");
      break;
    }
    peak_kib = std::max(peak_kib, std::strtod(std::string(result.out).c_str(), nullptr));
  }
  state.counters["peak_MiB"] = peak_kib / 1024.0;
}

#ifdef VESK_BENCH_FAKE_SUITE
// A CLI that writes state.range(0) MiB to each stream, read to its end by `reader`: the peak
// resident memory of the largest process (the reader's, not the CLI's) and the CPU time of all.
void flood_usage(benchmark::State& state, std::vector<std::string> reader, const char* mode = "flood") {
  platform::run_request request;
  request.program = VESK_BENCH_CHILD;
  request.args = {"usage"};
  request.args.insert(request.args.end(), reader.begin(), reader.end());
  request.env = {{"VESK_FAKE", mode}, {"VESK_FAKE_BYTES", std::to_string(state.range(0) << 20)}};
  double peak_kib = 0;
  double cpu = 0;
  for (auto _ : state) {
    std::error_code ec;
    const platform::run_result result = platform::run(request, ec);
    const std::string text(result.out);
    char* end = nullptr;
    const double kib = std::strtod(text.c_str(), &end);
    if (ec || result.exit_code != 0 || end == text.c_str()) {
      state.SkipWithError("the reader could not be measured");
      break;
    }
    peak_kib = std::max(peak_kib, kib);
    cpu += std::strtod(end, nullptr);
  }
  state.counters["peak_MiB"] = peak_kib / 1024.0;
  state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

// The suite with one case whose CLI floods both streams.
void flood_suite(benchmark::State& state) {
  flood_usage(state, {VESK_BENCH_FAKE_SUITE, "--exact", "handoff_none_when_manifest_missing_passes_through"});
}

// The same in bytes that are never UTF-8, which the checks read as text all the same.
void flood_suite_invalid(benchmark::State& state) {
  flood_usage(state, {VESK_BENCH_FAKE_SUITE, "--exact", "handoff_none_when_manifest_missing_passes_through"},
              "flood_invalid");
}

// The floor: cat reading the same bytes from the same CLI, both streams into one pipe.
void flood_cat(benchmark::State& state) {
  flood_usage(state, {"/bin/sh", "-c", "\"$0\" 2>&1 | cat >/dev/null", VESK_BENCH_FAKE_CLI});
}
#endif

}  // namespace

BENCHMARK(gtest_seventeen_empty)->UseRealTime()->MinTime(0.1)->Unit(benchmark::kMicrosecond);
BENCHMARK(suite_list)->UseRealTime()->MinTime(0.1)->Unit(benchmark::kMicrosecond);
BENCHMARK(suite_cases_without_child)->UseRealTime()->MinTime(0.1)->Unit(benchmark::kMicrosecond);
BENCHMARK(suite_full_run)->UseRealTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(suite_peak_memory)->UseRealTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
#ifdef VESK_BENCH_FAKE_SUITE
// Both floods, of text and of invalid bytes, at the sizes of the table.
void flood_sizes(benchmark::internal::Benchmark* flood) {
  flood->Arg(256)->Arg(1024)->UseRealTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
}
BENCHMARK(flood_suite)->Apply(flood_sizes);
BENCHMARK(flood_suite_invalid)->Apply(flood_sizes);
BENCHMARK(flood_cat)->Arg(256)->UseRealTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
#endif
