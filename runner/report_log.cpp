// The plain result log of --logfile: one line per result or listed case, nothing else.
#include "platform/utf8.hpp"
#include "runner/checked_write.hpp"
#include "runner/escape.hpp"
#include "runner/join.hpp"
#include "runner/report_formats.hpp"
#include "runner/reporter.hpp"
#include "runner/seconds_text.hpp"

namespace runner {
namespace {

// The first part of a log line: a note or an ignore reason follows its word after a colon, so a
// case ignored as "slow" gives "ignored: slow".
std::string outcome(const case_result& r) {
  switch (r.kind) {
    case result_kind::ok: return "ok";
    case result_kind::failed: return "failed";
    case result_kind::failed_with_note: return join("failed: ", r.note);
    case result_kind::ignored:
      if (r.entry->ignore_reason.empty()) return "ignored";
      return join("ignored: ", r.entry->ignore_reason);
    case result_kind::failed_on_time: return "failed (time limit exceeded)";
    case result_kind::benchmark: return "bench";  // no case here is one
  }
  // Reached only by a value that no case names; running off the end without a return would be
  // undefined behaviour.
  return "failed";
}

class log_reporter final : public reporter {
 public:
  explicit log_reporter(std::ostream& out) : out_(out) {}

  void case_finished(const case_result& result) override {
    std::string line = join(outcome(result), " ", result.entry->name);
    // The time is optional: a result without one ends after the name.
    if (result.seconds) line += join(" <", seconds_3(*result.seconds), "s>");
    line += "\n";
    write_checked(out_, line);
  }

  // The ignored flag is dropped, so an ignored case is listed like the others.
  void list_case(const case_entry& entry, bool) override { write_checked(out_, join("test ", entry.name, "\n")); }

 private:
  // Held by reference, so the stream must outlive the reporter.
  std::ostream& out_;
};

}  // namespace

std::unique_ptr<reporter> make_log_reporter(std::ostream& out) { return std::make_unique<log_reporter>(out); }

}  // namespace runner
