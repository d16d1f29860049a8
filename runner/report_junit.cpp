// The JUnit document: the declaration when the run starts, the rest as one line at its end,
// built by a small XML writer.
#include "platform/utf8.hpp"
#include "runner/checked_write.hpp"
#include "runner/escape.hpp"
#include "runner/join.hpp"
#include "runner/report_formats.hpp"
#include "runner/reporter.hpp"
#include "runner/seconds_text.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// Builds an XML document as text, element by element in the order of the calls, escaping each
// attribute value and character data where it goes in. Element names are literals.
//   w.start("a").attribute("k", "<").start("b").end().cdata("x").end()
//   => <a k="&lt;"><b/><![CDATA[x]]></a>
class xml_writer {
 public:
  xml_writer& declaration() {
    text_ += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    return *this;
  }

  // "<name"; attributes may follow until the next element, text or end.
  xml_writer& start(std::string_view name) {
    close_start_tag();
    text_ += '<';
    text_ += name;
    open_.push_back(name);
    start_tag_open_ = true;
    return *this;
  }

  // ` name="value"`, the value as an attribute value (valid UTF-8 expected).
  xml_writer& attribute(std::string_view name, std::string_view value) {
    text_ += join(" ", name, "=\"", xml_attribute(value), "\"");
    return *this;
  }

  // Ends the open start tag with " >" instead of ">", as the suite element is written.
  xml_writer& close_start_tag_with_space() {
    if (start_tag_open_) text_ += " >";
    start_tag_open_ = false;
    return *this;
  }

  // Text as character data (valid UTF-8 expected).
  xml_writer& cdata(std::string_view text) {
    close_start_tag();
    text_ += xml_cdata(text);
    return *this;
  }

  // Ends the innermost open element: "/>" when it holds nothing, else its end tag.
  xml_writer& end() {
    if (start_tag_open_) {
      text_ += "/>";
      start_tag_open_ = false;
    } else {
      text_ += join("</", open_.back(), ">");
    }
    open_.pop_back();
    return *this;
  }

  std::string take() { return std::move(text_); }

 private:
  void close_start_tag() {
    if (start_tag_open_) text_ += '>';
    start_tag_open_ = false;
  }

  std::string text_;
  std::vector<std::string_view> open_;
  bool start_tag_open_ = false;
};

class junit_reporter final : public reporter {
 public:
  junit_reporter(std::ostream& out, const report_config& config)
      : out_(out), config_(config), listing_(make_pretty_reporter(out, listing_config())) {}

  void run_start(const run_started&) override { write_checked(out_, xml_writer().declaration().take()); }

  // Kept in completion order; nothing is written until the run ends.
  void case_finished(const case_result& result) override { results_.push_back(result); }

  // Of a run cut short, the cases without a result are not counted among the tests: a reader
  // that takes the passed ones as tests minus failures and skipped ones must not count them.
  // The runner's own failure goes to the suite's standard error, so the document says why.
  void run_finish(const run_tally& tally) override {
    const std::size_t tests = tally.cut_short() ? tally.passed + tally.failed + tally.ignored : tally.selected;
    xml_writer xml;
    xml.start("testsuites").start("testsuite");
    xml.attribute("name", "test").attribute("package", "test").attribute("id", "0").attribute("errors", "0");
    xml.attribute("failures", std::to_string(tally.failed)).attribute("tests", std::to_string(tests));
    xml.attribute("skipped", std::to_string(tally.ignored)).close_start_tag_with_space();
    for (const auto& r : results_) test_case(xml, r);
    xml.start("system-out").end();
    xml.start("system-err");
    if (!tally.runner_error.empty()) xml.cdata(platform::lossy_utf8(tally.runner_error));
    xml.end();
    xml.end().end();
    write_checked(out_, join(xml.take(), "\n"));
  }

  // A listing has no JUnit form: it is the pretty one, without colour.
  void list_start() override { listing_->list_start(); }
  void list_case(const case_entry& entry, bool ignored) override { listing_->list_case(entry, ignored); }
  void list_finish(const listing_counts& counts) override { listing_->list_finish(counts); }

 private:
  static report_config listing_config() { return {}; }

  void test_case(xml_writer& xml, const case_result& r) const {
    if (r.kind == result_kind::ignored || r.kind == result_kind::benchmark) return;
    xml.start("testcase").attribute("classname", class_name(r.entry->kind)).attribute("name", r.entry->name);
    xml.attribute("time", r.seconds ? json_time(*r.seconds) : "0");
    const bool output = !r.output.empty() && (r.kind != result_kind::ok || config_.show_output);
    switch (r.kind) {
      case result_kind::ok: break;
      case result_kind::failed: xml.start("failure").attribute("type", "assert").end(); break;
      case result_kind::failed_with_note:
        xml.start("failure").attribute("message", platform::lossy_utf8(r.note)).attribute("type", "assert").end();
        break;
      case result_kind::failed_on_time: xml.start("failure").attribute("type", "timeout").end(); break;
      case result_kind::ignored:
      case result_kind::benchmark: break;
    }
    if (output && r.kind != result_kind::failed_on_time)
      xml.start("system-out").cdata(platform::lossy_utf8(r.output)).end();
    xml.end();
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
