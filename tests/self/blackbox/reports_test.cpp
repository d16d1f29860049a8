// The suite's reports and exit status, byte for byte against goldens, one run per row.
#include "tests/self/blackbox/harness.hpp"
#include "tests/self/blackbox/report_checks.hpp"
#include "tests/self/support/golden.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>

namespace blackbox {
namespace {

using env_list = std::vector<std::pair<std::string, std::string>>;

struct report_run {
  std::string name{};
  std::vector<std::string> args{};
  env_list env{};
  int status = 0;
  std::string golden{};                        // standard output, masked; none: it must be empty
  std::string err_golden{};                    // standard error; none: it must be empty
  std::string (*mask)(std::string) = nullptr;  // beyond the times
  bool listing = false;                        // a JSON listing: its positions are judged against the case file
  std::string out_file{};                      // standard output goes there (in the test's folder, or a device), unread
  bool without_stdout = false;                 // started with no standard output at all
  std::string log_file{};                      // must exist after the run, in the test's folder
  std::string log_golden{};                    // its content; none: log lines only
};

void PrintTo(const report_run& row, std::ostream* out) { *out << row.name; }

const env_list experimental = {{"VESK_TEST_EXPERIMENTAL", "1"}};
// wine turns its own command line into UTF-16 by the locale's character set: that must be UTF-8.
const env_list utf8_locale = {{"LC_ALL", "C.UTF-8"}};
const std::vector<std::string> one_case = {"--exact", "extract_from_valid_manifest"};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<report_run> report_runs() {
  const std::vector<std::string> json = {"-Z", "unstable-options", "--format", "json"};
  return {
      // The suite as built, against the CLI it was configured for.
      {.name = "run_default", .golden = "run_default.txt", .mask = sort_case_lines},
      // Started from a shell that has the CLI's control variables set: the verdict does not change.
      {.name = "run_default_in_a_vesk_shell",
       .env = {{"VESK_HANDOFF_CHILD", "1"}, {"ZOL_TRAMPOLINE_GUARD", "1"}, {"VESK_UNDER_WRAPPER", "1"}},
       .golden = "run_default.txt",
       .mask = sort_case_lines},
      {.name = "run_quiet", .args = {"-q"}, .golden = "run_quiet.txt", .mask = mask_dots},
      // One thread: the cases end in table order, so the default run's golden holds unmasked.
      {.name = "run_single_thread", .args = {"--test-threads", "1"}, .golden = "run_default.txt"},
      {.name = "run_nothing_selected", .args = {"no_case_is_named_so"}, .golden = "run_nothing_selected.txt"},
      {.name = "run_ignored", .args = {"--ignored"}, .golden = "run_ignored.txt"},
      {.name = "run_quiet_exact_ignored",
       .args = {"-q", "--exact", "chain_root_still_uses_stdio_relay"},
       .golden = "run_quiet_exact_ignored.txt"},
      {.name = "list", .args = {"--list"}, .golden = "list.txt"},
      {.name = "list_ignored", .args = {"--list", "--ignored"}, .golden = "list_ignored.txt"},
      {.name = "refusal", .args = {"--bogus"}, .status = 101, .err_golden = "refusal.stderr.txt"},
      {.name = "json_list",
       .args = json + std::vector<std::string>{"--list"},
       .env = experimental,
       .golden = "json_list.txt",
       .mask = mask_positions,
       .listing = true},
      // Every write fails with "no space left"; under wine the same device backs the Windows
      // handle, and the description is the system's own text for a full disk (wine's wording).
      {.name = "list_io_error",
       .args = {"--list"},
       .status = 101,
       .err_golden = "list_io_error.stderr.txt",
       .out_file = "/dev/full"},
      // Started without standard output, the report fails as on any closed stream, and the log
      // file (which must not have become standard output) holds nothing but log lines.
      {.name = "no_stdout_pretty",
       .args = std::vector<std::string>{"--logfile", "run.log"} + one_case,
       .status = 101,
       .err_golden = "no_stdout_run.stderr.txt",
       .without_stdout = true,
       .log_file = "run.log"},
      {.name = "no_stdout_list",
       .args = {"--logfile", "run.log", "--list"},
       .status = 101,
       .err_golden = "no_stdout_list.stderr.txt",
       .without_stdout = true,
       .log_file = "run.log"},
      {.name = "no_stdout_json",
       .args = json + std::vector<std::string>{"--logfile", "run.log"} + one_case,
       .env = experimental,
       .status = 101,
       .err_golden = "no_stdout_run.stderr.txt",
       .without_stdout = true,
       .log_file = "run.log"},
      {.name = "no_stdout_junit",
       .args =
           std::vector<std::string>{"-Z", "unstable-options", "--format", "junit", "--logfile", "run.log"} + one_case,
       .env = experimental,
       .status = 101,
       .err_golden = "no_stdout_run.stderr.txt",
       .without_stdout = true,
       .log_file = "run.log"},
      // Arguments beyond ASCII reach the suite as UTF-8, and the log file takes any name.
      {.name = "unicode_color_refused",
       .args = {"--color", "日本"},
       .env = utf8_locale,
       .status = 101,
       .err_golden = "unicode_color.stderr.txt"},
      {.name = "unicode_color_refused_latin",
       .args = {"--color", "é"},
       .env = utf8_locale,
       .status = 101,
       .err_golden = "unicode_color_latin.stderr.txt"},
      {.name = "unicode_logfile",
       .args = std::vector<std::string>{"--logfile", "日本é.log"} + one_case,
       .env = utf8_locale,
       .err_golden = "logfile_warning.stderr.txt",
       .out_file = "report.txt",
       .log_file = "日本é.log",
       .log_golden = "log_one_ok.txt"},
  };
}

// The golden of `name` for the lane: where Windows programs write otherwise, NAME.windows.EXT.
fs::path golden_of(const lane& lane, const std::string& name) {
  const fs::path plain = lane.golden_dir / name;
  if (!lane.windows) return plain;
  const auto dot = name.find('.');
  const fs::path windows = lane.golden_dir / (name.substr(0, dot) + ".windows" + name.substr(dot));
  return fs::exists(windows) ? windows : plain;
}

// One result or listed case per line, "{outcome} {name}" or "test {name}"; a line of any
// report ("test {name} ... ok", a header, a summary, JSON, XML) breaks the pattern.
bool only_log_lines(const std::string& log) {
  static const std::regex log_line(R"(^(ok|failed|ignored|test)( [^;]*)? [a-z_]+( <[0-9.]+s>)?$)");
  std::size_t start = 0;
  while (start < log.size()) {
    auto end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    if (!std::regex_match(line, log_line) || line.find(" ... ") != std::string::npos) return false;
  }
  return true;
}

class reports : public ::testing::TestWithParam<report_run> {};

TEST_P(reports, run) {
  const report_run& row = GetParam();
  const auto& lane = this_lane();
  if (row.out_file == "/dev/full" && !fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  scratch work;
  command cmd =
      row.without_stdout
          ? lane.start(lane.program("launch"),
                       std::vector<std::string>{"--without-stdout", lane.program("suite").string()} + row.args)
          : lane.suite(row.args);
  cmd.env.insert(cmd.env.end(), row.env.begin(), row.env.end());
  cmd.cwd = work.path();  // a relative log file lands there
  if (!row.out_file.empty()) cmd.out = row.out_file.starts_with("/") ? fs::path(row.out_file) : work / row.out_file;
  const auto result = run(cmd);

  ASSERT_EQ(result.status, row.status) << "stdout:\n" << result.out << "\nstderr:\n" << result.err;
  if (row.err_golden.empty()) {
    EXPECT_EQ(result.err, "");
  } else {
    test_support::expect_golden(golden_of(lane, row.err_golden), result.err);
  }
  if (!row.golden.empty()) {
    std::string out = mask_times(result.out);
    if (row.mask != nullptr) out = row.mask(out);
    test_support::expect_golden(golden_of(lane, row.golden), out);
    if (row.listing) {
      EXPECT_EQ(check_listing(result.out, lane.source_dir / "tests/handoff_integration.cpp", case_source_path(lane)),
                "");
    }
  } else if (row.out_file.empty()) {
    EXPECT_EQ(result.out, "");
  }
  if (!row.log_file.empty()) {
    const fs::path log = work / row.log_file;
    ASSERT_TRUE(fs::exists(log)) << "no log file " << log;
    if (!row.log_golden.empty()) {
      test_support::expect_golden(golden_of(lane, row.log_golden), read_file(log));
    } else {
      EXPECT_TRUE(only_log_lines(read_file(log))) << "the log file holds more than log lines:\n" << read_file(log);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(, reports, ::testing::ValuesIn(report_runs()),
                         [](const auto& test) { return test.param.name; });

// The runner cannot start a thread for every case once some have started (64 workers, too little
// address space for their stacks): each format still closes over the results there are, as a
// failed run's, and readers take it; the failure is the one line on standard error.
TEST(runner_failure, every_report_closes_and_is_read) {
  const auto& lane = this_lane();
  if (!lane.sanitize.empty()) GTEST_SKIP() << "a sanitizer's shadow memory alone needs more address space";
  // Windows has no limit that fails a thread's start and leaves the rest of the process working;
  // under wine the address-space limit binds wine itself (which needs about 1.6 GB to start)
  // long before the suite's few thread stacks (2 MiB each), and a job's memory limit is not
  // enforced.
  if (lane.windows) GTEST_SKIP() << "no honest way to fail a thread's start here";
  const auto table = case_table(lane);
  const std::string ignored = "chain_root_still_uses_stdio_relay";
  scratch work;
  for (const std::string format : {"pretty", "terse", "json", "junit"}) {
    SCOPED_TRACE(format);
    command cmd = lane.suite({"--test-threads", "64", "-Z", "unstable-options", "--format", format});
    cmd.env.insert(cmd.env.end(), experimental.begin(), experimental.end());
    cmd.max_address_space_kib = 100000;
    const auto result = run(cmd);
    ASSERT_EQ(result.status, 101) << result.out << result.err;
    EXPECT_TRUE(result.err.starts_with("error: the test runner failed: ")) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    if (format == "pretty" || format == "terse") {
      // The ignored case comes first, before any thread.
      if (format == "pretty") {
        EXPECT_NE(result.out.find("test " + ignored + " ... ignored"), std::string::npos) << result.out;
      }
      EXPECT_NE(result.out.find("\ntest result: FAILED. "), std::string::npos) << result.out;
      EXPECT_TRUE(result.out.ends_with("s\n\n")) << "not closed by the summary:\n" << result.out;
    } else if (format == "json") {
      EXPECT_EQ(check_events(result.out, table.size(), nullptr, {}, false, true), "") << result.out;
      EXPECT_NE(result.out.find(R"("name": ")" + ignored + R"(", "event": "ignored")"), std::string::npos);
    } else {
      const fs::path xmllint = find_program("xmllint");
      if (xmllint.empty()) continue;
      const fs::path document = work / "report.xml";
      std::ofstream(document, std::ios::binary) << result.out;
      auto xpath = [&](const std::string& expression) {
        const auto answer = run({.argv = {xmllint.string(), "--xpath", expression, document.string()}}, 60s);
        EXPECT_EQ(answer.status, 0) << expression << ": " << answer.err;
        return answer.out.ends_with('\n') ? answer.out.substr(0, answer.out.size() - 1) : answer.out;
      };
      // Tests are the cases with a result: an element each, but for the ignored ones.
      const std::string suite = "/testsuites/testsuite";
      EXPECT_EQ(xpath("number(" + suite + "/@tests) - number(" + suite + "/@skipped) = count(" + suite + "/testcase)"),
                "true");
      EXPECT_EQ(xpath("string(" + suite + "/@skipped)"), "1");
      EXPECT_EQ(xpath("string(" + suite + "/system-err)") + "\n", result.err);
    }
  }
}

}  // namespace
}  // namespace blackbox
