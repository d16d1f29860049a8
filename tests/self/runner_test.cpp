// The runner driven end to end with a small made-up case table.
#include "runner/case_context.hpp"
#include "runner/case_table.hpp"
#include "runner/check.hpp"
#include "runner/run_main.hpp"
#include "runner/run_notes.hpp"

#include "tests/self/support/test_support.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include "platform/win32.hpp"
#endif

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

void a_pass() { runner::print_out("hello from a\n"); }
// check_eq(1, 2) must end the case on the spot: the text after it is looked for in the report and
// must be absent, while the text before it must be shown.
void b_fail() {
  runner::print_out("before the check\n");
  runner::check_eq(1, 2);
  runner::print_out("never printed\n");
}
void c_ignored() { runner::print_out("ran the ignored case\n"); }
// A plain standard exception, not a failed check, must also count as a failure, with its what()
// text in the report.
void d_throws() { throw std::runtime_error("boom"); }
// The 200 separate writes give two threads many chances to interleave. This case writes with
// print_out and f_chatty with print_err, so together they cover both ways to print.
void e_chatty() {
  for (int i = 0; i < 200; ++i) runner::print_out("e_chatty\n");
}
void f_chatty() {
  for (int i = 0; i < 200; ++i) runner::print_err("f_chatty\n");
}

// Columns count from 1 and end_col is one past the name, so a_pass, six characters long, spans 1
// to 7.
runner::case_entry entry(std::string_view name, runner::case_function f, bool ignored = false) {
  runner::case_entry e;
  e.name = name;
  e.ignored = ignored;
  e.ignore_reason = ignored ? "not today" : "";
  e.source_path = "tests/made_up.cpp";
  e.start_line = e.end_line = 1;
  e.start_col = 1;
  e.end_col = static_cast<std::uint32_t>(1 + name.size());
  e.function = f;
  return e;
}

// The tests below hard-code this table's size, order and outcomes: six cases, of which three pass,
// two fail and one is ignored. A new row changes the expected totals and the listing, and
// fail-fast relies on b_fail coming right after a_pass.
const std::vector<runner::case_entry> table = {
    entry("a_pass", a_pass),     entry("b_fail", b_fail),     entry("c_ignored", c_ignored, true),
    entry("d_throws", d_throws), entry("e_chatty", e_chatty), entry("f_chatty", f_chatty),
};

// A case whose run of the CLI left processes behind, as the process runner reports them.
void g_leaves() {
  platform::run_request request;
  request.program = "/b/vesk.exe";
  request.args = {"serve"};
  platform::run_result result;
  result.strays = {{41, "/b/vesk.exe daemon"}, {42, "sleep 70"}};
  runner::note_run(request, result);
}

const std::vector<runner::case_entry> leaving_table = {entry("a_pass", a_pass), entry("g_leaves", g_leaves)};

struct run_output {
  int status;
  std::string out;
  std::string err;
};

