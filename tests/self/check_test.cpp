// The texts of the check and failure forms, and the failure report around them.
#include "runner/case_context.hpp"
#include "runner/check.hpp"
#include "runner/failure.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <source_location>
#include <thread>

namespace {

// Provokes failing and passing checks and compares both what they throw and what they print. Most
// tests go through failing(), which runs a body under a capture scope and hands back the
// exception's message beside the captured text. The backtrace switch and the hint given once
// outlast a single test, so tests that touch them restore the setting or allow for what ran
// earlier.
struct outcome {
  std::string message;  // what the check_failure carries
  std::string report;   // what the case's output received
};

outcome failing(const std::function<void()>& body) {
  outcome o;
  runner::case_context context{.name = "some_case", .output = &o.report};
  const runner::case_scope scope(context);
  try {
    body();
  } catch (const runner::check_failure& f) {
    o.message = f.message;
  }
  return o;
}

TEST(check_test, forms_carry_exact_messages) {
  struct row {
    const char* name;
    std::function<void()> body;
    std::string message;
  };
  // The system's wording of an error differs between platforms, so the rows with an error code
  // build their expected text from message() instead of spelling it out.
  const std::vector<row> rows = {
      {"plain", [] { runner::check(false, "handoff::is_same_file(&p, &p)"); },
       "assertion failed: handoff::is_same_file(&p, &p)"},
      {"with message", [] { runner::check_msg(false, "expected LIST-05 hint in stderr, got: a\nb"); },
       "expected LIST-05 hint in stderr, got: a\nb"},
      {"equality", [] { runner::check_eq(1, 0); }, "assertion `left == right` failed\n  left: 1\n right: 0"},
      {"equality with message", [] { runner::check_eq(-3, 42, "Fix D: x"); },
       "assertion `left == right` failed: Fix D: x\n  left: -3\n right: 42"},
      {"inequality", [] { runner::check_ne(1, 1, "must not be 1"); },
       "assertion `left != right` failed: must not be 1\n  left: 1\n right: 1"},
      {"text equality", [] { runner::check_eq(std::string("Some(\"/x\")"), std::string("None")); },
       "assertion `left == right` failed\n  left: Some(\"/x\")\n right: None"},
      {"run failure",
       [] { runner::check_ok(std::make_error_code(std::errc::no_such_file_or_directory), "failed to run vesk list"); },
       "failed to run vesk list: " + std::make_error_code(std::errc::no_such_file_or_directory).message()},
      {"fixture step", [] { runner::check_ok(std::make_error_code(std::errc::permission_denied)); },
       std::string(runner::unexpected_error_message) + ": " +
           std::make_error_code(std::errc::permission_denied).message()},
      {"missing value", [] { runner::fail_missing(); }, std::string(runner::missing_value_message)},
  };
  for (const auto& r : rows) {
    outcome o = failing(r.body);
    EXPECT_EQ(o.message, r.message) << r.name;
    // Searched for rather than compared whole: the heading before the message varies, and a hint
    // may follow it.
    EXPECT_NE(o.report.find("\n" + r.message + "\n"), std::string::npos) << r.name << ": " << o.report;
  }
}

TEST(check_test, passing_checks_leave_nothing) {
  outcome o = failing([] {
    runner::check(true, "x");
    runner::check_msg(true, "x");
    runner::check_eq(2, 2);
    runner::check_ne(1, 2);
    runner::check_ok(std::error_code{});
  });
  EXPECT_EQ(o.message, "");
  EXPECT_EQ(o.report, "");
}

TEST(check_test, report_names_thread_and_position_relative_to_root) {
  std::string report;
  std::source_location where;
  std::thread worker([&] {
    runner::case_context context{.name = "some_case", .output = &report};
    const runner::case_scope scope(context);
    where = std::source_location::current();
    try {
      runner::check(false, "x", where);
    } catch (const runner::check_failure&) {
    }
  });
  worker.join();
#ifdef _WIN32
  const std::string file = "tests\\self\\check_test.cpp";
#else
  const std::string file = "tests/self/check_test.cpp";
#endif
  const std::string head = "\nthread 'some_case' (";
  ASSERT_EQ(report.substr(0, head.size()), head) << report;
  const std::string position =
      ") failed at " + file + ":" + std::to_string(where.line()) + ":" + std::to_string(where.column()) + ":\n";
  EXPECT_NE(report.find(position + "assertion failed: x\n"), std::string::npos) << report;
}

TEST(check_test, backtrace_setting_adds_a_stack_trace_instead_of_the_hint) {
  runner::set_backtraces(true);
  outcome o = failing([] { runner::check(false, "x"); });
  // Switched back before the expectations, as later tests in this process expect reports without a
  // trace.
  runner::set_backtraces(false);
  EXPECT_NE(o.report.find("assertion failed: x\nstack backtrace:\n  0: "), std::string::npos) << o.report;
  EXPECT_EQ(o.report.find("note:"), std::string::npos) << o.report;
}

TEST(check_test, hint_follows_only_the_first_report) {
  // The first report of this process may have been written by another test already.
  std::string first = runner::failure_report("a", "f:1:1", true);
  std::string second = runner::failure_report("b", "f:1:1", true);
  // Holds whichever test reported first: at least one report, the one just above, has come before
  // this one.
  EXPECT_EQ(second.find("VESK_TEST_BACKTRACE"), std::string::npos) << second;
  if (first.find("note:") != std::string::npos) {
    EXPECT_NE(first.find("`VESK_TEST_BACKTRACE=1`"), std::string::npos) << first;
  }
}

}  // namespace
