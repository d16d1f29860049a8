// Runs the benchmarks, then prints each figure beside its floor, as a ratio, with the spread of
// the repetitions on both sides.
#include "bench/case_bench.hpp"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Every repetition of one benchmark.
struct result {
  std::vector<double> seconds;  // real (or manual) time per iteration, one per repetition
  benchmark::UserCounters counters;

  double median() const {
    std::vector<double> s = seconds;
    std::sort(s.begin(), s.end());
    const std::size_t n = s.size();
    return n % 2 == 1 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
  }

  // Standard deviation over mean: the noise a reader should allow for.
  double spread() const {
    if (seconds.size() < 2) return 0;
    double mean = 0;
    for (double s : seconds) mean += s;
    mean /= static_cast<double>(seconds.size());
    double sum = 0;
    for (double s : seconds) sum += (s - mean) * (s - mean);
    return mean > 0 ? std::sqrt(sum / static_cast<double>(seconds.size() - 1)) / mean : 0;
  }
};

// Shows the aggregates as the console reporter does, and keeps every repetition.
class keeping_reporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, so that a saved report stays plain text.
  keeping_reporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown;
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate || run.repetitions <= 1) shown.push_back(run);
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      result& r = results[name];
      r.seconds.push_back(run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit));
      // Counters of the last repetition; those that matter are maxima or averages already.
      r.counters = run.counters;
    }
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
  }

  std::map<std::string, result> results;
};

struct figure {
  std::string name;
  std::string measured;  // benchmark names
  std::string floor;
  double target;  // the ratio measured / floor must stay at or below it; 0: information only
};

// The fixed figures, and one per capture size that the run measured.
std::vector<figure> figures_of(const std::map<std::string, result>& results) {
  std::vector<figure> figures = {
      {"run + capture, small child", "run_capture_small_child", "bare_spawn_small_child", 0},
  };
  // By size, smallest first.
  std::vector<double> sizes;
  for (const auto& [name, r] : results) {
    if (name.starts_with("capture/")) sizes.push_back(std::strtod(name.c_str() + name.find('/') + 1, nullptr));
  }
  std::sort(sizes.begin(), sizes.end());
  for (const double size : sizes) {
    const std::string bytes = std::to_string(static_cast<long long>(size));
    char label[64];
    std::snprintf(label, sizeof label, "capture %g MiB on each stream", size / (1 << 20));
    figures.push_back({label, "capture/" + bytes, "pipe_floor/" + bytes, 0});
  }
  figures.push_back({"suite --list", "suite_list", "gtest_seventeen_empty", 1.0});
  figures.push_back({"suite, four cases without child", "suite_cases_without_child", "gtest_seventeen_empty", 0.9});
  figures.push_back({"suite, default run", "suite_full_run", "suite_chain", 1.02});
  return figures;
}

constexpr double peak_target_mib = 8.0;
// A CLI flooding each stream with N MiB: the suite holds each output once, so its peak stays
// within 1.1 x the 2N MiB held + 16 MiB.
double flood_peak_target_mib(int mib_per_stream) { return 1.1 * 2 * mib_per_stream + 16.0; }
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

std::string show_spread(double spread) {
  char text[16];
  std::snprintf(text, sizeof text, "%.1f%%", spread * 100);
  return text;
}

constexpr const char* row_format = "%-48s %10s %7s %10s %7s %7s %7s  %s\n";

