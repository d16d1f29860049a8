// The notes on runs that did not end plainly, the leftovers' warning and failure, and the names
// of how a child ended, from made-up run results.
#include "platform/ending.hpp"
#include "runner/case_context.hpp"
#include "runner/run_notes.hpp"
#include "runner/settings.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace std::chrono_literals;

// Words that every platform's quoting leaves bare.
platform::run_request poll_request() {
  platform::run_request request;
  request.program = "/b/vesk.exe";
  request.args = {"poll", "a", "listen", "--once"};
  request.env = {{"HOME", "/h"}, {"VESK_HANDOFF_CHILD", "1"}};
  request.env_unset = {"ZOL_TRAMPOLINE_GUARD"};  // not a change the case made: never shown
  // The notes on a reached limit print this value as `20 s`, so the expected texts below change
  // with it.
  request.time_limit = 20s;
  return request;
}

// How the notes name the request above: the variables set, then the program and its arguments, as
// one command in backquotes. Any change to poll_request must be repeated here, or nearly every row
// below fails.
constexpr std::string_view run = "the run of `HOME=/h VESK_HANDOFF_CHILD=1 /b/vesk.exe poll a listen --once`";

// An empty command line is allowed; the notes then give the id alone.
platform::process_entry process(std::int64_t id, std::string command_line) { return {id, std::move(command_line)}; }

// How a child crashed, as this platform reports it.
platform::run_result crashed() {
  platform::run_result result;
#ifdef _WIN32
  // The cast keeps the bits and makes the code negative: 0xC0000005 is 3221225477, less 4294967296
  // gives -1073741819, the number in the expected note.
  result.exit_code = static_cast<std::int32_t>(0xC0000005U);
#else
  // 128 plus the signal's number, 11 for SIGSEGV, as a shell reports it.
  result.exit_code = 139;
  result.signal = 11;
#endif
  return result;
}

TEST(run_notes_test, one_line_for_each_way_a_run_did_not_end_plainly) {
  struct row {
    const char* name;
    platform::run_result result;
    std::string notes;
  };
  // A failing exit code alone is a plain ending and gets no note.
  platform::run_result plain;
  plain.exit_code = 1;
  platform::run_result limit;
  limit.exit_code = 1;
  limit.limit_reached = true;
  // Differs from the result above in its exit code alone: 1 is read as the suite's own way of
  // ending the run, 0 as the CLI's own exit before the limit.
  platform::run_result limit_held;  // the CLI exited at once, a process it left held its outputs
  limit_held.exit_code = 0;
  limit_held.limit_reached = true;
  platform::run_result held;
  // Shown in seconds with one decimal, so 2549 ms becomes `2.5 s`.
  held.outputs_held = 2549ms;
  held.holders = {process(4242, "/b/vesk.exe daemon --hold"), process(4243, "")};
  platform::run_result held_unknown;
  held_unknown.outputs_held = 300ms;
  platform::run_result left;
  // The line break in the second command line comes out as a space, which keeps the note on one
  // line.
  left.strays = {process(51, "/b/vesk.exe serve"), process(52, "sleep\n70")};
  // Exit code 3 replaces the copied 1, so the limit's note takes the form for a CLI that had
  // already exited. The three notes then follow in a fixed order: limit, held outputs, processes
  // left.
  platform::run_result all = limit;
  all.exit_code = 3;
  all.outputs_held = 1000ms;
  all.holders = {process(7, "x")};
  all.strays = {process(8, "y")};
#ifdef _WIN32
  const std::string crash = "exception 0xC0000005 STATUS_ACCESS_VIOLATION (exit code -1073741819)";
#else
  const std::string crash = "signal SIGSEGV (exit code 139)";
#endif
  // A std::string, because a string_view cannot be joined to the literals with `+`.
  const std::string r(run);
  const row rows[] = {
      {"plain", plain, ""},
      {"limit", limit,
       "note: the suite ended " + r + " at its time limit of 20 s; the exit code 1 is the suite's, not the CLI's\n"},
      {"limit, outputs held", limit_held,
       "note: the suite ended " + r +
           " at its time limit of 20 s; the CLI had exited with code 0 by then, and other processes held its "
           "outputs\n"},
      {"crash", crashed(), "note: the CLI was ended by " + crash + " in " + r + "\n"},
      {"held", held,
       "note: the CLI exited in " + r +
           ", but its outputs stayed open 2.5 s longer, held by 4242 `/b/vesk.exe daemon --hold`, 4243\n"},
      {"held, holders unknown", held_unknown,
       "note: the CLI exited in " + r + ", but its outputs stayed open 0.3 s longer\n"},
      {"left", left,
       "note: " + r + " left 2 processes running, which the suite ended: 51 `/b/vesk.exe serve`, 52 `sleep 70`\n"},
      {"all at once", all,
       "note: the suite ended " + r +
           " at its time limit of 20 s; the CLI had exited with code 3 by then, and other processes held its "
           "outputs\n" +
           "note: the CLI exited in " + r + ", but its outputs stayed open 1.0 s longer, held by 7 `x`\n" +
           "note: " + r + " left 1 process running, which the suite ended: 8 `y`\n"},
  };
  for (const row& each : rows) EXPECT_EQ(runner::run_notes(poll_request(), each.result), each.notes) << each.name;
}

