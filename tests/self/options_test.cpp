// Tests of the runner's command line: reading, refusals, settings, help, selection and order.
#include "runner/command_line.hpp"
#include "runner/help.hpp"
#include "runner/option_table.hpp"
#include "runner/parse_number.hpp"
#include "runner/selection.hpp"
#include "runner/settings.hpp"

#include "tests/self/support/golden.hpp"
#include "tests/self/support/test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using runner::run_options;
using test_support::env_map;
using test_support::fake_env;
using test_support::fake_getenv;

// `env` with the experimental permission, which -Z needs.
env_map experimental(env_map env = {}) {
  // An entry already in `env` is kept, because emplace does not overwrite. A caller can therefore
  // choose the value itself, as the row that passes "no" does.
  env.emplace("VESK_TEST_EXPERIMENTAL", "");
  return env;
}

// One parse with all it wrote. The streams are kept beside the result so that a test can also
// require silence, since refusals and setting errors come back as values and not as output.
struct parsed {
  runner::parse_result result;
  std::string out;
  std::string err;
};

// Parses "suite" followed by `args` in the environment `env`.
parsed parse(std::vector<std::string> args, env_map env = {}) {
  // This state is shared and outlives the call: worker_threads, called later with fake_getenv,
  // still reads the environment of the last parse. It is replaced as a whole, so nothing leaks in
  // from an earlier row, and it must be set before parsing starts.
  fake_env = std::move(env);
  // The first element is the program name, not an argument. It comes back in the help, which is
  // why the help test compares with help_text("suite").
  args.insert(args.begin(), "suite");
  std::ostringstream out;
  std::ostringstream err;
  runner::parse_result result = runner::parse_command_line(args, out, err, fake_getenv);
  return {std::move(result), out.str(), err.str()};
}

// Labels a table row for failure output. The brackets keep empty and padded values visible:
// {"--skip", ""} gives "args: [--skip] []".
std::string describe(const std::vector<std::string>& args, const env_map& env) {
  std::string text = "args:";
  for (const auto& arg : args) text += " [" + arg + "]";
  for (const auto& [name, value] : env) text += " env " + name + "=[" + value + "]";
  return text;
}

// Which error type a row expects: refusal for a fault in the arguments, setting for a bad
// environment variable.
enum class stop { refusal, setting };

// A command line that must not lead to a run. The message is compared whole, so a change of
// wording in the runner has to be made here too.
struct stop_case {
  std::vector<std::string> args;
  env_map env;
  stop kind;
  std::string message;
};

