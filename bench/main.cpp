// Runs the benchmarks, then prints each figure beside its baseline as a ratio.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct result {
  double seconds = 0;  // real time per iteration
  benchmark::UserCounters counters;
};

// Shows runs as the console reporter does and keeps each benchmark's median (or its only run).
class keeping_reporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, so that a saved report stays plain text.
  keeping_reporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const bool lone = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if (!median && !lone) continue;
      result& r = results[run.run_name.function_name];
      r.seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      r.counters = run.counters;
    }
  }

  std::map<std::string, result> results;
};

enum class rule { at_most, at_least };

struct figure {
  std::string_view name;
  std::string_view measured;  // benchmark names
  std::string_view baseline;
  bool inverse;  // ratio = baseline / measured (a floor); else measured / baseline
  rule target_rule;
  double target;
};

// Each figure with the benchmark it compares against; the targets are the design's goals.
constexpr figure figures[] = {
    {"run + capture, small child", "run_capture_small_child", "bare_spawn_small_child", false, rule::at_most, 1.2},
    {"capture 64 MiB on each stream", "capture_flood", "first_touch_both_streams", true, rule::at_least, 0.9},
    {"suite --list", "suite_list", "gtest_seventeen_empty", false, rule::at_most, 1.0},
    {"suite, four cases without child", "suite_cases_without_child", "gtest_seventeen_empty", false, rule::at_most,
     1.0},
    {"suite, default run", "suite_full_run", "suite_ideal_schedule", false, rule::at_most, 1.05},
};

constexpr double peak_target_mib = 8.0;
// A CLI flooding each stream with 256 MiB: the suite holds each output once.
constexpr double flood_written_mib = 512.0;
constexpr double flood_peak_target_mib = 1.25 * flood_written_mib + 16.0;
constexpr double flood_cpu_target = 2.0;

std::string show_time(double seconds) {
  char text[32];
  if (seconds >= 1.0)
    std::snprintf(text, sizeof text, "%.3f s", seconds);
  else if (seconds >= 1e-3)
    std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
  else
    std::snprintf(text, sizeof text, "%.1f us", seconds * 1e6);
  return text;
}

bool met(rule r, double value, double target) { return r == rule::at_most ? value <= target : value >= target; }

void print_table(const std::map<std::string, result>& results) {
  std::printf("\n%-34s %12s %12s %8s %9s  %s\n", "figure", "measured", "baseline", "ratio", "target", "");
  const auto find = [&](std::string_view name) -> const result* {
    const auto it = results.find(std::string(name));
    return it == results.end() ? nullptr : &it->second;
  };
  for (const figure& f : figures) {
    const result* m = find(f.measured);
    const result* b = find(f.baseline);
    char target[16];
    std::snprintf(target, sizeof target, "%s %.2f", f.target_rule == rule::at_most ? "<=" : ">=", f.target);
    if (m == nullptr || b == nullptr || m->seconds <= 0 || b->seconds <= 0) {
      std::printf("%-34s %12s %12s %8s %9s  %s\n", std::string(f.name).c_str(), "-", "-", "-", target, "not measured");
      continue;
    }
    const double ratio = f.inverse ? b->seconds / m->seconds : m->seconds / b->seconds;
    std::printf("%-34s %12s %12s %8.3f %9s  %s\n", std::string(f.name).c_str(), show_time(m->seconds).c_str(),
                show_time(b->seconds).c_str(), ratio, target, met(f.target_rule, ratio, f.target) ? "met" : "MISSED");
  }
  const result* full = find("suite_peak_memory");
  const auto peak = full != nullptr ? full->counters.find("peak_MiB") : benchmark::UserCounters::const_iterator();
  if (full != nullptr && peak != full->counters.end()) {
    const double mib = peak->second.value;
    std::printf("%-34s %10.2f MiB %12s %8s %5s %.0f MiB  %s\n", "peak memory, default run", mib, "-", "-",
                "<=", peak_target_mib, mib <= peak_target_mib ? "met" : "MISSED");
  } else {
    std::printf("%-34s %12s %12s %8s %5s %.0f MiB  %s\n", "peak memory, default run", "-", "-", "-",
                "<=", peak_target_mib, "not measured");
  }
}

// The suite beside cat for a flooding CLI: peak memory against the bytes written, CPU time
// against cat's.
void print_flood(const std::map<std::string, result>& results) {
  const auto counter = [&](std::string_view name, const char* key) -> std::optional<double> {
    const auto it = results.find(std::string(name));
    if (it == results.end()) return std::nullopt;
    const auto c = it->second.counters.find(key);
    if (c == it->second.counters.end()) return std::nullopt;
    return c->second.value;
  };
  const auto peak = counter("flood_suite", "peak_MiB");
  const auto suite_cpu = counter("flood_suite", "cpu_s");
  const auto cat_cpu = counter("flood_cat", "cpu_s");
  if (!peak || !suite_cpu || !cat_cpu || *cat_cpu <= 0) {
    std::printf("%-34s %12s %12s %8s %9s  %s\n", "flood 256 MiB x 2 (suite vs cat)", "-", "-", "-", "", "not measured");
    return;
  }
  std::printf("%-34s %8.1f MiB %12s %8s %5s %.0f MiB  %s\n", "peak memory, 256 MiB x 2 flood", *peak, "-", "-",
              "<=", flood_peak_target_mib, *peak <= flood_peak_target_mib ? "met" : "MISSED");
  const double ratio = *suite_cpu / *cat_cpu;
  std::printf("%-34s %10.3f s %10.3f s %8.3f %9s  %s\n", "CPU time, flood: suite vs cat", *suite_cpu, *cat_cpu, ratio,
              "<= 2.00", ratio <= flood_cpu_target ? "met" : "MISSED");
}

bool given(int argc, char** argv, std::string_view flag) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]).starts_with(flag)) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Others share this machine: repeat, interleave the repetitions of all benchmarks so that a
  // figure and its baseline meet the same load, and compare medians.
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=25";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string aggregates = "--benchmark_display_aggregates_only=true";
  if (!given(argc, argv, "--benchmark_repetitions")) args.push_back(repetitions.data());
  if (!given(argc, argv, "--benchmark_enable_random_interleaving")) args.push_back(interleave.data());
  if (!given(argc, argv, "--benchmark_display_aggregates_only")) args.push_back(aggregates.data());
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  keeping_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  print_table(reporter.results);
  print_flood(reporter.results);
  return 0;
}
