// The JSON event stream: one object per line for every event of a run or a listing.
#include "platform/utf8.hpp"
#include "runner/checked_write.hpp"
#include "runner/escape.hpp"
#include "runner/join.hpp"
#include "runner/report_formats.hpp"
#include "runner/reporter.hpp"
#include "runner/seconds_text.hpp"

namespace runner {
namespace {

// Builds "{ "k": v, ... }\n" with members in the order they are added.
class json_line {
 public:
  // Only the value is escaped. The key goes in as it stands, so it must be text that needs no JSON
  // escaping.
  json_line& string(std::string_view key, std::string_view value) {
    return raw(key, join("\"", json_escape(value), "\""));
  }
  json_line& number(std::string_view key, std::uint64_t value) { return raw(key, std::to_string(value)); }
  json_line& time(std::string_view key, double seconds) { return raw(key, json_time(seconds)); }
  json_line& boolean(std::string_view key, bool value) { return raw(key, value ? "true" : "false"); }

  // Closes a copy and leaves text_ open. At least one member must have been added, since the
  // opening brace comes with the first.
  std::string done() const { return join(text_, " }\n"); }

 private:
  // An empty text_ marks the first member, which gets the brace instead of a comma. The value must
  // already be JSON text. string("type", "suite") then number("passed", 3) gives { "type":
  // "suite", "passed": 3 and done() adds the closing brace and newline.
  json_line& raw(std::string_view key, const std::string& value) {
    text_ += text_.empty() ? "{ " : ", ";
    text_ += "\"";
    text_ += key;
    text_ += "\": ";
    text_ += value;
    return *this;
  }

  std::string text_;
};

// The three failed kinds share one event name; case_finished tells them apart through its "reason"
// and "message" members.
std::string_view event_of(result_kind kind) {
  switch (kind) {
    case result_kind::ok: return "ok";
    case result_kind::failed:
    case result_kind::failed_with_note:
    case result_kind::failed_on_time: return "failed";
    case result_kind::ignored: return "ignored";
    case result_kind::benchmark: return "bench";  // no case here is one
  }
  return "failed";
}

// Keeps nothing between events: each call builds a whole line before writing it, so a line goes
// out in one piece and is flushed at once. A failed write leaves the call as io_error.
class json_reporter final : public reporter {
 public:
  json_reporter(std::ostream& out, const report_config& config) : out_(out), config_(config) {}

  void run_start(const run_started& run) override {
    json_line line;
    line.string("type", "suite").string("event", "started").number("test_count", run.selected);
    if (run.seed) line.number("shuffle_seed", *run.seed);
    write_checked(out_, line.done());
  }

  void case_start(const case_entry& entry) override {
    write_checked(out_,
                  json_line().string("type", "test").string("event", "started").string("name", entry.name).done());
  }

  void case_timeout(const case_entry& entry) override {
    write_checked(out_,
                  json_line().string("type", "test").string("event", "timeout").string("name", entry.name).done());
  }

  void case_finished(const case_result& result) override {
    json_line line;
    line.string("type", "test").string("name", result.entry->name).string("event", event_of(result.kind));
    if (result.seconds) line.time("exec_time", *result.seconds);
    // A passing case shows its output only with show_output; every other kind shows it whenever
    // there is some.
    if (!result.output.empty() && (result.kind != result_kind::ok || config_.show_output)) {
      // Valid UTF-8 keeps the line readable by any JSON reader.
      line.string("stdout", platform::lossy_utf8(result.output));
    }
    if (result.kind == result_kind::failed_on_time) line.string("reason", "time limit exceeded");
    if (result.kind == result_kind::failed_with_note) line.string("message", platform::lossy_utf8(result.note));
    // Shares the "message" key with the note above. A result has one kind, so the key appears at
    // most once in a line.
    if (result.kind == result_kind::ignored && !result.entry->ignore_reason.empty()) {
      line.string("message", result.entry->ignore_reason);
    }
    write_checked(out_, line.done());
  }

  // Interruption is tested first, so a run with 3 passed and 1 failed that was interrupted reports
  // "interrupted". A runner error without interruption gives "failed" even when the failed count
  // is 0.
  void run_finish(const run_tally& tally) override {
    // An interrupted run is neither: the cases it cut off have no result line.
    const std::string_view event = tally.interrupted ? "interrupted" : tally.passed_run() ? "ok" : "failed";
    json_line line;
    line.string("type", "suite")
        .string("event", event)
        .number("passed", tally.passed)
        .number("failed", tally.failed)
        .number("ignored", tally.ignored)
        .number("measured", tally.measured)
        .number("filtered_out", tally.filtered_out)
        .time("exec_time", tally.seconds);
    write_checked(out_, line.done());
  }

  void list_start() override {
    write_checked(out_, json_line().string("type", "suite").string("event", "discovery").done());
  }

  // The flag comes from the caller, not from the entry. Unlike in case_finished, the ignore
  // message is written even when empty, so all listed cases have the same members.
  void list_case(const case_entry& entry, bool ignored) override {
    json_line line;
    line.string("type", "test")
        .string("event", "discovered")
        .string("name", entry.name)
        .boolean("ignore", ignored)
        .string("ignore_message", entry.ignore_reason)
        .string("source_path", entry.source_path)
        .number("start_line", entry.start_line)
        .number("start_col", entry.start_col)
        .number("end_line", entry.end_line)
        .number("end_col", entry.end_col);
    write_checked(out_, line.done());
  }

  // The total leaves the ignored count out of the sum: 5 tests, 2 benchmarks and 1 ignored give a
  // total of 7.
  void list_finish(const listing_counts& counts) override {
    json_line line;
    line.string("type", "suite")
        .string("event", "completed")
        .number("tests", counts.tests)
        .number("benchmarks", counts.benchmarks)
        .number("total", counts.tests + counts.benchmarks)
        .number("ignored", counts.ignored);
    write_checked(out_, line.done());
  }

 private:
  // Held by reference, so the stream must outlive the reporter; the config is a copy and has no
  // such tie.
  std::ostream& out_;
  report_config config_;
};

}  // namespace

std::unique_ptr<reporter> make_json_reporter(std::ostream& out, const report_config& config) {
  return std::make_unique<json_reporter>(out, config);
}

}  // namespace runner