// Each row must end in an error, either from the parse itself or, for the thread-count setting,
// from worker_threads afterwards.
TEST(options_test, refusals_and_bad_settings_give_exact_messages) {
  // Follows a quoted name and the word flag, option or format, so the leading space is part of the
  // message.
  const std::string gated = " is only accepted on the nightly compiler with -Z unstable-options";
  // The parenthesis opened here and in the next prefix is closed by the rows, after one of the
  // three reasons below.
  const std::string seed_error = "argument for --shuffle-seed must be a number (error: ";
  const std::string threads_error = "argument for --test-threads must be a number > 0 (error: ";
  const std::string empty = "cannot parse integer from empty string";
  const std::string invalid = "invalid digit found in string";
  // Digits are read from the left and the first failure is reported. 18446744073709551616 is 2^64,
  // one above the largest 64-bit value, and 99999999999999999999x also counts as too large because
  // it overflows before the x is reached.
  const std::string too_large = "number too large to fit in target type";
  const std::string no_comma = " expected to have 2 numbers separated by comma, but got ";
  // The value is split at its first comma and each half is parsed alone. "1,2,3" becomes "1" and
  // "2,3", so "2,3" is quoted as the bad number, while "1," leaves an empty second half and the
  // message ends after "got ".
  const std::string not_number = " is expected to be a number, but got ";
  // Names no variable, unlike the other duration messages. "3,2" triggers it because the warning
  // time 3 exceeds the critical time 2; equal times are accepted.
  const std::string warn_over = "Test execution warn time should be less or equal to the critical time";
  // Many rows hold two faults to pin which one is reported. Reading finishes before repeats are
  // looked for, so --exact --exact --bogus complains about bogus. Repeats are not reported in
  // typed order: --list --list --ignored --ignored names ignored. After that come the gated
  // options, the shuffle seed and time settings, the clash of the two ignored flags, the thread
  // count, the color and the format. Thus a bad VESK_TEST_SHUFFLE_SEED wins over --include-ignored
  // --ignored, and that clash wins over --test-threads 0. Among the time variables, UNIT is read
  // before INTEGRATION and INTEGRATION before DOC.
  const std::vector<stop_case> cases = {
      // Reading, with the name as typed.
      {{"--bogus"}, {}, stop::refusal, "Unrecognized option: 'bogus'"},
      {{"--help", "--bogus"}, {}, stop::refusal, "Unrecognized option: 'bogus'"},
      {{"--LIST"}, {}, stop::refusal, "Unrecognized option: 'LIST'"},
      {{"-x"}, {}, stop::refusal, "Unrecognized option: 'x'"},
      {{"-qx"}, {}, stop::refusal, "Unrecognized option: 'x'"},
      {{"--y"}, {}, stop::refusal, "Unrecognized option: 'y'"},
      {{"---"}, {}, stop::refusal, "Unrecognized option: '-'"},
      {{"--=x"}, {}, stop::refusal, "Unrecognized option: ''"},
      {{"-\xC3\xA9"}, {}, stop::refusal, "Unrecognized option: '\xC3\xA9'"},
      {{"--test-threads"}, {}, stop::refusal, "Argument to option 'test-threads' missing"},
      {{"--skip", "a", "--skip"}, {}, stop::refusal, "Argument to option 'skip' missing"},
      {{"-Z"}, {}, stop::refusal, "Argument to option 'Z' missing"},
      {{"-qZ"}, {}, stop::refusal, "Argument to option 'Z' missing"},
      {{"--Z"}, {}, stop::refusal, "Argument to option 'Z' missing"},
      {{"--list=1"}, {}, stop::refusal, "Option 'list' does not take an argument"},
      {{"--list="}, {}, stop::refusal, "Option 'list' does not take an argument"},
      {{"--help=yes"}, {}, stop::refusal, "Option 'help' does not take an argument"},
      {{"--q=1"}, {}, stop::refusal, "Option 'q' does not take an argument"},
      // Repeats, by long name, after reading and before help.
      {{"-q", "-q"}, {}, stop::refusal, "Option 'quiet' given more than once"},
      {{"-q", "--quiet"}, {}, stop::refusal, "Option 'quiet' given more than once"},
      {{"-qq"}, {}, stop::refusal, "Option 'quiet' given more than once"},
      {{"--q", "--quiet"}, {}, stop::refusal, "Option 'quiet' given more than once"},
      {{"-h", "--help"}, {}, stop::refusal, "Option 'help' given more than once"},
      {{"--nocapture", "--nocapture"}, {}, stop::refusal, "Option 'nocapture' given more than once"},
      {{"-Zunstable-options", "-Z", "unstable-options"},
       experimental(),
       stop::refusal,
       "Option 'Z' given more than once"},
      {{"--list", "--list", "--ignored", "--ignored"}, {}, stop::refusal, "Option 'ignored' given more than once"},
      {{"--exact", "--exact", "--bogus"}, {}, stop::refusal, "Unrecognized option: 'bogus'"},
      // The experimental switch and the options it gates, in their fixed order.
      {{"-Z", "unstable-options", "--format", "json"},
       {},
       stop::refusal,
       "the option `Z` is only accepted on the nightly compiler"},
      {{"-Z", "foo"}, experimental(), stop::refusal, "Unrecognized option to `Z`"},
      {{"-Z", "Unstable-options"}, experimental(), stop::refusal, "Unrecognized option to `Z`"},
      {{"--force-run-in-process"}, {}, stop::refusal, "The \"force-run-in-process\" flag" + gated},
      {{"--exclude-should-panic"}, {}, stop::refusal, "The \"exclude-should-panic\" flag" + gated},
      {{"--fail-fast"}, {}, stop::refusal, "The \"fail-fast\" flag" + gated},
      {{"--report-time"}, {}, stop::refusal, "The \"report-time\" flag" + gated},
      {{"--ensure-time"}, {}, stop::refusal, "The \"ensure-time\" flag" + gated},
      {{"--ensure-time", "--force-run-in-process"}, {}, stop::refusal, "The \"force-run-in-process\" flag" + gated},
      {{"--ensure-time"}, {{"VESK_TEST_EXPERIMENTAL", ""}}, stop::refusal, "The \"ensure-time\" flag" + gated},
      {{"--shuffle"}, {}, stop::refusal, "The \"shuffle\" flag" + gated},
      {{"--shuffle-seed", "1"}, {}, stop::refusal, "The \"shuffle-seed\" option" + gated},
      {{"--shuffle-seed", "abc"}, {}, stop::refusal, "The \"shuffle-seed\" option" + gated},
      {{"--format", "json"}, {}, stop::refusal, "The \"json\" format" + gated},
      {{"--format", "junit"}, {}, stop::refusal, "The \"junit\" format" + gated},
      // Values.
      {{"-Zunstable-options", "--shuffle-seed", "abc"}, experimental(), stop::refusal, seed_error + invalid + ")"},
      {{"-Zunstable-options", "--shuffle-seed="}, experimental(), stop::refusal, seed_error + empty + ")"},
      {{"-Zunstable-options", "--shuffle-seed", "-1"}, experimental(), stop::refusal, seed_error + invalid + ")"},
      {{"-Zunstable-options", "--shuffle-seed", "+"}, experimental(), stop::refusal, seed_error + invalid + ")"},
      {{"-Zunstable-options", "--shuffle-seed", "++1"}, experimental(), stop::refusal, seed_error + invalid + ")"},
      {{"-Zunstable-options", "--shuffle-seed", "18446744073709551616"},
       experimental(),
       stop::refusal,
       seed_error + too_large + ")"},
      {{"-Zunstable-options", "--shuffle-seed", "99999999999999999999x"},
       experimental(),
       stop::refusal,
       seed_error + too_large + ")"},
      {{"--include-ignored", "--ignored"},
       {},
       stop::refusal,
       "the options --include-ignored and --ignored are mutually exclusive"},
      {{"--test-threads", "0"}, {}, stop::refusal, "argument for --test-threads must not be 0"},
      {{"--test-threads=+0"}, {}, stop::refusal, "argument for --test-threads must not be 0"},
      {{"--test-threads", "x"}, {}, stop::refusal, threads_error + invalid + ")"},
      {{"--test-threads="}, {}, stop::refusal, threads_error + empty + ")"},
      {{"--test-threads", " 2"}, {}, stop::refusal, threads_error + invalid + ")"},
      {{"--test-threads", "-2"}, {}, stop::refusal, threads_error + invalid + ")"},
      {{"--test-threads", "18446744073709551616"}, {}, stop::refusal, threads_error + too_large + ")"},
      {{"--color", "bogus"}, {}, stop::refusal, "argument for --color must be auto, always, or never (was bogus)"},
      {{"--color", "Always"}, {}, stop::refusal, "argument for --color must be auto, always, or never (was Always)"},
      {{"--format", "xml"}, {}, stop::refusal, "argument for --format must be pretty, terse, json or junit (was xml)"},
      {{"-Zunstable-options", "--format", "JSON"},
       experimental(),
       stop::refusal,
       "argument for --format must be pretty, terse, json or junit (was JSON)"},
      // Validation order: the first failing step wins whatever the argument order.
      {{"--include-ignored", "--ignored", "--shuffle"}, {}, stop::refusal, "The \"shuffle\" flag" + gated},
      {{"--test-threads", "0", "--include-ignored", "--ignored"},
       {},
       stop::refusal,
       "the options --include-ignored and --ignored are mutually exclusive"},
      {{"--color", "bogus", "--test-threads", "0"}, {}, stop::refusal, "argument for --test-threads must not be 0"},
      {{"--format", "bogus", "--color", "bogus"},
       {},
       stop::refusal,
       "argument for --color must be auto, always, or never (was bogus)"},
      {{"--logfile", "out.txt", "--format", "bogus"},
       {},
       stop::refusal,
       "argument for --format must be pretty, terse, json or junit (was bogus)"},
      // Settings read while parsing.
      {{"-Zunstable-options"},
       experimental({{"VESK_TEST_SHUFFLE_SEED", "abc"}}),
       stop::setting,
       "VESK_TEST_SHUFFLE_SEED is `abc`, should be a number."},
      {{"-Zunstable-options"},
       experimental({{"VESK_TEST_SHUFFLE_SEED", ""}}),
       stop::setting,
       "VESK_TEST_SHUFFLE_SEED is ``, should be a number."},
      {{"-Zunstable-options", "--include-ignored", "--ignored"},
       experimental({{"VESK_TEST_SHUFFLE_SEED", "-1"}}),
       stop::setting,
       "VESK_TEST_SHUFFLE_SEED is `-1`, should be a number."},
      {{"-Zunstable-options", "--report-time"},
       experimental({{"VESK_TEST_TIME_UNIT", "500"}}),
       stop::setting,
       "Duration variable VESK_TEST_TIME_UNIT" + no_comma + "500"},
      {{"-Zunstable-options", "--report-time"},
       experimental({{"VESK_TEST_TIME_UNIT", "a,2"}}),
       stop::setting,
       "Duration value in variable VESK_TEST_TIME_UNIT" + not_number + "a"},
      {{"-Zunstable-options", "--report-time"},
       experimental({{"VESK_TEST_TIME_UNIT", "1,2,3"}}),
       stop::setting,
       "Duration value in variable VESK_TEST_TIME_UNIT" + not_number + "2,3"},
      {{"-Zunstable-options", "--report-time"},
       experimental({{"VESK_TEST_TIME_UNIT", "1,"}}),
       stop::setting,
       "Duration value in variable VESK_TEST_TIME_UNIT" + not_number},
      {{"-Zunstable-options", "--report-time"},
       experimental({{"VESK_TEST_TIME_DOC", " 1,2"}}),
       stop::setting,
       "Duration value in variable VESK_TEST_TIME_DOC" + not_number + " 1"},
      {{"-Zunstable-options", "--ensure-time"},
       experimental({{"VESK_TEST_TIME_INTEGRATION", "3,2"}}),
       stop::setting,
       warn_over},
      {{"-Zunstable-options", "--report-time"},
       experimental({{"VESK_TEST_TIME_UNIT", "x"}, {"VESK_TEST_TIME_INTEGRATION", "3,2"}}),
       stop::setting,
       "Duration variable VESK_TEST_TIME_UNIT" + no_comma + "x"},
      {{"-Zunstable-options", "--report-time"},
       experimental({{"VESK_TEST_TIME_INTEGRATION", "x"}, {"VESK_TEST_TIME_DOC", "x"}}),
       stop::setting,
       "Duration variable VESK_TEST_TIME_INTEGRATION" + no_comma + "x"},
      {{"-Zunstable-options", "--report-time", "--include-ignored", "--ignored"},
       experimental({{"VESK_TEST_TIME_DOC", "1"}}),
       stop::setting,
       "Duration variable VESK_TEST_TIME_DOC" + no_comma + "1"},
      // The thread-count setting, read when a run begins.
      {{}, {{"VESK_TEST_THREADS", "0"}}, stop::setting, "VESK_TEST_THREADS is `0`, should be a positive integer."},
      {{}, {{"VESK_TEST_THREADS", "x"}}, stop::setting, "VESK_TEST_THREADS is `x`, should be a positive integer."},
      {{}, {{"VESK_TEST_THREADS", "-1"}}, stop::setting, "VESK_TEST_THREADS is `-1`, should be a positive integer."},
      {{}, {{"VESK_TEST_THREADS", ""}}, stop::setting, "VESK_TEST_THREADS is ``, should be a positive integer."},
  };

  for (const stop_case& c : cases) {
    // The rows share the same assertions, so without this trace a failure would not tell which
    // command line caused it.
    SCOPED_TRACE(describe(c.args, c.env));
    const parsed p = parse(c.args, c.env);
    // Errors are returned, not printed. The row with --logfile and a bad format also shows that
    // the deprecation warning is not written when a later check refuses the command line.
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err, "");
    // get_if gives null unless the result holds that type, so the chain finds out which outcome
    // occurred, and the kind check then fails if the right message came in the wrong error type.
    if (const auto* refused = std::get_if<runner::refusal>(&p.result)) {
      EXPECT_EQ(c.kind, stop::refusal);
      EXPECT_EQ(refused->message, c.message);
    } else if (const auto* bad = std::get_if<runner::setting_error>(&p.result)) {
      EXPECT_EQ(c.kind, stop::setting);
      EXPECT_EQ(bad->message, c.message);
    } else if (const auto* options = std::get_if<run_options>(&p.result)) {
      // Parsing succeeded, which is right only for the VESK_TEST_THREADS rows, because that
      // variable is read here and not by the parser. The call relies on fake_env still holding
      // this row's environment.
      const auto threads = runner::worker_threads(*options, fake_getenv);
      const auto* bad_threads = std::get_if<runner::setting_error>(&threads);
      // Ends the whole test on failure, so later rows are not tried; going on would dereference a
      // null pointer below.
      ASSERT_NE(bad_threads, nullptr) << "accepted";
      EXPECT_EQ(c.kind, stop::setting);
      EXPECT_EQ(bad_threads->message, c.message);
    } else {
      // The one outcome left is help_shown, which no row here expects, not even the ones that
      // contain --help.
      ADD_FAILURE() << "help shown";
    }
  }
}

