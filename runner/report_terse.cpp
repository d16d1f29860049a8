// The terse console format: one character per passed or ignored case, a line per failure.
#include "runner/checked_write.hpp"
#include "runner/console.hpp"
#include "runner/join.hpp"
#include "runner/report_formats.hpp"
#include "runner/reporter.hpp"
#include "runner/seconds_text.hpp"

namespace runner {
namespace {

constexpr std::size_t results_per_line = 87;

class terse_reporter final : public reporter {
 public:
  terse_reporter(std::ostream& out, const report_config& config) : out_(out), config_(config) {}

  void run_start(const run_started& run) override {
    selected_ = run.selected;
    written_ = 0;
    column_ = 0;
    write_checked(out_, console::run_header(run));
  }

  void case_timeout(const case_entry& entry) override { write_checked(out_, console::long_running_notice(entry)); }

  void case_finished(const case_result& result) override {
    const bool c = config_.color;
    switch (result.kind) {
      case result_kind::ok: return short_result(console::paint(".", console::green, c));
      case result_kind::ignored: return short_result(console::paint("i", console::yellow, c));
      case result_kind::benchmark: return short_result(console::paint("b", console::cyan, c));  // none here
      case result_kind::failed:
      case result_kind::failed_with_note:
      case result_kind::failed_on_time: {
        // A failure gets a line of its own, so its name shows while the run goes on.
        std::string text;
        if (column_ != 0) text += progress();
        ++written_;
        text += join(result.entry->name, " --- ", console::paint("FAILED", console::red, c), "\n");
        write_checked(out_, text);
        return;
      }
    }
  }

  void run_finish(const run_tally& tally) override {
    // Cases failed on time are counted in the summary but not listed here.
    std::string text = console::run_closing(tally, config_, false);
    if (tally.selected == 1 && tally.ignores.size() == 1 && !tally.ignores.front().entry->ignore_reason.empty()) {
      const case_entry& entry = *tally.ignores.front().entry;
      text += join("test: ", entry.name, ", ignore_message: ", entry.ignore_reason, "\n\n");
    }
    write_checked(out_, text);
  }

  void list_case(const case_entry& entry, bool) override { write_checked(out_, console::listing_line(entry)); }

 private:
  std::string progress() {
    column_ = 0;
    return join(" ", std::to_string(written_), "/", std::to_string(selected_), "\n");
  }

  void short_result(std::string mark) {
    ++written_;
    if (++column_ == results_per_line) mark += progress();
    write_checked(out_, mark);
  }

  std::ostream& out_;
  report_config config_;
  std::size_t selected_ = 0;
  std::size_t written_ = 0;  // results written so far
  std::size_t column_ = 0;   // short results on the current line
};

}  // namespace

std::unique_ptr<reporter> make_terse_reporter(std::ostream& out, const report_config& config) {
  return std::make_unique<terse_reporter>(out, config);
}

}  // namespace runner
