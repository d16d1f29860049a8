// Every report format driven with fixed events and durations, compared with golden texts.
#include "platform/error.hpp"
#include "platform/system.hpp"
#include "platform/utf8.hpp"
#include "runner/checked_write.hpp"
#include "runner/escape.hpp"
#include "runner/join.hpp"
#include "runner/multi_reporter.hpp"
#include "runner/report_formats.hpp"
#include "runner/reporter.hpp"
#include "runner/run_tally.hpp"
#include "runner/seconds_text.hpp"

#include "tests/self/support/golden.hpp"
#include "tests/self/support/test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <optional>
#include <sstream>
#include <streambuf>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

using namespace runner;
using namespace std::string_literals;

// Backslash on purpose: the JSON listing must escape it on every platform.
constexpr std::string_view source_path = "tests\\handoff_integration.cpp";

// Gives the entry a fixed path and a position derived from its name: columns run from 4 to 4 plus
// the name's length, so "alpha_ok" ends at column 12. Listings therefore come out the same on
// every run.
case_entry make_entry(std::string_view name, std::uint32_t line, bool ignored = false, std::string_view reason = {}) {
  case_entry e = test_support::sample_entry(name, ignored, reason);
  e.source_path = source_path;
  e.start_line = e.end_line = line;
  e.start_col = 4;
  e.end_col = 4 + static_cast<std::uint32_t>(name.size());
  return e;
}

// A small made-up table in ascending name order, as the suite's own.
const case_entry table[] = {
    make_entry("alpha_ok", 12),
    make_entry("beta_fails", 30),
    make_entry("chain_ignored", 51, true, "needs the long-running fixture; see beta_fails"),
    make_entry("delta_noted", 77),
    make_entry("epsilon_slow", 95),
    make_entry("gamma_bare_ignored", 120, true),
    make_entry("zeta_ok", 140),
};
// These references are bound by position, so adding or moving a row in the table means adjusting
// the indexes here.
const case_entry& alpha = table[0];
const case_entry& beta = table[1];
const case_entry& chain = table[2];
const case_entry& delta = table[3];
const case_entry& epsilon = table[4];
// The trailing underscore keeps the name apart from gamma, a function that the C math header
// declares on some systems.
const case_entry& gamma_ = table[5];
const case_entry& zeta = table[6];

// Keeps a pointer to the entry, not a copy, so the entry must outlive the result; the entries used
// here have static storage. Without seconds the case counts as not measured.
case_result result(const case_entry& e, result_kind kind, std::string output = {}, std::optional<double> seconds = {},
                   std::string note = {}) {
  case_result r;
  r.entry = &e;
  r.kind = kind;
  r.output = std::move(output);
  r.seconds = seconds;
  r.note = std::move(note);
  return r;
}

// What the runner feeds a reporter for one run: results in completion order.
struct script {
  std::vector<case_result> results;
  std::size_t filtered_out = 0;
  double seconds = 0;
  std::optional<std::uint64_t> seed;
  std::vector<const case_entry*> still_running;  // long-running notices, multi-threaded only
  std::vector<const case_entry*> cut_off = {};   // running when the run was interrupted
  std::string runner_error = {};                 // the runner failed: cut_off were cut off by it
};

run_tally tally_of(const script& s) {
  run_tally t;
  for (const auto& r : s.results) t.record(r);
  t.filtered_out = s.filtered_out;
  t.selected = s.results.size() + s.cut_off.size();
  t.seconds = s.seconds;
  t.interrupted = !s.cut_off.empty() && s.runner_error.empty();
  t.cut_off = s.cut_off;
  t.runner_error = s.runner_error;
  return t;
}

