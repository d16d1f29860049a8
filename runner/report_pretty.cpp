// The pretty console format: one line per case, sections of captured output, the summary.
#include "runner/checked_write.hpp"
#include "runner/console.hpp"
#include "runner/join.hpp"
#include "runner/report_formats.hpp"
#include "runner/reporter.hpp"
#include "runner/seconds_text.hpp"

namespace runner {

namespace {

// Shared by case_start and case_finished, so a line reads the same whether it was opened early or
// is written whole.
std::string line_start(const case_entry& entry) { return join("test ", entry.name, " ... "); }

class pretty_reporter final : public reporter {
 public:
  pretty_reporter(std::ostream& out, const report_config& config) : out_(out), config_(config) {}

  void run_start(const run_started& run) override { write_checked(out_, console::run_header(run)); }

  void case_start(const case_entry& entry) override {
    // With one worker the line opens now, so output a case prints uncaptured lands inside it.
    if (config_.multi_threaded) return;
    // The address serves as the case's identity in case_finished; the entry lives as long as the
    // case table, so it stays valid.
    open_ = &entry;
    write_checked(out_, line_start(entry));
  }

  void case_timeout(const case_entry& entry) override { write_checked(out_, console::long_running_notice(entry)); }

  void case_finished(const case_result& result) override {
    std::string line;
    // A match means the line start is already written and only the result is added. With several
    // workers open_ stays null, so the whole line goes out in one write and cannot be split by
    // another case's result.
    if (open_ != result.entry) line = line_start(*result.entry);
    // Otherwise run_finish would take this finished case for one that was cut off.
    open_ = nullptr;
    line += join(result_word(result), time_annotation(result), "\n");
    write_checked(out_, line);
  }

  void run_finish(const run_tally& tally) override {
    // A line left open by a case that the interruption cut off.
    std::string text = open_ != nullptr ? join(console::cut_off_word(config_.color), "\n") : "";
    open_ = nullptr;
    write_checked(out_, join(text, console::run_closing(tally, config_, true)));
  }

  void list_case(const case_entry& entry, bool) override { write_checked(out_, console::listing_line(entry)); }

  // The ignored count is not printed. One test and no benchmarks give "1 test, 0 benchmarks",
  // after a blank line that an empty listing leaves out.
  void list_finish(const listing_counts& counts) override {
    const std::size_t tests = counts.tests;
    const std::size_t benchmarks = counts.benchmarks;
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
      // Both kinds show the same word; the note is not part of this line.
      case result_kind::failed_with_note: return console::paint("FAILED", console::red, c);
      case result_kind::failed_on_time: return console::paint("FAILED (time limit exceeded)", console::red, c);
      case result_kind::ignored:
        if (result.entry->ignore_reason.empty()) return console::paint("ignored", console::yellow, c);
        return console::paint(join("ignored, ", result.entry->ignore_reason), console::yellow, c);
      case result_kind::benchmark: return console::paint("bench", console::cyan, c);  // no case here is one
    }
    return {};
  }

  // Starts with the space that parts it from the result word, and is empty for an ignored case
  // even when that has a time.
  std::string time_annotation(const case_result& result) const {
    if (!result.seconds || result.kind == result_kind::ignored) return {};
    const std::string text = join("<", seconds_3(*result.seconds), "s>");
    std::string_view color;
    if (config_.color && config_.time) {
      const auto limits = config_.time->for_kind(result.entry->kind);
      const std::chrono::duration<double> took(*result.seconds);
      // The higher limit is tested first: with limits of 1 s and 2 s, a case of 2 s is red and one
      // of 1.5 s yellow, while warn first would make both yellow.
      if (took >= limits.critical)
        color = console::red;
      else if (took >= limits.warn)
        color = console::yellow;
    }
    // No colour was chosen when colour or time options are off or the case stayed below both
    // limits; the text is then left unpainted.
    return join(" ", console::paint(text, color, !color.empty()));
  }

  std::ostream& out_;
  // A copy, because the JUnit reporter passes a temporary that is gone once the constructor
  // returns.
  report_config config_;
  const case_entry* open_ = nullptr;  // the case whose line is open (one worker only)
};

}  // namespace

std::unique_ptr<reporter> make_pretty_reporter(std::ostream& out, const report_config& config) {
  return std::make_unique<pretty_reporter>(out, config);
}

}  // namespace runner