// The notes go into the case's output, and the processes left into its context, run after run.
TEST(run_notes_test, a_case_collects_what_its_runs_left) {
  std::string output;
  runner::case_context context{.name = "some_case", .output = &output};
  // note_run is given no context; it reaches this one through the scope, so the scope must be
  // alive during the calls below.
  const runner::case_scope scope(context);
  platform::run_result left;
  left.strays = {process(51, "a")};
  runner::note_run(poll_request(), platform::run_result{});
  EXPECT_EQ(output, "");
  runner::note_run(poll_request(), left);
  // Replaces the list, so process 51 is not reported a second time: the context should end up with
  // 1 + 2 entries.
  left.strays = {process(52, "b"), process(53, "c")};
  runner::note_run(poll_request(), left);
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 2) << output;
  // An assertion that stops the test, since the next line indexes the third entry.
  ASSERT_EQ(context.strays.size(), 3U);
  EXPECT_EQ(context.strays[2].id, 53);
}

// With five processes the warning lists 1 to 3 and counts the other two as `2 more`, while the
// failure lists all five.
TEST(run_notes_test, leftovers_warning_names_the_first_three_and_the_failure_every_one) {
  const std::vector<platform::process_entry> left = {process(1, "a"), process(2, "b"), process(3, "c"), process(4, "d"),
                                                     process(5, "e")};
  EXPECT_EQ(runner::leftovers_warning("some_case", left),
            "warning: test some_case left 5 processes running, which the suite ended: 1 `a`, 2 `b`, 3 `c` and 2 more");
  EXPECT_EQ(runner::leftovers_warning("some_case", {process(1, "a")}),
            "warning: test some_case left 1 process running, which the suite ended: 1 `a`");
  EXPECT_EQ(runner::leftovers_failure(left),
            "the CLI left 5 processes running, which the suite ended (VESK_TEST_STRAYS=fail): 1 `a`, 2 `b`, 3 `c`, 4 "
            "`d`, 5 `e`");
}

TEST(run_notes_test, command_text_quotes_what_the_shell_would_split) {
  platform::run_request request;
  request.program = "/b/my dir/vesk.exe";
  // The empty argument must still appear, as a pair of quotes, or the command would seem to have
  // one argument fewer.
  request.args = {"a b", ""};
  // The assignment is quoted as a whole, name included, and not just its value.
  request.env = {{"HOME", "/h h"}};
#ifdef _WIN32
  EXPECT_EQ(runner::command_text(request), R"("HOME=/h h" "/b/my dir/vesk.exe" "a b" "")");
#else
  EXPECT_EQ(runner::command_text(request), "'HOME=/h h' '/b/my dir/vesk.exe' 'a b' ''");
#endif
}

TEST(run_notes_test, strays_setting_is_fail_or_nothing) {
  // Static, so that the lambda can use it without a capture; std::less<> lets find take a
  // string_view without building a string.
  static std::map<std::string, std::string, std::less<>> env;
  const runner::env_lookup lookup = [](std::string_view name) -> std::optional<std::string> {
    const auto found = env.find(name);
    return found == env.end() ? std::nullopt : std::optional<std::string>(found->second);
  };
  // The expected side holds either a policy or the error's message. Unset and empty both give the
  // default policy, and the match is case-sensitive, so `FAIL` is an error.
  const std::pair<std::optional<std::string>, std::variant<runner::strays_policy, std::string>> rows[] = {
      {std::nullopt, runner::strays_policy::name},
      {"", runner::strays_policy::name},
      {"fail", runner::strays_policy::fail},
      {"FAIL", "VESK_TEST_STRAYS is `FAIL`, should be `fail`."},
      {"1", "VESK_TEST_STRAYS is `1`, should be `fail`."},
  };
  for (const auto& [value, expected] : rows) {
    // Drops the previous row's value; for the unset row the map stays empty, so the lookup returns
    // nullopt and not an empty string.
    env.clear();
    if (value) env.emplace("VESK_TEST_STRAYS", *value);
    const auto policy = runner::strays_to_fail(lookup);
    if (const auto* error = std::get_if<runner::setting_error>(&policy)) {
      // Wrapping the message in the variant makes a row that expected a policy compare unequal,
      // where std::get on the wrong alternative would throw.
      EXPECT_EQ(expected, decltype(expected)(error->message)) << value.value_or("(unset)");
    } else {
      EXPECT_EQ(expected, decltype(expected)(std::get<runner::strays_policy>(policy))) << value.value_or("(unset)");
    }
  }
}

TEST(run_notes_test, abnormal_endings_by_their_system_names) {
#ifdef _WIN32
  EXPECT_EQ(platform::abnormal_ending(static_cast<std::int32_t>(0xC00000FDU), 0),
            "exception 0xC00000FD STATUS_STACK_OVERFLOW");
  // A code without a known name is still reported as an exception, by its number alone.
  EXPECT_EQ(platform::abnormal_ending(static_cast<std::int32_t>(0xC0001234U), 0), "exception 0xC0001234");
  // Codes a program chooses: plain exits.
  for (const std::int32_t code : {0, 1, 42, -1, 0x40010005})
    EXPECT_EQ(platform::abnormal_ending(code, 0), std::nullopt) << code;
#else
  // The second argument is the signal, and it decides: 137 is 128 + 9 and 143 is 128 + 15, but
  // with signal 0 such a code counts as a plain exit.
  EXPECT_EQ(platform::abnormal_ending(137, 9), "signal SIGKILL");
  EXPECT_EQ(platform::abnormal_ending(143, 15), "signal SIGTERM");
  // An exit code of 139 that the CLI chose is no signal.
  EXPECT_EQ(platform::abnormal_ending(139, 0), std::nullopt);
#endif
}

}  // namespace