// With one worker each case starts and ends before the next; with more, every case starts
// first (table order), then the notices, then the results.
// The cases cut off by an interruption start last and never end.
bool drive(reporter& rep, const script& s, bool multi_threaded) {
  // The reporter learns the total before the first case, including those that will be cut off.
  rep.run_start({s.results.size() + s.cut_off.size(), s.seed});
  if (multi_threaded) {
    // Starts go out in the order of the script's results. An ignored case gets a result but never
    // a start.
    for (const auto& r : s.results)
      if (r.kind != result_kind::ignored) rep.case_start(*r.entry);
    // With one worker this step is skipped, so a script that names a long-running case can serve
    // both modes.
    for (const auto* e : s.still_running) rep.case_timeout(*e);
  }
  for (const auto& r : s.results) {
    if (!multi_threaded && r.kind != result_kind::ignored) rep.case_start(*r.entry);
    rep.case_finished(r);
  }
  // These starts have no matching finish, which leaves the reporter with open cases when the run
  // ends.
  for (const auto* e : s.cut_off) rep.case_start(*e);
  const run_tally tally = tally_of(s);
  rep.run_finish(tally);
  // The verdict comes from the tally, so callers can compare it with the outcome they expect of
  // the script.
  return tally.passed_run();
}

// Fixed text in place of a real failure message, so that no thread number or path changes from run
// to run and breaks the golden texts.
const std::string failure_report =
    "\nthread 'beta_fails' (4711) failed at tests/handoff_integration.cpp:33:5:\n"
    "assertion `left == right` failed\n  left: 1\n right: 0\n";

// A passing run: two passes (one printed), one ignored with its reason.
script all_ok() {
  // The last table entry finishes first, so a reporter has to keep apart the order of completion
  // and the order of names.
  return {{result(zeta, result_kind::ok, "printed, shown only on request\n"), result(alpha, result_kind::ok),
           result(chain, result_kind::ignored)},
          4,
          0.503219,
          {},
          {}};
}

// One failure with captured output (an invalid byte among it) and a long-running notice.
script one_failure() {
  // The byte 0xFF never occurs in valid UTF-8, and 0x01 is a control character; each format has to
  // cope with both inside captured output. The run time of 61.5 seconds is above a minute.
  return {
      {result(alpha, result_kind::ok), result(beta, result_kind::failed, "inbox: \xFF\x01 2 items" + failure_report),
       result(epsilon, result_kind::ok), result(chain, result_kind::ignored)},
      3,
      61.5,
      {},
      {&epsilon}};
}

// Every kind of result, measured with the integration thresholds (500 ms warn, 1 s critical),
// output that tests the escaping of every format.
script every_result() {
  // The times sit around the thresholds: 0.012 and 0.25 lie below both, 0.5 is exactly the warning
  // limit, 0.6 lies between the two, and 1.2 is past the critical one, so that case fails on time
  // alone. Ignored cases have no time. The output of the failed case holds ]]>, which would end a
  // CDATA section early.
  return {{result(alpha, result_kind::ok, {}, 0.012),
           result(beta, result_kind::failed, "said \"hi\"\\ \ttab \x1b[31mred\x1b[0m ]]> <?xml\r\nend" + failure_report,
                  0.25),
           result(chain, result_kind::ignored),
           result(delta, result_kind::failed_with_note, "partial\nnote: "s + std::string(late_failure_note), 0.6,
                  std::string(late_failure_note)),
           result(epsilon, result_kind::failed_on_time, "slow output\n", 1.2), result(gamma_, result_kind::ignored),
           result(zeta, result_kind::ok, "zeta says <hi> & bye\n", 0.5)},
          0,
          2.456,
          42,
          {&epsilon}};
}

// Interrupted after a pass, a failure and an ignored case, while two cases ran.
script interrupted() {
  return {{result(alpha, result_kind::ok, "alpha printed\n", 0.01),
           result(beta, result_kind::failed, failure_report, 0.2), result(chain, result_kind::ignored)},
          2,
          1.25,
          {},
          {},
          {&zeta, &epsilon}};
}

// The same with one worker: the case cut off leaves its line open.
script interrupted_one_worker() {
  // One worker can only have one case running, so the list of two is cut to one.
  script s = interrupted();
  s.cut_off = {&epsilon};
  return s;
}

