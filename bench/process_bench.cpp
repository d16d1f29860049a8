// What a captured run of a child costs beyond starting it, and how fast captured output grows.
#include "bench/spawn.hpp"
#include "platform/process.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace {

platform::run_request child_request(std::vector<std::string> args) {
  platform::run_request request;
  request.program = VESK_BENCH_CHILD;
  request.args = std::move(args);
  return request;
}

// The baseline: the same child, started and waited for with nothing captured.
void bare_spawn_small_child(benchmark::State& state) {
  const bench::quiet_command command(VESK_BENCH_CHILD, {"small"});
  std::string error;
  for (auto _ : state) {
    if (command.run(error) != 0) {
      state.SkipWithError(error.empty() ? "the child failed" : error.c_str());
      break;
    }
  }
}

void run_capture_small_child(benchmark::State& state) {
  const platform::run_request request = child_request({"small"});
  for (auto _ : state) {
    std::error_code ec;
    platform::run_result result = platform::run(request, ec);
    if (ec || result.exit_code != 0 || result.out.empty() || result.err.empty()) {
      state.SkipWithError(ec ? ec.message().c_str() : "the child's output went missing");
      break;
    }
    benchmark::DoNotOptimize(result);
  }
}

// Bytes on each stream for the capture figures: small, around the point where a stream counts
// as large, and well past it.
constexpr std::int64_t capture_sizes[] = {64 << 10, 1 << 20, 3 << 19, 4 << 20, 16 << 20, 64 << 20};

// The floor for capturing: the same child, both pipes read with poll() and thrown away.
void pipe_floor(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const bench::quiet_command command(VESK_BENCH_CHILD, {"flood", std::to_string(size)});
  std::string error;
  for (auto _ : state) {
    std::size_t read = 0;
    if (command.run_discarding(error, read) != 0 || read != 2 * size) {
      state.SkipWithError(error.empty() ? "the child's output went missing" : error.c_str());
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(2 * size));
}

// Release is not timed: the floor holds nothing to release.
void capture(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const platform::run_request request = child_request({"flood", std::to_string(size)});
  for (auto _ : state) {
    std::error_code ec;
    platform::run_result result = platform::run(request, ec);
    if (ec || result.exit_code != 0 || result.out.size() != size || result.err.size() != size) {
      state.SkipWithError(ec ? ec.message().c_str() : "the captured output has the wrong size");
      break;
    }
    state.PauseTiming();
    result = platform::run_result();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(2 * size));
}

void capture_sizes_of(benchmark::internal::Benchmark* b) {
  for (const std::int64_t size : capture_sizes) b->Arg(size);
}

}  // namespace

BENCHMARK(bare_spawn_small_child)->UseRealTime()->MinTime(0.1)->Unit(benchmark::kMicrosecond);
BENCHMARK(run_capture_small_child)->UseRealTime()->MinTime(0.1)->Unit(benchmark::kMicrosecond);
BENCHMARK(pipe_floor)->Apply(capture_sizes_of)->UseRealTime()->MinTime(0.2)->Unit(benchmark::kMillisecond);
BENCHMARK(capture)->Apply(capture_sizes_of)->UseRealTime()->MinTime(0.2)->Unit(benchmark::kMillisecond);