void print_table(const std::map<std::string, result>& results) {
  std::printf("\nEach time is the median of the repetitions; +- is their spread (standard deviation over mean).\n");
  std::printf(row_format, "figure", "measured", "+-", "floor", "+-", "ratio", "target", "");
  for (const figure& f : figures_of(results)) {
    const auto m = results.find(f.measured);
    const auto b = results.find(f.floor);
    char target[16] = "-";
    if (f.target > 0) std::snprintf(target, sizeof target, "<= %.2f", f.target);
    if (m == results.end() || b == results.end() || m->second.median() <= 0 || b->second.median() <= 0) {
      std::printf(row_format, f.name.c_str(), "-", "", "-", "", "-", target, "not measured");
      continue;
    }
    const double ratio = m->second.median() / b->second.median();
    // Where the target lies closer to the ratio than the two spreads combined, another run may
    // well give the other verdict.
    const double noise = std::hypot(m->second.spread(), b->second.spread());
    std::string verdict = f.target <= 0 ? "information" : ratio <= f.target ? "met" : "MISSED";
    if (f.target > 0 && std::abs(ratio - f.target) <= noise * ratio) verdict += " (within the noise)";
    char ratio_text[16];
    std::snprintf(ratio_text, sizeof ratio_text, "%.3f", ratio);
    std::printf(row_format, f.name.c_str(), show_time(m->second.median()).c_str(),
                show_spread(m->second.spread()).c_str(), show_time(b->second.median()).c_str(),
                show_spread(b->second.spread()).c_str(), ratio_text, target, verdict.c_str());
  }
}

std::optional<double> counter(const std::map<std::string, result>& results, std::string_view name, const char* key) {
  const auto it = results.find(std::string(name));
  if (it == results.end()) return std::nullopt;
  const auto c = it->second.counters.find(key);
  if (c == it->second.counters.end()) return std::nullopt;
  return c->second.value;
}

void print_memory(const char* name, std::optional<double> mib, double target) {
  char measured[32];
  char limit[32];
  std::snprintf(measured, sizeof measured, "%.1f MiB", mib.value_or(0));
  std::snprintf(limit, sizeof limit, "<= %.0f MiB", target);
  std::printf(row_format, name, mib ? measured : "-", "", "", "", "", limit,
              !mib             ? "not measured"
              : *mib <= target ? "met"
                               : "MISSED");
}

// Peak memory of a default run, and the suite beside cat for a flooding CLI: peak memory
// against the bytes written, CPU time against cat's.
void print_others(const std::map<std::string, result>& results) {
  print_memory("peak memory, default run", counter(results, "suite_peak_memory", "peak_MiB"), peak_target_mib);
  for (const char* bytes : {"", "_invalid"}) {
    for (const int mib : {256, 1024}) {
      const std::string name =
          "peak memory, " + std::to_string(mib) + " MiB x 2 flood" + (*bytes != '\0' ? " of invalid UTF-8" : "");
      print_memory(name.c_str(),
                   counter(results, "flood_suite" + std::string(bytes) + "/" + std::to_string(mib), "peak_MiB"),
                   flood_peak_target_mib(mib));
    }
  }
  const auto suite_cpu = counter(results, "flood_suite/256", "cpu_s");
  const auto cat_cpu = counter(results, "flood_cat/256", "cpu_s");
  if (!suite_cpu || !cat_cpu || *cat_cpu <= 0) {
    std::printf(row_format, "CPU time, flood: suite vs cat", "-", "", "-", "", "-", "<= 2.00", "not measured");
    return;
  }
  const double ratio = *suite_cpu / *cat_cpu;
  char ratio_text[16];
  std::snprintf(ratio_text, sizeof ratio_text, "%.3f", ratio);
  std::printf(row_format, "CPU time, flood: suite vs cat", show_time(*suite_cpu).c_str(), "",
              show_time(*cat_cpu).c_str(), "", ratio_text, "<= 2.00", ratio <= flood_cpu_target ? "met" : "MISSED");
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
  // figure and its floor meet the same load, and compare medians.
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=25";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  if (!given(argc, argv, "--benchmark_repetitions")) args.push_back(repetitions.data());
  if (!given(argc, argv, "--benchmark_enable_random_interleaving")) args.push_back(interleave.data());
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  bench::register_case_benchmarks();
  keeping_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  print_table(reporter.results);
  print_others(reporter.results);
  return 0;
}