// The runner failed while starting epsilon's thread, after a pass, a failure and the ignored
// case: epsilon is cut off, and no case failed on time.
script runner_failed() {
  script s = interrupted_one_worker();
  s.runner_error = "error: the test runner failed: Resource temporarily unavailable";
  return s;
}

// The same with more workers: zeta had started too.
script runner_failed_workers() {
  script s = interrupted();
  s.runner_error = "error: the test runner failed: Resource <temporarily> unavailable";
  return s;
}

// Seven cases were filtered out and none ran; the golden table expects this to count as success.
script nothing_selected() { return {{}, 7, 0.0012, {}, {}}; }

// One passing case printed something and the other did not, which shows how a report treats empty
// output when passing output is requested.
script show_output() {
  return {{result(alpha, result_kind::ok, "hello from alpha\n"), result(zeta, result_kind::ok)}, 5, 0.1, 7, {}};
}

// A run made up of nothing but an ignored case still succeeds.
script single_ignored() { return {{result(chain, result_kind::ignored)}, 6, 0.0, {}, {}}; }

// More results than one terse line holds, with a failure that lands at the start of a line.
script terse_wrap() {
  // Names and entries are static because the returned script holds pointers to the entries and is
  // used after this function ends. Adding 1000 and dropping the first digit pads the number: 7
  // becomes 1007 and then "case_007", which keeps the names in ascending order.
  static const std::deque<std::string> names = [] {
    std::deque<std::string> n;
    for (int i = 0; i < 180; ++i) n.push_back("case_" + std::to_string(1000 + i).substr(1));
    return n;
  }();
  static const std::deque<case_entry> entries = [] {
    std::deque<case_entry> e;
    for (std::size_t i = 0; i < names.size(); ++i) e.push_back(make_entry(names[i], static_cast<std::uint32_t>(i + 1)));
    return e;
  }();
  script s;
  // Of the 180 results only index 87, the 88th, fails.
  for (std::size_t i = 0; i < entries.size(); ++i)
    s.results.push_back(result(entries[i], i == 87 ? result_kind::failed : result_kind::ok));
  s.seconds = 3.5;
  return s;
}

void expect_golden(std::string_view name, const std::string& actual) {
  test_support::expect_golden(platform::path_from_utf8(VESK_GOLDEN_DIR) / (std::string(name) + ".txt"), actual);
}

// Calls pass bare flags in the order workers, color, shown output, timing: config(true, false,
// true) means several workers, no color, output shown. Time limits are enforced only with the last
// flag; otherwise the time field keeps its default.
report_config config(bool multi, bool color = false, bool show = false, bool timed = false) {
  report_config c;
  c.multi_threaded = multi;
  c.color = color;
  c.show_output = show;
  if (timed) c.time = time_options{.enforce = true};
  return c;
}

// One row names a golden text and everything needed to produce it. The script is a function
// pointer, so it is built only when its row runs.
struct run_golden {
  std::string_view name;
  std::optional<report_format> format;  // none: the log file
  report_config config;
  script (*make)();
  bool succeeds;
};