// A command line that must parse, with a function that inspects the resulting options.
struct accepted_case {
  std::vector<std::string> args;
  env_map env;
  std::function<void(const run_options&)> check;
  // The exact text expected on standard error. The empty default lets rows leave it out; just the
  // two --logfile rows give one, for the deprecation warning.
  std::string err = "";
};

// Each row checks the fields it is about, and the first row pins the defaults that the others
// start from.
TEST(options_test, accepted_command_lines_give_these_options) {
  using runner::color_choice;
  using runner::ignored_selection;
  using runner::report_format;
  using strings = std::vector<std::string>;
  const std::vector<accepted_case> cases = {
      {{},
       {},
       [](const run_options& o) {
         // With no arguments and an empty environment, tests run and benchmarks do not, output is
         // captured and the format is pretty.
         EXPECT_FALSE(o.list);
         EXPECT_TRUE(o.filters.empty());
         EXPECT_FALSE(o.exact);
         EXPECT_TRUE(o.skip.empty());
         EXPECT_EQ(o.ignored, ignored_selection::normal);
         EXPECT_TRUE(o.run_tests);
         EXPECT_FALSE(o.run_benchmarks);
         EXPECT_FALSE(o.exclude_should_fail);
         EXPECT_FALSE(o.force_in_process);
         EXPECT_FALSE(o.fail_fast);
         // For the optional fields this tests presence, not value: an unset seed is different from
         // a seed of 0.
         EXPECT_FALSE(o.logfile);
         EXPECT_FALSE(o.no_capture);
         EXPECT_EQ(o.color, color_choice::auto_);
         EXPECT_EQ(o.format, report_format::pretty);
         EXPECT_FALSE(o.show_output);
         EXPECT_FALSE(o.shuffle);
         EXPECT_FALSE(o.shuffle_seed);
         // Left unset so that worker_threads can turn to VESK_TEST_THREADS and then to its own
         // default.
         EXPECT_FALSE(o.test_threads);
         EXPECT_FALSE(o.time);
         EXPECT_FALSE(o.experimental);
       }},
      // Filters anywhere; "--" ends options; a lone "-" is a filter.
      {{"b", "--exact", "a", "-", "--", "--list", "-q", "x"},
       {},
       [](const run_options& o) {
         // Filters keep the order in which they were typed, whether they stand before or after
         // options. The "--" itself is dropped, and what follows it is taken literally.
         EXPECT_EQ(o.filters, (strings{"b", "a", "-", "--list", "-q", "x"}));
         EXPECT_TRUE(o.exact);
         EXPECT_FALSE(o.list);
         EXPECT_EQ(o.format, report_format::pretty);
       }},
      // A value option takes the next argument whatever it looks like; --skip repeats.
      {{"--skip", "-q", "--skip=x=y", "--skip", "--", "--list"},
       {},
       [](const run_options& o) {
         // Three values: "-q" is consumed as the argument of the first --skip, "--skip=x=y" is
         // split at the first equals sign only, and the "--" after the last --skip is its value,
         // so it does not end the options.
         EXPECT_EQ(o.skip, (strings{"-q", "x=y", "--"}));
         EXPECT_TRUE(o.filters.empty());
         // Proves that the consumed "--" had no effect, as --list after it is still read as an
         // option.
         EXPECT_TRUE(o.list);
         // The "-q" was used up as a skip value, so the format does not become terse.
         EXPECT_EQ(o.format, report_format::pretty);
       }},
      {{"--logfile", "--list"},
       {},
       [](const run_options& o) {
         // The option swallows --list as its file name, so listing stays off.
         EXPECT_EQ(o.logfile, "--list");
         EXPECT_FALSE(o.list);
       },
       "warning: `--logfile` is deprecated\n"},
      {{"--logfile=out.txt"},
       {},
       [](const run_options& o) { EXPECT_EQ(o.logfile, "out.txt"); },
       "warning: `--logfile` is deprecated\n"},
      // The experimental switch in its written forms.
      {{"-Zunstable-options", "--format=json"},
       experimental(),
       [](const run_options& o) {
         EXPECT_TRUE(o.experimental);
         EXPECT_EQ(o.format, report_format::json);
       }},
      {{"-Z", "unstable-options", "--format", "junit"},
       experimental(),
       [](const run_options& o) { EXPECT_EQ(o.format, report_format::junit); }},
      {{"--Z=unstable-options"}, experimental(), [](const run_options& o) { EXPECT_TRUE(o.experimental); }},
      {{"-qZunstable-options"},
       experimental({{"VESK_TEST_EXPERIMENTAL", "no"}}),
       [](const run_options& o) {
         // The permission depends on the variable being present, not on what it says, so "no"
         // grants it just as the empty value does.
         EXPECT_TRUE(o.experimental);
         // In a cluster of short options, q is a flag and Z takes the rest of the argument as its
         // value, so both apply.
         EXPECT_EQ(o.format, report_format::terse);
       }},
      // Format and quiet.
      {{"--q"}, {}, [](const run_options& o) { EXPECT_EQ(o.format, report_format::terse); }},
      {{"-q", "--format", "pretty"}, {}, [](const run_options& o) { EXPECT_EQ(o.format, report_format::pretty); }},
      {{"--format=terse"}, {}, [](const run_options& o) { EXPECT_EQ(o.format, report_format::terse); }},
      // Numbers.
      {{"--test-threads=+2"}, {}, [](const run_options& o) { EXPECT_EQ(o.test_threads, 2u); }},
      {{"--test-threads", "007"}, {}, [](const run_options& o) { EXPECT_EQ(o.test_threads, 7u); }},
      {{"-Zunstable-options", "--shuffle-seed", "18446744073709551615"},
       experimental(),
       [](const run_options& o) {
         // This is 2^64 - 1, the largest seed accepted; one more is refused as too large.
         EXPECT_EQ(o.shuffle_seed, 18446744073709551615u);
         // Giving a seed does not set the shuffle flag. The seed still takes effect, because
         // effective_seed returns it even when the flag is false.
         EXPECT_FALSE(o.shuffle);
       }},
      // Benchmarks and tests.
      {{"--bench"},
       {},
       [](const run_options& o) {
         // --bench alone switches tests off, so running both kinds takes both flags.
         EXPECT_FALSE(o.run_tests);
         EXPECT_TRUE(o.run_benchmarks);
       }},
      {{"--test", "--bench"},
       {},
       [](const run_options& o) {
         EXPECT_TRUE(o.run_tests);
         EXPECT_TRUE(o.run_benchmarks);
       }},
      {{"--test"},
       {},
       [](const run_options& o) {
         // The same outcome as with neither flag; --test makes a difference only together with
         // --bench.
         EXPECT_TRUE(o.run_tests);
         EXPECT_FALSE(o.run_benchmarks);
       }},
      // Capture: either flag, or the setting unless it is exactly "0".
      {{"--nocapture"}, {}, [](const run_options& o) { EXPECT_TRUE(o.no_capture); }},
      {{"--no-capture", "--nocapture"}, {}, [](const run_options& o) { EXPECT_TRUE(o.no_capture); }},
      {{}, {{"VESK_TEST_NOCAPTURE", "1"}}, [](const run_options& o) { EXPECT_TRUE(o.no_capture); }},
      {{}, {{"VESK_TEST_NOCAPTURE", ""}}, [](const run_options& o) { EXPECT_TRUE(o.no_capture); }},
      {{}, {{"VESK_TEST_NOCAPTURE", "00"}}, [](const run_options& o) { EXPECT_TRUE(o.no_capture); }},
      {{}, {{"VESK_TEST_NOCAPTURE", "0"}}, [](const run_options& o) { EXPECT_FALSE(o.no_capture); }},
      {{"--color", "always", "--ignored"},
       {},
       [](const run_options& o) {
         EXPECT_EQ(o.color, color_choice::always);
         EXPECT_EQ(o.ignored, ignored_selection::only_ignored);
       }},
      {{"--color=never", "--include-ignored"},
       {},
       [](const run_options& o) {
         EXPECT_EQ(o.color, color_choice::never);
         EXPECT_EQ(o.ignored, ignored_selection::include_ignored);
       }},
      {{"--show-output", "--list", "--exact"},
       {},
       [](const run_options& o) {
         EXPECT_TRUE(o.show_output);
         EXPECT_TRUE(o.list);
         EXPECT_TRUE(o.exact);
       }},
      {{"-Z", "unstable-options", "--force-run-in-process", "--exclude-should-panic", "--fail-fast"},
       experimental(),
       [](const run_options& o) {
         // These three flags are refused without the switch, so the row needs both -Z and the
         // permission in the environment.
         EXPECT_TRUE(o.force_in_process);
         EXPECT_TRUE(o.exclude_should_fail);
         EXPECT_TRUE(o.fail_fast);
       }},
      // Shuffle settings count only with the switch, and an option wins over its setting.
      {{"-Zunstable-options"},
       experimental({{"VESK_TEST_SHUFFLE", "1"}}),
       [](const run_options& o) { EXPECT_TRUE(o.shuffle); }},
      {{"-Zunstable-options"},
       experimental({{"VESK_TEST_SHUFFLE", "0"}}),
       [](const run_options& o) { EXPECT_FALSE(o.shuffle); }},
      {{},
       {{"VESK_TEST_SHUFFLE", "1"}, {"VESK_TEST_SHUFFLE_SEED", "abc"}},
       [](const run_options& o) {
         // Without the switch the shuffle variables are not consulted at all. That is why the seed
         // "abc" raises no error here, although it stops the parse in the refusal table once -Z is
         // given.
         EXPECT_FALSE(o.shuffle);
         EXPECT_FALSE(o.shuffle_seed);
       }},
      {{"-Zunstable-options", "--shuffle"},
       experimental({{"VESK_TEST_SHUFFLE", "0"}}),
       [](const run_options& o) { EXPECT_TRUE(o.shuffle); }},
      {{"-Zunstable-options"},
       experimental({{"VESK_TEST_SHUFFLE_SEED", "+7"}}),
       [](const run_options& o) { EXPECT_EQ(o.shuffle_seed, 7u); }},
      {{"-Zunstable-options", "--shuffle-seed", "42"},
       experimental({{"VESK_TEST_SHUFFLE_SEED", "abc"}}),
       [](const run_options& o) { EXPECT_EQ(o.shuffle_seed, 42u); }},
      // Time thresholds: defaults, settings, and settings left unread without the time flags.
      {{"-Zunstable-options", "--report-time"},
       experimental(),
       [](const run_options& o) {
         // A failed assertion in a check returns from the lambda alone, so the remaining rows
         // still run. It is needed before the reads through o.time, which is empty unless a time
         // flag was given.
         ASSERT_TRUE(o.time);
         // The sole difference between the two time flags: --report-time leaves enforce false and
         // --ensure-time sets it.
         EXPECT_FALSE(o.time->enforce);
         EXPECT_EQ(o.time->unit.warn, 50ms);
         EXPECT_EQ(o.time->unit.critical, 100ms);
         EXPECT_EQ(o.time->integration.warn, 500ms);
         EXPECT_EQ(o.time->integration.critical, 1000ms);
         EXPECT_EQ(o.time->doc_example.warn, 500ms);
         EXPECT_EQ(o.time->doc_example.critical, 1000ms);
       }},
      {{"-Zunstable-options", "--ensure-time"},
       experimental({{"VESK_TEST_TIME_UNIT", "5,5"}, {"VESK_TEST_TIME_INTEGRATION", "+700,1500"}}),
       [](const run_options& o) {
         ASSERT_TRUE(o.time);
         EXPECT_TRUE(o.time->enforce);
         // The boundary case "5,5" is valid, because a warning time is refused only when it is
         // greater than the critical time.
         EXPECT_EQ(o.time->unit.warn, 5ms);
         EXPECT_EQ(o.time->unit.critical, 5ms);
         EXPECT_EQ(o.time->integration.warn, 700ms);
         EXPECT_EQ(o.time->integration.critical, 1500ms);
         // VESK_TEST_TIME_DOC is not set in this row, so its default stays. Each variable replaces
         // its own pair and no other.
         EXPECT_EQ(o.time->doc_example.critical, 1000ms);
       }},
      // A huge limit stays a huge limit once compared in nanoseconds.
      {{"-Zunstable-options", "--report-time"},
       experimental({{"VESK_TEST_TIME_DOC", "0,18446744073709551615"}}),
       [](const run_options& o) {
         ASSERT_TRUE(o.time);
         // Converting to nanoseconds multiplies the milliseconds by 1,000,000, which for 2^64 - 1
         // would overflow a 64-bit count and could turn the limit small or negative. A hundred
         // years is about 3.15e18 ns, below the signed 64-bit maximum of about 9.22e18, so the
         // bound itself is representable.
         EXPECT_GT(std::chrono::nanoseconds(o.time->doc_example.critical), std::chrono::hours(24 * 365 * 100));
       }},
      {{}, experimental({{"VESK_TEST_TIME_UNIT", "bad"}}), [](const run_options& o) { EXPECT_FALSE(o.time); }},
  };

  for (const accepted_case& c : cases) {
    SCOPED_TRACE(describe(c.args, c.env));
    const parsed p = parse(c.args, c.env);
    const auto* options = std::get_if<run_options>(&p.result);
    if (options == nullptr) {
      const auto* refused = std::get_if<runner::refusal>(&p.result);
      // Prints the message for a refusal. A setting error or shown help leaves the text blank, and
      // the trace then has to identify the row.
      ADD_FAILURE() << "not accepted: " << (refused != nullptr ? refused->message : "");
      // Skips the check, which would dereference a null pointer, but lets the later rows run.
      continue;
    }
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err, c.err);
    c.check(*options);
  }
}