run_output run(std::vector<std::string> args, const std::vector<runner::case_entry>& cases = table) {
  args.insert(args.begin(), "suite");
  std::ostringstream out, err;
  auto* old_out = std::cout.rdbuf(out.rdbuf());
  auto* old_err = std::cerr.rdbuf(err.rdbuf());
  int status = runner::run_main(std::move(args), cases);
  std::cout.rdbuf(old_out);
  std::cerr.rdbuf(old_err);
  return {status, out.str(), err.str()};
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

using test_support::scoped_env;

TEST(runner_test, a_failing_case_fails_alone_and_its_output_is_shown) {
  run_output r = run({"--color", "never", "--test-threads", "3"});
  EXPECT_EQ(r.status, 101);
  EXPECT_TRUE(has(r.out, "\nrunning 6 tests\n")) << r.out;
  EXPECT_TRUE(has(r.out, "test a_pass ... ok\n")) << r.out;
  EXPECT_TRUE(has(r.out, "test b_fail ... FAILED\n")) << r.out;
  EXPECT_TRUE(has(r.out, "test c_ignored ... ignored, not today\n")) << r.out;
  EXPECT_TRUE(has(r.out, "test d_throws ... FAILED\n")) << r.out;
  EXPECT_TRUE(has(r.out, "---- b_fail stdout ----\nbefore the check\n\nthread 'b_fail' (")) << r.out;
  EXPECT_TRUE(has(r.out, "assertion `left == right` failed\n  left: 1\n right: 2\n")) << r.out;
  EXPECT_FALSE(has(r.out, "never printed")) << r.out;
  EXPECT_TRUE(has(r.out, "boom\n")) << r.out;
  EXPECT_FALSE(has(r.out, "hello from a")) << "passed output shown without --show-output";
  EXPECT_FALSE(has(r.out, "ran the ignored case"));
  // The failures are expected in table order, although three threads may finish them in another
  // order.
  EXPECT_TRUE(has(r.out, "\nfailures:\n    b_fail\n    d_throws\n")) << r.out;
  EXPECT_TRUE(
      has(r.out, "test result: FAILED. 3 passed; 2 failed; 1 ignored; 0 measured; 0 filtered out; finished in "))
      << r.out;
  // Even f_chatty's print_err text must stay out of the real stderr, because it is captured with
  // its case.
  EXPECT_EQ(r.err, "");
}

// The two skips match b_fail and d_throws by part of their names, which leaves three passes and
// the ignored case, and an ignored case does not spoil the zero status.
TEST(runner_test, passing_run_exits_zero) {
  run_output r = run({"--color", "never", "--skip", "b_", "--skip", "d_"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(has(r.out, "test result: ok. 3 passed; 0 failed; 1 ignored; 0 measured; 2 filtered out; finished in "))
      << r.out;
}

TEST(runner_test, a_filter_that_selects_nothing_passes) {
  run_output r = run({"--color", "never", "zzz"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(
      has(r.out, "\nrunning 0 tests\n\ntest result: ok. 0 passed; 0 failed; 0 ignored; 0 measured; 6 filtered out;"))
      << r.out;
}

// Status 0 also shows that --ignored leaves out the ordinary cases, since b_fail and d_throws
// would have failed the run.
TEST(runner_test, ignored_cases_run_on_request) {
  run_output r = run({"--color", "never", "--ignored", "--show-output"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(has(r.out, "test c_ignored ... ok\n")) << r.out;
  EXPECT_TRUE(has(r.out, "---- c_ignored stdout ----\nran the ignored case\n")) << r.out;
}

// The filter matches both chatty cases. Each block is searched for as one unbroken string, so a
// single line from the other thread inside it fails the test. Text from print_err is expected
// under the stdout heading too.
TEST(runner_test, parallel_cases_capture_apart) {
  run_output r = run({"--color", "never", "--show-output", "--test-threads", "2", "chatty"});
  EXPECT_EQ(r.status, 0);
  std::string e_block, f_block;
  for (int i = 0; i < 200; ++i) e_block += "e_chatty\n";
  for (int i = 0; i < 200; ++i) f_block += "f_chatty\n";
  EXPECT_TRUE(has(r.out, "---- e_chatty stdout ----\n" + e_block + "\n")) << r.out;
  EXPECT_TRUE(has(r.out, "---- f_chatty stdout ----\n" + f_block + "\n")) << r.out;
}

TEST(runner_test, one_thread_opens_the_line_before_the_case_runs) {
  run_output r = run({"--color", "never", "--test-threads", "1", "--no-capture", "a_pass"});
  EXPECT_EQ(r.status, 0);
  // Uncaptured output goes to the process's stdout, not through std::cout; only the order
  // of the report's own pieces is visible here.
  EXPECT_TRUE(has(r.out, "test a_pass ... ok\n")) << r.out;
}

TEST(runner_test, refusals_go_to_stderr) {
  run_output r = run({"--bogus"});
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: Unrecognized option: 'bogus'\n");
}

TEST(runner_test, listing_runs_nothing) {
  run_output r = run({"--list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "a_pass: test\nb_fail: test\nc_ignored: test\nd_throws: test\ne_chatty: test\nf_chatty: test\n\n"
            "6 tests, 0 benchmarks\n");
}

// With --bench alone even b_fail is reported as ignored, without a reason, so the status is 0;
// c_ignored keeps its own reason.
TEST(runner_test, bench_alone_reports_every_case_ignored) {
  run_output r = run({"--color", "never", "--bench"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(has(r.out, "test result: ok. 0 passed; 0 failed; 6 ignored;")) << r.out;
  EXPECT_TRUE(has(r.out, "test b_fail ... ignored\n")) << r.out;
  EXPECT_TRUE(has(r.out, "test c_ignored ... ignored, not today\n")) << r.out;
}

// One thread fixes the order: a_pass passes, b_fail fails and the run stops. The totals therefore
// add up to two, and c_ignored, next in the table, is not even counted as ignored.
TEST(runner_test, fail_fast_starts_nothing_after_the_first_failure) {
  scoped_env experimental("VESK_TEST_EXPERIMENTAL", "1");
  run_output r = run({"-Z", "unstable-options", "--fail-fast", "--color", "never", "--test-threads", "1"});
  EXPECT_EQ(r.status, 101);
  EXPECT_TRUE(has(r.out, "test b_fail ... FAILED\n")) << r.out;
  EXPECT_FALSE(has(r.out, "test d_throws")) << r.out;
  EXPECT_TRUE(has(r.out, "test result: FAILED. 1 passed; 1 failed; 0 ignored;")) << r.out;
}

TEST(runner_test, a_bad_thread_setting_stops_the_run_in_a_main_thread_report) {
  scoped_env threads("VESK_TEST_THREADS", "0");
  run_output r = run({"--color", "never"});
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.out, "");
  // Searching backwards from position 0 can match at the very start alone, so this is a
  // starts-with test.
  EXPECT_EQ(r.err.rfind("\nthread 'main' (", 0), 0u) << r.err;
  EXPECT_TRUE(has(r.err, "\nVESK_TEST_THREADS is `0`, should be a positive integer.\n")) << r.err;
}

// Processes a case's CLI left behind: a note in its output, a warning after the report whether it
// passed or not, and with VESK_TEST_STRAYS=fail a failure that names them; a bad value runs nothing.
TEST(runner_test, leftovers_are_noted_warned_and_fail_on_request) {
  const std::string note =
      "---- g_leaves stdout ----\nnote: the run of `/b/vesk.exe serve` left 2 processes running, which the suite "
      "ended: 41 `/b/vesk.exe daemon`, 42 `sleep 70`\n";
  const std::string warning =
      "warning: test g_leaves left 2 processes running, which the suite ended: 41 `/b/vesk.exe daemon`, 42 `sleep "
      "70`\n";
  struct row {
    std::optional<std::string> strays;
    int status;
    std::vector<std::string> out;  // each in the report
    std::string err;
  };
  const row rows[] = {
      {std::nullopt, 0, {"test g_leaves ... ok\n", note}, warning},
      {"", 0, {"test g_leaves ... ok\n"}, warning},
      {"fail",
       101,
       {"test g_leaves ... FAILED\n", note + "\nthread 'g_leaves' (",
        "\nthe CLI left 2 processes running, which the suite ended (VESK_TEST_STRAYS=fail): 41 `/b/vesk.exe daemon`, "
        "42 `sleep 70`\n",
        "\nfailures:\n    g_leaves\n"},
       warning},
  };
  for (const row& each : rows) {
    const std::optional<scoped_env> strays =
        each.strays ? std::optional<scoped_env>(std::in_place, "VESK_TEST_STRAYS", *each.strays) : std::nullopt;
    const run_output r = run({"--color", "never", "--show-output"}, leaving_table);
    const std::string name = each.strays.value_or("(unset)");
    EXPECT_EQ(r.status, each.status) << name;
    for (const std::string& part : each.out) EXPECT_TRUE(has(r.out, part)) << name << ": " << part << "\n" << r.out;
    EXPECT_EQ(r.err, each.err) << name;
  }
  const scoped_env bad("VESK_TEST_STRAYS", "yes");
  const run_output r = run({"--color", "never"}, leaving_table);
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(has(r.err, "\nVESK_TEST_STRAYS is `yes`, should be `fail`.\n")) << r.err;
}

// Each of these values would stop the run, let -Z through or shuffle, were it read as text.
TEST(runner_test, settings_that_are_not_text_count_as_unset) {
  struct setting_case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // The -Z option is accepted while VESK_TEST_EXPERIMENTAL is 1, so the same arguments pass in the
  // shuffle rows and are refused in the last row, where that variable itself is unreadable.
  const std::vector<std::string> gated = {"-Z", "unstable-options", "--color", "never", "a_pass"};
  const setting_case cases[] = {
      {"VESK_TEST_THREADS", {"--color", "never", "a_pass"}, 0, ""},
      {"VESK_TEST_SHUFFLE", gated, 0, ""},
      {"VESK_TEST_SHUFFLE_SEED", gated, 0, ""},
      {"VESK_TEST_EXPERIMENTAL", gated, 101, "error: the option `Z` is only accepted on the nightly compiler\n"},
  };
  for (const auto& c : cases) {
    // This must come before the invalid value: in the last row both name the same variable, and
    // the later one has to win for -Z to be refused.
    scoped_env experimental("VESK_TEST_EXPERIMENTAL", "1");
    const scoped_env invalid = scoped_env::invalid(c.name);
    run_output r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out << r.err;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_FALSE(has(r.out, "shuffle seed")) << c.name << "\n" << r.out;
    if (c.status == 0) {
      EXPECT_TRUE(has(r.out, "test result: ok. 1 passed;")) << c.name << "\n" << r.out;
    }
  }
}

TEST(runner_test, a_log_file_that_cannot_be_created_is_an_io_error) {
  run_output r = run({"--color", "never", "--logfile", "no-such-dir/x/log.txt", "a_pass"});
  EXPECT_EQ(r.status, 101);
  // The warning ends its line, so the error starts one of its own.
  EXPECT_TRUE(r.err.starts_with("warning: `--logfile` is deprecated\nerror: io error")) << r.err;
}

}  // namespace