TEST(report_test, runs_match_golden_texts) {
  const run_golden cases[] = {
      {"pretty_all_ok", report_format::pretty, config(true), all_ok, true},
      {"pretty_one_failure", report_format::pretty, config(true), one_failure, false},
      {"pretty_every_result", report_format::pretty, config(false, true, false, true), every_result, false},
      {"pretty_every_result_plain", report_format::pretty, config(false, false, false, true), every_result, false},
      {"pretty_nothing_selected", report_format::pretty, config(true), nothing_selected, true},
      {"pretty_show_output", report_format::pretty, config(true, false, true), show_output, true},
      {"terse_all_ok", report_format::terse, config(true), all_ok, true},
      {"terse_every_result", report_format::terse, config(true, true, true, true), every_result, false},
      {"terse_wrap", report_format::terse, config(true), terse_wrap, false},
      {"terse_single_ignored", report_format::terse, config(false), single_ignored, true},
      {"terse_show_output", report_format::terse, config(true, false, true), show_output, true},
      {"json_all_ok", report_format::json, config(true), all_ok, true},
      {"json_every_result", report_format::json, config(true, true, true, true), every_result, false},
      {"junit_all_ok", report_format::junit, config(true), all_ok, true},
      {"junit_every_result", report_format::junit, config(true, false, true, true), every_result, false},
      {"junit_every_result_no_show", report_format::junit, config(true, false, false, true), every_result, false},
      {"log_every_result", std::nullopt, config(true), every_result, false},
      {"pretty_interrupted", report_format::pretty, config(false, true, true), interrupted_one_worker, false},
      {"terse_interrupted", report_format::terse, config(true), interrupted, false},
      {"json_interrupted", report_format::json, config(true, false, false, true), interrupted, false},
      {"junit_interrupted", report_format::junit, config(true, false, true, true), interrupted, false},
      // A run whose runner failed closes as a failed one, over the results there are.
      {"pretty_runner_failed", report_format::pretty, config(false), runner_failed, false},
      {"terse_runner_failed", report_format::terse, config(true), runner_failed_workers, false},
      {"json_runner_failed", report_format::json, config(true), runner_failed_workers, false},
      {"junit_runner_failed", report_format::junit, config(true), runner_failed_workers, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    auto rep = c.format ? make_reporter(*c.format, out, c.config) : make_log_reporter(out);
    EXPECT_EQ(drive(*rep, c.make(), c.config.multi_threaded), c.succeeds);
    expect_golden(c.name, out.str());
  }
}

// The flag is kept apart from the entry's own, because a case marked as ignored in the table can
// be listed as one that will run.
struct listed {
  const case_entry* entry;
  bool ignored;
};

// Several rows may share one golden text where two formats must list alike.
struct list_golden {
  std::string_view golden;
  std::optional<report_format> format;
  std::vector<listed> cases;
};

std::vector<listed> whole_table() {
  std::vector<listed> all;
  for (const auto& e : table) all.push_back({&e, e.ignored});
  return all;
}

TEST(report_test, listings_match_golden_texts) {
  // The entry itself is still marked ignored; the false here must take precedence in the listing.
  const std::vector<listed> only_ignored = {{&chain, false}};  // after --ignored
  const list_golden cases[] = {
      {"pretty_list", report_format::pretty, whole_table()},
      {"pretty_list", report_format::junit, whole_table()},  // junit lists as pretty does
      {"pretty_list_ignored", report_format::pretty, only_ignored},
      {"pretty_list_empty", report_format::pretty, {}},
      {"terse_list", report_format::terse, whole_table()},
      {"json_list", report_format::json, whole_table()},
      {"json_list_ignored", report_format::json, only_ignored},
      {"log_list", std::nullopt, whole_table()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    std::ostringstream out;
    auto rep = c.format ? make_reporter(*c.format, out, config(true, true)) : make_log_reporter(out);
    rep->list_start();
    std::size_t ignored = 0;
    for (const auto& l : c.cases) {
      rep->list_case(*l.entry, l.ignored);
      ignored += l.ignored ? 1 : 0;
    }
    // The total and the ignored count come from the same loop as the lines: 7 and 2 for the whole
    // table.
    rep->list_finish({c.cases.size(), 0, ignored});
    expect_golden(c.golden, out.str());
  }
}

TEST(report_test, pretty_line_opens_at_start_only_with_one_worker) {
  for (bool multi : {false, true}) {
    std::ostringstream out;
    auto rep = make_reporter(report_format::pretty, out, config(multi));
    rep->run_start({1, {}});
    // Saves what the run start wrote, so that the comparison below covers the case's own line
    // only.
    const auto header = out.str();
    rep->case_start(alpha);
    // Uncaptured output of the case lands here, inside the open line.
    out << "case output ";
    rep->case_finished(result(alpha, result_kind::ok));
    // With one worker the name is written at the start, so the case's output falls between the
    // name and the verdict. With several, nothing is written until the case finishes, and then the
    // line comes out whole.
    EXPECT_EQ(out.str().substr(header.size()),
              multi ? "case output test alpha_ok ... ok\n" : "test alpha_ok ... case output ok\n");
  }
}

TEST(report_test, json_lines_parse_and_round_trip_output) {
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  const std::string tricky = "quote \" backslash \\ tab \t esc \x1b[31m cdata ]]> pi <?x line\nbreak\r\n";
  script s{{result(alpha, result_kind::ok, tricky, 0.125), result(beta, result_kind::failed, every_byte, 1e-7),
            result(chain, result_kind::ignored)},
           2,
           1e21,
           std::numeric_limits<std::uint64_t>::max(),
           {&alpha}};
  std::ostringstream out;
  auto rep = make_reporter(report_format::json, out, config(true, false, true, true));
  drive(*rep, s, true);

  std::istringstream lines(out.str());
  std::vector<nlohmann::json> events;
  for (std::string line; std::getline(lines, line);) {
    ASSERT_NO_THROW(events.push_back(nlohmann::json::parse(line))) << line;
  }
  ASSERT_EQ(events.size(), 8u);  // suite, two starts, notice, three results, suite
  EXPECT_EQ(events[0]["shuffle_seed"].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(events[4]["stdout"].get<std::string>(), tricky);
  EXPECT_EQ(events[4]["exec_time"].get<double>(), 0.125);
  EXPECT_EQ(events[5]["stdout"].get<std::string>(), platform::lossy_utf8(every_byte));
  EXPECT_EQ(events[5]["exec_time"].get<double>(), 1e-7);
  EXPECT_EQ(events[6]["message"], "needs the long-running fixture; see beta_fails");
  EXPECT_EQ(events[7]["exec_time"].get<double>(), 1e21);
  // The escape character stays in JSON, written as \u001b.
  EXPECT_NE(out.str().find("esc \\u001b[31m"), std::string::npos);
}

TEST(report_test, junit_document_holds_no_character_xml_forbids) {
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  every_byte += "\xEF\xBF\xBE \xEF\xBF\xBF";  // U+FFFE, U+FFFF
  script s{
      {result(beta, result_kind::failed, every_byte), result(delta, result_kind::failed_with_note, {}, {}, every_byte)},
      0,
      1,
      {},
      {}};
  std::ostringstream out;
  auto rep = make_reporter(report_format::junit, out, config(true));
  drive(*rep, s, true);
  const std::string doc = out.str();
  ASSERT_EQ(doc.back(), '\n');
  for (std::size_t i = 0; i + 1 < doc.size(); ++i) {
    const auto c = static_cast<unsigned char>(doc[i]);
    EXPECT_FALSE(c < 0x20 && c != '\t' && c != '\r') << "byte " << int(c) << " at " << i;
  }
  EXPECT_EQ(doc.find("\xEF\xBF\xBE"), std::string::npos);
  EXPECT_EQ(doc.find("\xEF\xBF\xBF"), std::string::npos);
  EXPECT_EQ(platform::lossy_utf8(doc), doc);  // valid UTF-8 as declared
  // Forbidden characters are mended, not dropped: U+0000 and U+0001 open the output.
  EXPECT_NE(doc.find("<system-out><![CDATA[\xEF\xBF\xBD\xEF\xBF\xBD"), std::string::npos);
  // In the note attribute even the allowed controls are references, or readers turn them into spaces.
  const auto from = doc.find("message=\"") + 9;
  const std::string note = doc.substr(from, doc.find('"', from) - from);
  EXPECT_EQ(note.find_first_of("\t\r\n<"), std::string::npos) << note;
  EXPECT_NE(note.find("&#x9;&#xA;"), std::string::npos) << note;
}

// A stream buffer that refuses every byte, as a full disk or a closed pipe does.
class refusing_buf final : public std::streambuf {
 protected:
  // Single characters arrive here and longer writes in xsputn. Both report that nothing was taken,
  // which puts the stream into an error state.
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(report_test, failed_write_throws_io_error) {
  const std::optional<report_format> formats[] = {report_format::pretty, report_format::terse, report_format::json,
                                                  report_format::junit, std::nullopt};
  for (const auto& format : formats) {
    refusing_buf buf;
    std::ostream out(&buf);
    auto rep = format ? make_reporter(*format, out, config(true)) : make_log_reporter(out);
    // The number in the failure message tells the format, with -1 for the log reporter.
    EXPECT_THROW(drive(*rep, all_ok(), true), io_error) << (format ? int(*format) : -1);
    EXPECT_THROW(
        {
          rep->list_start();
          rep->list_case(alpha, false);
          rep->list_finish({1, 0, 0});
        },
        io_error);
  }

  // The error state is set by hand, without a system call that fails, so the description depends
  // only on the last error on record.
  std::ostringstream bad;
  bad.setstate(std::ios::badbit);
  // With no error on record the fixed fallback text is expected.
  platform::clear_last_error();
  try {
    flush_checked(bad);
    ADD_FAILURE() << "no io_error";
  } catch (const io_error& e) {
    EXPECT_EQ(e.description, "failed to write to the output stream");
  }
  platform::clear_last_error();
  // Set after the clearing and right before the call, so that the system's message for this error
  // is the one picked up.
  errno = ENOSPC;
  try {
    flush_checked(bad);
    ADD_FAILURE() << "no io_error";
  } catch (const io_error& e) {
    EXPECT_EQ(e.description, std::generic_category().message(ENOSPC));
  }
  // The error number may still hold the value from above; a stream in good state must not throw
  // because of it.
  std::ostringstream good;
  EXPECT_NO_THROW(flush_checked(good));
}

// The report's own stream, standard output, on a pipe whose reader is gone: the description
// is the system's, which names the pipe (the C runtime on Windows says "Invalid argument").
TEST(report_test, a_report_to_a_pipe_without_reader_names_the_pipe) {
  // On POSIX, writing to a pipe without a reader raises SIGPIPE, which by default would end the
  // whole suite instead of letting the write fail.
  platform::ignore_broken_pipe();
  int ends[2];
#ifdef _WIN32
  ASSERT_EQ(::_pipe(ends, 4096, _O_BINARY), 0);
#else
  ASSERT_EQ(::pipe(ends), 0);
#endif
  // Text still buffered by either library must reach the real output before descriptor 1 is
  // redirected, or it would go into the broken pipe.
  std::cout.flush();
  std::fflush(stdout);
  // Keeps the real standard output reachable so that it can be put back. Afterwards descriptor 1
  // is the pipe's only write end and no read end is left, so the next write has to fail.
  const int saved = ::dup(1);
  ASSERT_GE(saved, 0);
  ::dup2(ends[1], 1);
  ::close(ends[1]);
  ::close(ends[0]);
  // Only recorded here and checked once standard output is restored, because a failure message
  // printed before that would be lost in the pipe.
  std::optional<std::string> description;
  try {
    write_checked(std::cout, "test a ... ok\n");
  } catch (const io_error& e) {
    description = e.description;
  }
  // The failed write leaves an error state behind, and without this reset std::cout would drop all
  // later output of the suite.
  std::cout.clear();
  ::dup2(saved, 1);
  ::close(saved);

  ASSERT_TRUE(description) << "the write succeeded";
  std::string lower = *description;
  // The wording and case of the message differ between systems, so it is lowered before the
  // search. The inner cast is needed because tolower is undefined for negative values.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_NE(lower.find("pipe"), std::string::npos) << *description;
}

}  // namespace