using test_support::read_file;

// Compares the full help with a stored file and then checks the width separately, since a golden
// that was regenerated with bad wrapping would still match itself.
TEST(options_test, help_text_matches_golden) {
  const std::string help = runner::help_text("handoff_integration");
  test_support::expect_golden(platform::path_from_utf8(VESK_GOLDEN_DIR "/help.txt"), help);

  // Guards against accepting a badly wrapped golden: no option row passes column 78.
  const std::string options_part = help.substr(0, help.find("\n\n\n"));
  // The checked part ends at the first two blank lines in a row. If the text has no such gap, find
  // returns npos and the whole help is measured.
  std::istringstream lines(options_part);
  // The size is counted in bytes, so a character outside ASCII would use up more than one of the
  // 78.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 78u) << line;
}

// Each row asks for help beside something that would otherwise be refused or warned about, or asks
// for it alone. Unknown and repeated options are different: they are detected before help and
// still win over it.
TEST(options_test, help_is_shown_before_values_are_checked) {
  const std::vector<std::vector<std::string>> cases = {
      {"--help"},
      {"-h"},
      {"--h"},
      {"-qh"},
      {"--help", "--format", "bogus"},
      {"--logfile", "x", "-h"},
      {"--shuffle", "-h", "--include-ignored", "--ignored"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(describe(args, {}));
    const parsed p = parse(args);
    // Help is an outcome of its own, so a caller can tell it from a command line that should start
    // a run.
    EXPECT_TRUE(std::holds_alternative<runner::help_shown>(p.result));
    EXPECT_EQ(p.out, runner::help_text("suite"));
    // The row with --logfile x stays silent too, so help also comes before the deprecation
    // warning.
    EXPECT_EQ(p.err, "");
  }
}

// Builds a table entry. Only ignored samples carry a reason text, "slow"; the others get an empty
// one.
runner::case_entry sample(std::string_view name, bool ignored = false,
                          runner::expected_outcome expected = runner::expected_outcome::pass) {
  return test_support::sample_entry(name, ignored, ignored ? "slow" : "", expected);
}

// A made-up table in ascending name order, with one ignored case and one expected to fail.
const runner::case_entry sample_table[] = {
    sample("alpha"),
    sample("alpha_beta"),
    sample("beta"),
    sample("delta_fails", false, runner::expected_outcome::fail),
    sample("gamma_ignored", true),
};

// Selected names in order, "[ignored]" after those still counted as ignored.
std::string selected_names(const std::vector<runner::selected_case>& selected) {
  // An empty selection gives an empty string, which is how the tables below write "nothing
  // selected".
  std::string text;
  for (const auto& c : selected) {
    if (!text.empty()) text += ' ';
    text += c.entry->name;
    // This flag belongs to the selection and not to the table entry. gamma_ignored is marked in a
    // plain run but not under --ignored or --include-ignored, where it is no longer treated as
    // ignored.
    if (c.ignored) text += "[ignored]";
  }
  return text;
}

// Runs real command lines through the parser and then through select_cases, so option reading and
// selection are tested together.
TEST(options_test, selection_filters_skips_and_ignored_cases) {
  struct selection_case {
    std::vector<std::string> args;
    std::string selected;
  };
  // A name is kept if it contains at least one filter and none of the skips, with case mattering.
  // Results follow the table, not the filters, so "beta" "alpha" still lists alpha first. --exact
  // applies to skips as well: skipping "alpha" then leaves alpha_beta. An empty skip is contained
  // in every name and removes everything. --ignored combines with filters, so adding "alpha"
  // leaves nothing.
  const std::vector<selection_case> cases = {
      {{}, "alpha alpha_beta beta delta_fails gamma_ignored[ignored]"},
      {{"alpha"}, "alpha alpha_beta"},
      {{"beta", "alpha"}, "alpha alpha_beta beta"},
      {{"--exact", "alpha"}, "alpha"},
      {{"--exact", "alph"}, ""},
      {{"Alpha"}, ""},
      {{"nothing"}, ""},
      {{"--skip", "beta"}, "alpha delta_fails gamma_ignored[ignored]"},
      {{"--skip", "fails", "--skip", "gamma"}, "alpha alpha_beta beta"},
      {{"--exact", "--skip", "alpha"}, "alpha_beta beta delta_fails gamma_ignored[ignored]"},
      {{"alpha", "--skip", "beta"}, "alpha"},
      {{"--skip", ""}, ""},
      {{"--ignored"}, "gamma_ignored"},
      {{"--ignored", "alpha"}, ""},
      {{"--include-ignored", "a"}, "alpha alpha_beta beta delta_fails gamma_ignored"},
      {{"-Zunstable-options", "--exclude-should-panic"}, "alpha alpha_beta beta gamma_ignored[ignored]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(describe(c.args, {}));
    // The permission is given to all rows for simplicity. It changes nothing for those without -Z,
    // and the last row could not parse without it.
    const parsed p = parse(c.args, experimental());
    const auto* options = std::get_if<run_options>(&p.result);
    // Stops the test before the options are dereferenced in the next step.
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(selected_names(runner::select_cases(*options, sample_table)), c.selected);
  }
}

// Ten distinct names in ascending order. The pinned shuffle result depends on this starting order
// and length, so adding, renaming or moving a case changes it.
const runner::case_entry ten_cases[] = {
    sample("case_0"), sample("case_1"), sample("case_2"), sample("case_3"), sample("case_4"),
    sample("case_5"), sample("case_6"), sample("case_7"), sample("case_8"), sample("case_9"),
};

// Default options have no filters or skips, so select_cases keeps the full table in its order, and
// the shuffle then rearranges that list in place.
std::string shuffled(runner::case_table table, std::uint64_t seed) {
  std::vector<runner::selected_case> cases = runner::select_cases(run_options{}, table);
  runner::shuffle_cases(cases, seed);
  return selected_names(cases);
}

TEST(options_test, shuffle_is_a_fixed_function_of_seed_and_names) {
  // Pinned, so that a platform or library difference shows.
  EXPECT_EQ(shuffled(ten_cases, 42), "case_0 case_5 case_7 case_3 case_2 case_6 case_4 case_8 case_9 case_1");
  // Each call builds its own list, so equal results show that no random state is carried from one
  // shuffle to the next.
  EXPECT_EQ(shuffled(ten_cases, 7), shuffled(ten_cases, 7));
  EXPECT_NE(shuffled(ten_cases, 7), shuffled(ten_cases, 8));

  // Checks that a shuffle neither loses nor repeats a case, using seed 0 as an edge value.
  std::vector<runner::selected_case> cases = runner::select_cases(run_options{}, ten_cases);
  runner::shuffle_cases(cases, 0);
  std::vector<std::string_view> names;
  for (const auto& c : cases) names.push_back(c.entry->name);
  // Sorting puts equal names side by side, which adjacent_find needs because it compares
  // neighbours only. Ten names without a duplicate mean that each case is still there once.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names.size(), 10u);
  EXPECT_TRUE(std::adjacent_find(names.begin(), names.end()) == names.end()) << "not a permutation";

  // The smallest tables, with one case and then none. An empty list matters because size minus one
  // wraps around for an unsigned size.
  EXPECT_EQ(shuffled(runner::case_table(ten_cases).first(1), 42), "case_0");
  EXPECT_EQ(shuffled(runner::case_table(ten_cases).first(0), 42), "");
}

// One options object is changed step by step, so the order of the steps matters: each expectation
// depends on the fields set or reset before it.
TEST(options_test, seed_threads_and_colour_follow_their_sources) {
  run_options options;
  // Neither the flag nor a seed is set, so there is nothing to shuffle by.
  EXPECT_EQ(runner::effective_seed(options), std::nullopt);
  options.shuffle = true;
  // With the flag but no seed, one is chosen by the runner. The test can require only that it
  // exists, not what it is.
  EXPECT_TRUE(runner::effective_seed(options).has_value());
  options.shuffle = false;
  options.shuffle_seed = 9;
  EXPECT_EQ(runner::effective_seed(options), 9u);

  fake_env = {{"VESK_TEST_THREADS", "+4"}};
  // std::get throws if the result holds a setting error, so an unexpected error fails the test
  // here. The leading plus sign is accepted, as in the command-line option.
  EXPECT_EQ(std::get<std::size_t>(runner::worker_threads(options, fake_getenv)), 4u);
  options.test_threads = 3;
  fake_env = {{"VESK_TEST_THREADS", "x"}};
  // The option wins before the variable is looked at, so the invalid "x" causes no error.
  EXPECT_EQ(std::get<std::size_t>(runner::worker_threads(options, fake_getenv)), 3u);
  // Must be cleared, or the value 3 would hide the default that the last check is about.
  options.test_threads.reset();
  fake_env = {};
  // With neither option nor variable the count may differ between machines, so only the lower
  // bound is checked.
  EXPECT_GE(std::get<std::size_t>(runner::worker_threads(options, fake_getenv)), 1u);

  struct colour_case {
    runner::color_choice choice;
    bool no_capture;
    bool terminal;
    bool coloured;
  };
  // always and never decide alone: the first row is coloured without a terminal, the second plain
  // on one. With auto_, colour needs both a terminal and captured output, so switching capture off
  // turns it off even on a terminal.
  const colour_case colours[] = {
      {runner::color_choice::always, true, false, true},  {runner::color_choice::never, false, true, false},
      {runner::color_choice::auto_, false, true, true},   {runner::color_choice::auto_, true, true, false},
      {runner::color_choice::auto_, false, false, false},
  };
  for (const colour_case& c : colours) {
    run_options o;
    o.color = c.choice;
    o.no_capture = c.no_capture;
    // The choice is cast to int for the failure text because a scoped enum has no stream output of
    // its own.
    EXPECT_EQ(runner::use_color(o, c.terminal), c.coloured)
        << static_cast<int>(c.choice) << ' ' << c.no_capture << ' ' << c.terminal;
  }
}

TEST(options_test, keep_scratch_setting_names_failed_or_all) {
  // A missing value means the variable is unset, which is kept apart from set but empty. What is
  // expected is either the parsed choice or the full error message.
  struct keep_case {
    std::optional<std::string> value;
    std::variant<runner::keep_scratch, std::string> expected;
  };
  // Words must match exactly, so capitals and a leading space are errors that quote the value as
  // given. Empty is treated like unset and is not an error.
  const keep_case cases[] = {
      {std::nullopt, runner::keep_scratch::none},
      {"", runner::keep_scratch::none},
      {"failed", runner::keep_scratch::failed},
      {"all", runner::keep_scratch::all},
      {"FAILED", "VESK_TEST_KEEP_SCRATCH is `FAILED`, should be `failed` or `all`."},
      {"1", "VESK_TEST_KEEP_SCRATCH is `1`, should be `failed` or `all`."},
      {" all", "VESK_TEST_KEEP_SCRATCH is ` all`, should be `failed` or `all`."},
  };
  for (const keep_case& c : cases) {
    // Needed for each row, because emplace would keep the previous row's value and the unset case
    // would not be unset.
    fake_env.clear();
    if (c.value) fake_env.emplace("VESK_TEST_KEEP_SCRATCH", *c.value);
    const auto keep = runner::scratch_to_keep(fake_getenv);
    if (const auto* error = std::get_if<runner::setting_error>(&keep)) {
      // Wrapping the message in the same variant type makes the comparison cover which alternative
      // is held as well as its content, so an error where a choice was expected fails instead of
      // throwing.
      EXPECT_EQ(c.expected, decltype(c.expected)(error->message)) << c.value.value_or("(unset)");
    } else {
      EXPECT_EQ(c.expected, decltype(c.expected)(std::get<runner::keep_scratch>(keep))) << c.value.value_or("(unset)");
    }
  }
}

// The six limits are all different, so a mix-up between kinds, or between warn and critical, gives
// a wrong number.
TEST(options_test, time_thresholds_by_case_kind) {
  runner::time_options time;
  time.unit = {1ms, 2ms};
  time.integration = {3ms, 4ms};
  time.doc_example = {5ms, 6ms};
  EXPECT_EQ(time.for_kind(runner::case_kind::unit).critical, 2ms);
  EXPECT_EQ(time.for_kind(runner::case_kind::integration).warn, 3ms);
  EXPECT_EQ(time.for_kind(runner::case_kind::doc_example).critical, 6ms);
  // The kind other has no limits set above, yet it answers with 60 and 120 seconds, so a change to
  // the three configured pairs must not reach it.
  EXPECT_EQ(time.for_kind(runner::case_kind::other).warn, 60s);
  EXPECT_EQ(time.for_kind(runner::case_kind::other).critical, 120s);
}

}  // namespace
