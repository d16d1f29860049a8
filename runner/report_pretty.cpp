// The pretty console format: one line per case, sections of captured output, the summary.
#include "escape.hpp"
#include "report.hpp"

#include <algorithm>
#include <chrono>

namespace runner {

namespace console {

std::string paint(std::string_view text, std::string_view color, bool on) {
  std::string out;
  if (on) out += color;
  out += text;
  if (on) out += reset;
  return out;
}

std::string run_header(std::size_t selected, std::optional<std::uint64_t> seed) {
  std::string out = join("\nrunning ", std::to_string(selected), selected == 1 ? " test" : " tests");
  if (seed) out += join(" (shuffle seed: ", std::to_string(*seed), ")");
  out += "\n";
  return out;
}

std::string long_running_notice(const case_entry& entry) {
  return join("test ", entry.name, " has been running for over 60 seconds\n");
}

std::string section(std::string_view title, const std::vector<case_result>& cases) {
  const std::string heading = join("\n", title, ":\n");
  std::string out = heading;
  const bool any_output = std::any_of(cases.begin(), cases.end(), [](const case_result& r) { return !r.output.empty(); });
  if (any_output) {
    out += "\n";
    for (const auto& r : cases) {
      if (r.output.empty()) continue;
      out += join("---- ", r.entry->name, " stdout ----\n", lossy_utf8(r.output), "\n");
    }
  }
  out += heading;
  std::vector<std::string_view> names;
  names.reserve(cases.size());
  for (const auto& r : cases) names.push_back(r.entry->name);
  std::sort(names.begin(), names.end());  // string_view compares bytes
  for (auto name : names) out += join("    ", name, "\n");
  return out;
}

std::string summary(const run_tally& tally, bool color) {
  const bool ok = tally.failed == 0;
  return join("\ntest result: ", paint(ok ? "ok" : "FAILED", ok ? green : red, color), ". ",
              std::to_string(tally.passed), " passed; ", std::to_string(tally.failed), " failed; ",
              std::to_string(tally.ignored), " ignored; ", std::to_string(tally.measured), " measured; ",
              std::to_string(tally.filtered_out), " filtered out; finished in ", seconds_2(tally.seconds), "s\n\n");
}

std::string listing_line(const case_entry& entry) { return join(entry.name, ": test\n"); }

}  // namespace console

namespace {

std::string line_start(const case_entry& entry) { return join("test ", entry.name, " ... "); }

class pretty_reporter final : public reporter {
 public:
  pretty_reporter(std::ostream& out, const report_config& config) : out_(out), config_(config) {}

  void run_start(std::size_t selected, std::optional<std::uint64_t> seed) override {
    write_checked(out_, console::run_header(selected, seed));
  }

  void case_start(const case_entry& entry) override {
    // With one worker the line opens now, so output a case prints uncaptured lands inside it.
    if (config_.multi_threaded) return;
    open_ = &entry;
    write_checked(out_, line_start(entry));
  }

  void case_timeout(const case_entry& entry) override { write_checked(out_, console::long_running_notice(entry)); }

  void case_finished(const case_result& result) override {
    std::string line;
    if (open_ != result.entry) line = line_start(*result.entry);
    open_ = nullptr;
    line += join(result_word(result), time_annotation(result), "\n");
    write_checked(out_, line);
  }

  bool run_finish(const run_tally& tally) override {
    std::string text;
    if (config_.show_output) text += console::section("successes", tally.passes);
    if (tally.failed > 0) {
      if (!tally.failures.empty()) text += console::section("failures", tally.failures);
      if (!tally.time_failures.empty()) text += console::section("failures (time limit exceeded)", tally.time_failures);
    }
    text += console::summary(tally, config_.color);
    write_checked(out_, text);
    return tally.failed == 0;
  }

  void list_start() override {}

  void list_case(const case_entry& entry, bool) override { write_checked(out_, console::listing_line(entry)); }

  void list_finish(std::size_t tests, std::size_t benchmarks, std::size_t) override {
    auto count = [](std::size_t n, std::string_view noun) {
      return join(std::to_string(n), " ", noun, n == 1 ? "" : "s");
    };
    std::string text = tests + benchmarks > 0 ? "\n" : "";
    text += join(count(tests, "test"), ", ", count(benchmarks, "benchmark"), "\n");
    write_checked(out_, text);
  }

 private:
  std::string result_word(const case_result& result) const {
    const bool c = config_.color;
    switch (result.kind) {
      case result_kind::ok: return console::paint("ok", console::green, c);
      case result_kind::failed:
      case result_kind::failed_with_note: return console::paint("FAILED", console::red, c);
      case result_kind::failed_on_time: return console::paint("FAILED (time limit exceeded)", console::red, c);
      case result_kind::ignored:
        if (result.entry->ignore_reason.empty()) return console::paint("ignored", console::yellow, c);
        return console::paint(join("ignored, ", result.entry->ignore_reason), console::yellow, c);
      case result_kind::benchmark: return console::paint("bench", console::cyan, c);  // no case here is one
    }
    return {};
  }

  std::string time_annotation(const case_result& result) const {
    if (!result.seconds || result.kind == result_kind::ignored) return {};
    const std::string text = join("<", seconds_3(*result.seconds), "s>");
    std::string_view color;
    if (config_.color && config_.time) {
      const auto limits = config_.time->for_kind(result.entry->kind);
      const std::chrono::duration<double> took(*result.seconds);
      if (took >= limits.critical) color = console::red;
      else if (took >= limits.warn) color = console::yellow;
    }
    return join(" ", console::paint(text, color, !color.empty()));
  }

  std::ostream& out_;
  report_config config_;
  const case_entry* open_ = nullptr;  // the case whose line is open (one worker only)
};

}  // namespace

std::unique_ptr<reporter> make_pretty_reporter(std::ostream& out, const report_config& config) {
  return std::make_unique<pretty_reporter>(out, config);
}

}  // namespace runner
