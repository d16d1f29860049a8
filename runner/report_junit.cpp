// The JUnit document: the declaration when the run starts, the rest as one line at its end.
#include "platform/utf8.hpp"
#include "runner/checked_write.hpp"
#include "runner/escape.hpp"
#include "runner/join.hpp"
#include "runner/report_formats.hpp"
#include "runner/reporter.hpp"
#include "runner/seconds_text.hpp"

namespace runner {
namespace {

std::string_view class_name(case_kind kind) {
  switch (kind) {
    case case_kind::integration: return "integration";
    case case_kind::unit: return "unit";
    case case_kind::doc_example: return "doc";
    case case_kind::other: return "other";
  }
  return "other";
}

std::string system_out(std::string_view output) {
  return join("<system-out>", xml_cdata(platform::lossy_utf8(output)), "</system-out>");
}

class junit_reporter final : public reporter {
 public:
  junit_reporter(std::ostream& out, const report_config& config)
      : out_(out), config_(config), listing_(make_pretty_reporter(out, listing_config())) {}

  void run_start(const run_started&) override { write_checked(out_, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"); }

  // Kept in completion order; nothing is written until the run ends.
  void case_finished(const case_result& result) override { results_.push_back(result); }

  // Of a run cut short, the cases without a result are not counted among the tests: a reader
  // that takes the passed ones as tests minus failures and skipped ones must not count them.
  // The runner's own failure goes to the suite's standard error, so the document says why.
  void run_finish(const run_tally& tally) override {
    const std::size_t tests = tally.cut_short() ? tally.passed + tally.failed + tally.ignored : tally.selected;
    std::string text = join("<testsuites><testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"0\" failures=\"",
                            std::to_string(tally.failed), "\" tests=\"", std::to_string(tests), "\" skipped=\"",
                            std::to_string(tally.ignored), "\" >");
    for (const auto& r : results_) text += test_case(r);
    text += "<system-out/>";
    if (tally.runner_error.empty()) {
      text += "<system-err/>";
    } else {
      text += join("<system-err>", xml_cdata(platform::lossy_utf8(tally.runner_error)), "</system-err>");
    }
    text += "</testsuite></testsuites>\n";
    write_checked(out_, text);
  }

  // A listing has no JUnit form: it is the pretty one, without colour.
  void list_start() override { listing_->list_start(); }
  void list_case(const case_entry& entry, bool ignored) override { listing_->list_case(entry, ignored); }
  void list_finish(const listing_counts& counts) override { listing_->list_finish(counts); }

 private:
  static report_config listing_config() { return {}; }

  std::string test_case(const case_result& r) const {
    if (r.kind == result_kind::ignored || r.kind == result_kind::benchmark) return {};
    std::string text = join("<testcase classname=\"", class_name(r.entry->kind), "\" name=\"",
                            xml_attribute(r.entry->name), "\" time=\"", r.seconds ? json_time(*r.seconds) : "0", "\"");
    switch (r.kind) {
      case result_kind::ok:
        if (!config_.show_output || r.output.empty()) return join(text, "/>");
        return join(text, ">", system_out(r.output), "</testcase>");
      case result_kind::failed:
      case result_kind::failed_with_note:
        text += r.kind == result_kind::failed
                    ? "><failure type=\"assert\"/>"
                    : join("><failure message=\"", xml_attribute(platform::lossy_utf8(r.note)), "\" type=\"assert\"/>");
        if (!r.output.empty()) text += system_out(r.output);
        return join(text, "</testcase>");
      case result_kind::failed_on_time: return join(text, "><failure type=\"timeout\"/></testcase>");
      case result_kind::ignored:
      case result_kind::benchmark: break;
    }
    return {};
  }

  std::ostream& out_;
  report_config config_;
  std::unique_ptr<reporter> listing_;
  std::vector<case_result> results_;
};

}  // namespace

std::unique_ptr<reporter> make_junit_reporter(std::ostream& out, const report_config& config) {
  return std::make_unique<junit_reporter>(out, config);
}

}  // namespace runner
