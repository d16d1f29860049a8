// What a captured run of a child costs beyond starting it, and how fast captured output grows.
#include "platform/process.hpp"
#include "spawn.hpp"

#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <cstring>
#include <string>

namespace {

constexpr std::size_t flood_bytes = std::size_t{64} << 20;  // on each stream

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

// The floor for capturing: fresh pages for both streams, touched once. Release is not timed,
// as it is not for the capture.
void first_touch_both_streams(benchmark::State& state) {
  const std::size_t size = 2 * flood_bytes;
  for (auto _ : state) {
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
      state.SkipWithError("mmap failed");
      break;
    }
    std::memset(memory, 'x', size);
    benchmark::DoNotOptimize(memory);
    benchmark::ClobberMemory();
    state.PauseTiming();
    ::munmap(memory, size);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}

void capture_flood(benchmark::State& state) {
  const platform::run_request request = child_request({"flood", std::to_string(flood_bytes)});
  for (auto _ : state) {
    std::error_code ec;
    platform::run_result result = platform::run(request, ec);
    if (ec || result.exit_code != 0 || result.out.size() != flood_bytes || result.err.size() != flood_bytes) {
      state.SkipWithError(ec ? ec.message().c_str() : "the captured output has the wrong size");
      break;
    }
    state.PauseTiming();
    result = platform::run_result();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(2 * flood_bytes));
}

}  // namespace

BENCHMARK(bare_spawn_small_child)->UseRealTime()->MinTime(0.1)->Unit(benchmark::kMicrosecond);
BENCHMARK(run_capture_small_child)->UseRealTime()->MinTime(0.1)->Unit(benchmark::kMicrosecond);
BENCHMARK(first_touch_both_streams)->UseRealTime()->MinTime(0.25)->Unit(benchmark::kMillisecond);
BENCHMARK(capture_flood)->UseRealTime()->MinTime(0.25)->Unit(benchmark::kMillisecond);
