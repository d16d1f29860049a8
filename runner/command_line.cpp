// Reads the runner's command line into run options: reading rules, refusals and settings.
#include "runner/command_line.hpp"

#include "runner/help.hpp"
#include "runner/option_table.hpp"
#include "runner/parse_number.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace runner {
namespace {

// Positions in the option table, so the parser can name an option without searching for it.
enum class opt : std::size_t {
  include_ignored,
  ignored,
  force_run_in_process,
  exclude_should_panic,
  test,
  bench,
  list,
  fail_fast,
  help,
  logfile,
  no_capture,
  test_threads,
  skip,
  quiet,
  exact,
  color,
  format,
  show_output,
  // Has a letter but an empty long name, so only find_short can find it, and the repeat message
  // falls back to the letter.
  z,
  report_time,
  ensure_time,
  shuffle,
  shuffle_seed,
  nocapture,
  // Not an option: it sizes the row, definition and occurrence arrays, so it must stay last.
  count,
};

constexpr std::size_t index(opt o) { return static_cast<std::size_t>(o); }

// Builds a row for an option that takes no value and may be given once. A short name of 0 means it
// has no letter, which find_short relies on.
constexpr option_definition flag(std::string_view long_name, std::string_view description, char short_name = 0) {
  return option_definition{long_name, short_name, {}, description, false, false, true};
}

// The same for an option that needs a value. `skip` is written out in full below because it is the
// one that may be repeated.
constexpr option_definition value(std::string_view long_name, std::string_view placeholder,
                                  std::string_view description, char short_name = 0) {
  return option_definition{long_name, short_name, placeholder, description, true, false, true};
}

// Each row carries its id: the static_assert below keeps the enum and the rows in one order.
struct option_row {
  opt id;
  option_definition definition;
};

// The order matters beyond lookup: when several options are repeated, the one standing first here
// is named in the refusal. A new option needs an enum id and a row at the same position.
constexpr std::array<option_row, index(opt::count)> rows{{
    {opt::include_ignored, flag("include-ignored", "Run ignored and not ignored tests")},
    {opt::ignored, flag("ignored", "Run only ignored tests")},
    {opt::force_run_in_process,
     flag("force-run-in-process",
          "Keep every test inside the runner's process, even in builds where a failing test would end the "
          "whole process")},
    {opt::exclude_should_panic, flag("exclude-should-panic", "Exclude tests that are marked as expected to fail")},
    {opt::test, flag("test", "Run tests and not benchmarks")},
    {opt::bench, flag("bench", "Run benchmarks instead of tests")},
    {opt::list, flag("list", "List all tests and benchmarks")},
    {opt::fail_fast, flag("fail-fast", "Don't start new tests after the first failure")},
    {opt::help, flag("help", "Display this message", 'h')},
    {opt::logfile, value("logfile", "PATH", "Write logs to the specified file (deprecated)")},
    {opt::no_capture, flag("no-capture", "don't capture stdout/stderr of each task, allow printing directly")},
    {opt::test_threads, value("test-threads", "n_threads", "Number of threads used for running tests in parallel")},
    {opt::skip, option_definition{"skip", 0, "FILTER",
                                  "Skip tests whose names contain FILTER (this flag can be used multiple times)", true,
                                  true, true}},
    {opt::quiet, flag("quiet", "Display one character per test instead of one line. Alias to --format=terse", 'q')},
    {opt::exact, flag("exact", "Exactly match filters rather than by substring")},
    {opt::color, value("color", "auto|always|never",
                       "Configure coloring of output:\n"
                       "auto   = colorize if stdout is a tty and tests are run on serially (default);\n"
                       "always = always colorize output;\n"
                       "never  = never colorize output;")},
    {opt::format, value("format", "pretty|terse|json|junit",
                        "Configure formatting of output:\n"
                        "pretty = Print verbose output;\n"
                        "terse  = Display one character per test;\n"
                        "json   = Output a json document;\n"
                        "junit  = Output a JUnit document")},
    {opt::show_output, flag("show-output", "Show captured stdout of successful tests")},
    {opt::z, value("", "unstable-options",
                   "Enable nightly-only flags:\n"
                   "unstable-options = Allow use of experimental features",
                   'Z')},
    {opt::report_time,
     flag("report-time",
          "Show execution time of each test.\n"
          "The thresholds that colour the times come from the settings VESK_TEST_TIME_UNIT, "
          "VESK_TEST_TIME_INTEGRATION and VESK_TEST_TIME_DOC (unit tests, integration tests, documentation "
          "examples).\n"
          "Each takes the form WARN_TIME,CRITICAL_TIME in milliseconds: `500,2000` warns at half a second and "
          "marks two seconds as critical.\n"
          "Not available for --format=terse")},
    {opt::ensure_time,
     flag("ensure-time",
          "Treat excess of the test execution time limit as error.\n"
          "The limits come from the settings VESK_TEST_TIME_UNIT, VESK_TEST_TIME_INTEGRATION and "
          "VESK_TEST_TIME_DOC, each in the form WARN_TIME,CRITICAL_TIME in milliseconds, for example "
          "`500,2000`.\n"
          "The critical time is the limit a test must not exceed: a test that runs as long as its critical "
          "time or longer fails.")},
    {opt::shuffle, flag("shuffle", "Run tests in random order")},
    {opt::shuffle_seed,
     value("shuffle-seed", "SEED", "Run tests in random order; seed the random number generator with SEED")},
    {opt::nocapture, option_definition{"nocapture", 0, {}, "Deprecated, use `--no-capture`", false, false, false}},
}};

// Catches a forgotten row as well as a swapped one: the array's length is fixed by opt::count, so
// a missing row leaves a zeroed one at the end, whose id 0 does not match its position.
constexpr bool rows_in_id_order() {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (index(rows[i].id) != i) return false;
  }
  return true;
}
static_assert(rows_in_id_order(), "every option table row must stand at the position of its id");

// The definitions alone, indexed by id.
constexpr std::array<option_definition, index(opt::count)> definitions_by_id = [] {
  std::array<option_definition, index(opt::count)> definitions{};
  // Dropping the ids loses nothing, since the assertion above has proved that position and id
  // agree.
  for (std::size_t i = 0; i < rows.size(); ++i) definitions[i] = rows[i].definition;
  return definitions;
}();

// The refusal messages, one function each.
namespace message {

std::string unrecognized_option(std::string_view name) { return "Unrecognized option: '" + std::string(name) + "'"; }

std::string argument_missing(std::string_view name) { return "Argument to option '" + std::string(name) + "' missing"; }

std::string takes_no_argument(std::string_view name) {
  return "Option '" + std::string(name) + "' does not take an argument";
}

std::string given_more_than_once(std::string_view name) {
  return "Option '" + std::string(name) + "' given more than once";
}

std::string experimental_not_permitted() { return "the option `Z` is only accepted on the nightly compiler"; }

std::string experimental_unrecognized() { return "Unrecognized option to `Z`"; }

// The three gated messages differ in their noun: "flag" for options without a value, "option" for
// one with a value, "format" for a value of --format.
std::string gated_flag(std::string_view name) {
  return "The \"" + std::string(name) + "\" flag is only accepted on the nightly compiler with -Z unstable-options";
}

std::string gated_option(std::string_view name) {
  return "The \"" + std::string(name) + "\" option is only accepted on the nightly compiler with -Z unstable-options";
}

std::string gated_format(std::string_view name) {
  return "The \"" + std::string(name) + "\" format is only accepted on the nightly compiler with -Z unstable-options";
}

std::string shuffle_seed_not_number(std::string_view reason) {
  return "argument for --shuffle-seed must be a number (error: " + std::string(reason) + ")";
}

std::string ignored_exclusive() { return "the options --include-ignored and --ignored are mutually exclusive"; }

std::string threads_zero() { return "argument for --test-threads must not be 0"; }

std::string threads_not_number(std::string_view reason) {
  return "argument for --test-threads must be a number > 0 (error: " + std::string(reason) + ")";
}

std::string bad_color(std::string_view value) {
  return "argument for --color must be auto, always, or never (was " + std::string(value) + ")";
}

std::string bad_format(std::string_view value) {
  return "argument for --format must be pretty, terse, json or junit (was " + std::string(value) + ")";
}

std::string setting_not_number(std::string_view setting, std::string_view value) {
  return setting_should_be(setting, value, "a number");
}

std::string duration_without_comma(std::string_view setting, std::string_view value) {
  return "Duration variable " + std::string(setting) + " expected to have 2 numbers separated by comma, but got " +
         std::string(value);
}

std::string duration_not_number(std::string_view setting, std::string_view part) {
  return "Duration value in variable " + std::string(setting) + " is expected to be a number, but got " +
         std::string(part);
}

std::string warn_over_critical() { return "Test execution warn time should be less or equal to the critical time"; }

}  // namespace message

// The command line as read: every occurrence of every option, and the name filters.
struct reading {
  std::array<std::vector<std::string>, index(opt::count)> occurrences;  // "" for a flag
  std::vector<std::string> filters;

  // Tests for an occurrence, not for text: a flag is stored as one empty string, and "--skip="
  // also counts as present with an empty value.
  bool present(opt o) const { return !occurrences[index(o)].empty(); }
  // The first occurrence, or nullptr when the option was not given. For options that may not
  // repeat it is also the only one, because read_arguments has refused the rest. The pointer lives
  // as long as this reading.
  const std::string* value(opt o) const {
    const auto& found = occurrences[index(o)];
    return found.empty() ? nullptr : &found.front();
  }
};

// Returns the option's id as an index. Rows without a long name are skipped, so "--" followed
// directly by "=x" is an unrecognized option with an empty name and does not match `Z`.
std::optional<std::size_t> find_long(std::string_view name) {
  for (std::size_t i = 0; i < definitions_by_id.size(); ++i)
    if (!definitions_by_id[i].long_name.empty() && definitions_by_id[i].long_name == name) return i;
  return std::nullopt;
}

std::optional<std::size_t> find_short(std::string_view letter) {
  // Short names are single bytes, so a multi-byte character can never match and ends as an
  // unrecognized option.
  if (letter.size() != 1) return std::nullopt;
  for (std::size_t i = 0; i < definitions_by_id.size(); ++i)
    if (definitions_by_id[i].short_name != 0 && definitions_by_id[i].short_name == letter.front()) return i;
  return std::nullopt;
}

// Bytes of the UTF-8 character that starts with `lead`, so an unknown letter is named whole.
std::size_t character_length(char lead) {
  const auto byte = static_cast<unsigned char>(lead);
  if (byte >= 0xF0) return 4;
  if (byte >= 0xE0) return 3;
  if (byte >= 0xC0) return 2;
  return 1;
}

// Step 1: read left to right; then reject repeated options in table order.
std::variant<reading, refusal> read_arguments(const std::vector<std::string>& args) {
  reading read;
  // args[0] is the program's name, which the help text uses; reading starts after it.
  std::size_t next = 1;

  // Records one occurrence; a value option without an inline value takes the next argument as is.
  auto take = [&](std::size_t id, std::string_view name_as_typed,
                  std::optional<std::string_view> inline_value) -> std::optional<refusal> {
    const option_definition& option = definitions_by_id[id];
    if (!option.takes_value) {
      // Refuses an inline value even when it is empty, so "--list=" is an error just as "--list=x"
      // is.
      if (inline_value) return refusal{message::takes_no_argument(name_as_typed)};
      read.occurrences[id].emplace_back();
    } else if (inline_value) {
      // An empty inline value is still a value: "--format=" records "" here and is refused later
      // as a bad format, not as a missing argument.
      read.occurrences[id].emplace_back(*inline_value);
    } else if (next < args.size()) {
      // Advancing `next`, shared with the loop below, keeps the value from being read again as an
      // argument. Nothing is checked for a dash, so "--format --list" makes "--list" the format,
      // and "--" can be a value as well.
      read.occurrences[id].push_back(args[next++]);
    } else {
      return refusal{message::argument_missing(name_as_typed)};
    }
    return std::nullopt;
  };

  while (next < args.size()) {
    const std::string_view arg = args[next++];
    if (arg == "--") {
      // `next` already points past the "--", so everything after it becomes a name filter, even
      // text that looks like an option.
      read.filters.insert(read.filters.end(), args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
      break;
    }
    // A lone "-" and an empty argument are filters too; the size test also makes arg[1] below
    // valid.
    if (arg.size() < 2 || arg.front() != '-') {
      read.filters.emplace_back(arg);
      continue;
    }
    if (arg[1] == '-') {
      const std::string_view body = arg.substr(2);
      const std::size_t equals = body.find('=');
      const std::string_view name = body.substr(0, equals);
      std::optional<std::string_view> inline_value;
      // Just the first '=' separates, so "--skip=a=b" gives the name "skip" and the value "a=b".
      if (equals != std::string_view::npos) inline_value = body.substr(equals + 1);
      // "--q" is "-q": a one-letter long form means the short option.
      const auto id = name.size() == 1 ? find_short(name) : find_long(name);
      if (!id) return refusal{message::unrecognized_option(name)};
      if (auto refused = take(*id, name, inline_value)) return *refused;
      continue;
    }
    // A group of short options; a value option takes the rest of the group when there is one.
    const std::string_view group = arg.substr(1);
    std::size_t at = 0;
    // "-qh" records two flags. "-Zunstable-options" finds Z, which takes a value, and passes
    // "unstable-options" as that value. "-q=1" fails at "=", because a group has no inline form
    // for flags.
    while (at < group.size()) {
      const std::string_view letter = group.substr(at, character_length(group[at]));
      const auto id = find_short(letter);
      if (!id) return refusal{message::unrecognized_option(letter)};
      // Step over the letter before looking for a rest: if the value option is the last letter, as
      // in "-qZ", `rest` stays empty and take uses the next argument.
      at += letter.size();
      std::optional<std::string_view> rest;
      if (definitions_by_id[*id].takes_value && at < group.size()) rest = group.substr(at);
      if (auto refused = take(*id, letter, rest)) return *refused;
      // The rest was consumed as a value, so its characters must not be read as further letters.
      if (rest) break;
    }
  }

  // Runs after the whole line has been read, so an unrecognized option or a missing argument
  // anywhere wins over a repeat. "--quiet --quiet --list --list" names "list", whose row comes
  // before that of "quiet".
  for (std::size_t i = 0; i < definitions_by_id.size(); ++i) {
    if (definitions_by_id[i].repeatable || read.occurrences[i].size() < 2) continue;
    const std::string_view name = definitions_by_id[i].long_name.empty()
                                      ? std::string_view(&definitions_by_id[i].short_name, 1)
                                      : definitions_by_id[i].long_name;
    return refusal{message::given_more_than_once(name)};
  }
  return read;
}

std::optional<std::string> lookup(env_lookup getenv, std::string_view name) {
  // Without a lookup function, every setting counts as absent. A setting that is present but empty
  // comes back as an empty string, not as absent.
  return getenv == nullptr ? std::nullopt : getenv(name);
}

// Thresholds beyond this would overflow when compared with nanosecond clocks; nearly 300 years
// is as good as no limit.
constexpr std::uint64_t max_threshold_ms = static_cast<std::uint64_t>(
    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds::max()).count());

std::chrono::milliseconds threshold_ms(std::uint64_t ms) {
  // Clamping before the cast keeps the value within the signed count: anything above 9223372036854
  // ms becomes exactly that.
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(std::min(ms, max_threshold_ms)));
}

// A threshold setting "WARN,CRITICAL"; `pair` keeps its default when the setting is absent.
std::optional<setting_error> read_threshold(env_lookup getenv, std::string_view setting, time_threshold& pair) {
  const auto text = lookup(getenv, setting);
  if (!text) return std::nullopt;
  // Splits at the first comma, so "1,2,3" gives the parts "1" and "2,3", and the second is refused
  // as not a number. Spaces are not trimmed: "500, 2000" fails as well.
  const std::size_t comma = text->find(',');
  if (comma == std::string::npos) return setting_error{message::duration_without_comma(setting, *text)};
  const std::string_view parts[] = {std::string_view(*text).substr(0, comma),
                                    std::string_view(*text).substr(comma + 1)};
  std::uint64_t values[2] = {};
  for (std::size_t i = 0; i < 2; ++i) {
    const parsed_number number = parse_number(parts[i], std::numeric_limits<std::uint64_t>::max());
    if (!number.error.empty()) return setting_error{message::duration_not_number(setting, parts[i])};
    values[i] = number.value;
  }
  // Compares the numbers as given, before clamping. Equal values are allowed: "500,500" passes,
  // "2000,500" does not.
  if (values[0] > values[1]) return setting_error{message::warn_over_critical()};
  // Assigned only once both parts have passed, so an error leaves the caller's pair unchanged.
  // "500,2000" ends as a warning at 500 ms and a critical time of 2000 ms.
  pair = time_threshold{threshold_ms(values[0]), threshold_ms(values[1])};
  return std::nullopt;
}

// Step 3: validation in its fixed order; the first refusal or bad setting ends it.
parse_result validate(const reading& read, std::ostream& err, env_lookup getenv) {
  run_options o;

  // Must come first, because each later gate tests o.experimental. The setting need only be
  // present, whatever its value, and it is checked before the argument: without it, "-Z bogus"
  // gets the not-permitted message.
  if (const std::string* z = read.value(opt::z)) {
    if (!lookup(getenv, setting::experimental)) return refusal{message::experimental_not_permitted()};
    if (*z != "unstable-options") return refusal{message::experimental_unrecognized()};
    o.experimental = true;
  }

  // The order of this list decides which flag is named when several are given without -Z
  // unstable-options.
  for (const opt gated :
       {opt::force_run_in_process, opt::exclude_should_panic, opt::fail_fast, opt::report_time, opt::ensure_time}) {
    if (read.present(gated) && !o.experimental)
      return refusal{message::gated_flag(definitions_by_id[index(gated)].long_name)};
  }
  o.force_in_process = read.present(opt::force_run_in_process);
  o.exclude_should_fail = read.present(opt::exclude_should_panic);
  o.fail_fast = read.present(opt::fail_fast);

  // The threshold settings are read only when one of the two flags asks for times, so a malformed
  // one cannot stop any other run. Either flag turns timing on, but just ensure-time enforces the
  // limits.
  if (read.present(opt::report_time) || read.present(opt::ensure_time)) {
    time_options time;
    time.enforce = read.present(opt::ensure_time);
    if (auto bad = read_threshold(getenv, setting::time_unit, time.unit)) return *bad;
    if (auto bad = read_threshold(getenv, setting::time_integration, time.integration)) return *bad;
    if (auto bad = read_threshold(getenv, setting::time_doc, time.doc_example)) return *bad;
    // Set only after all three settings have been read without error; until then o.time keeps its
    // default.
    o.time = time;
  }

  if (read.present(opt::shuffle) && !o.experimental) return refusal{message::gated_flag("shuffle")};
  // Without experimental mode the shuffle setting is ignored silently, whereas the flag is refused
  // above.
  if (o.experimental) {
    if (read.present(opt::shuffle)) {
      o.shuffle = true;
    } else if (const auto value = lookup(getenv, setting::shuffle)) {
      // Just the exact text "0" turns it off; an empty value or "false" turns it on.
      o.shuffle = *value != "0";
    }
  }

  // A seed on the command line wins outright: the setting is then not looked up, so a bad value
  // there does no harm. A bad seed gives a refusal here but a setting_error when it comes from the
  // environment.
  if (const std::string* seed = read.value(opt::shuffle_seed)) {
    if (!o.experimental) return refusal{message::gated_option("shuffle-seed")};
    const parsed_number number = parse_number(*seed, std::numeric_limits<std::uint64_t>::max());
    if (!number.error.empty()) return refusal{message::shuffle_seed_not_number(number.error)};
    o.shuffle_seed = number.value;
  } else if (o.experimental) {
    if (const auto value = lookup(getenv, setting::shuffle_seed)) {
      const parsed_number number = parse_number(*value, std::numeric_limits<std::uint64_t>::max());
      if (!number.error.empty()) return setting_error{message::setting_not_number(setting::shuffle_seed, *value)};
      o.shuffle_seed = number.value;
    }
  }

  if (read.present(opt::include_ignored) && read.present(opt::ignored)) return refusal{message::ignored_exclusive()};
  if (read.present(opt::include_ignored)) o.ignored = ignored_selection::include_ignored;
  if (read.present(opt::ignored)) o.ignored = ignored_selection::only_ignored;

  // The two spellings are separate options, so giving one of each is no repeat. Either one
  // outranks the setting, for which again just "0" means off.
  if (read.present(opt::nocapture) || read.present(opt::no_capture)) {
    o.no_capture = true;
  } else if (const auto value = lookup(getenv, setting::nocapture)) {
    o.no_capture = *value != "0";
  }

  if (const std::string* threads = read.value(opt::test_threads)) {
    // The limit is that of std::size_t, so the cast below cannot lose digits, even where that type
    // is narrower than 64 bits.
    const parsed_number number = parse_number(*threads, std::numeric_limits<std::size_t>::max());
    if (!number.error.empty()) return refusal{message::threads_not_number(number.error)};
    // Tested on the parsed value, so "0", "00" and "+0" all get the message about zero.
    if (number.value == 0) return refusal{message::threads_zero()};
    o.test_threads = static_cast<std::size_t>(number.value);
  }

  if (const std::string* color = read.value(opt::color)) {
    if (*color == "auto") {
      o.color = color_choice::auto_;
    } else if (*color == "always") {
      o.color = color_choice::always;
    } else if (*color == "never") {
      o.color = color_choice::never;
    } else {
      return refusal{message::bad_color(*color)};
    }
  }

  // --quiet only sets the starting point; an explicit --format overrides it wherever it stands, so
  // "--format pretty -q" reports in the pretty format.
  o.format = read.present(opt::quiet) ? report_format::terse : report_format::pretty;
  if (const std::string* format = read.value(opt::format)) {
    if (*format == "pretty") {
      o.format = report_format::pretty;
    } else if (*format == "terse") {
      o.format = report_format::terse;
    } else if (*format == "json" || *format == "junit") {
      // An unknown format skips this gate and gets the message listing the valid values, with or
      // without experimental mode.
      if (!o.experimental) return refusal{message::gated_format(*format)};
      o.format = *format == "json" ? report_format::json : report_format::junit;
    } else {
      return refusal{message::bad_format(*format)};
    }
  }

  if (const std::string* logfile = read.value(opt::logfile)) {
    // No refusal can follow this point, so the warning is printed only for a command line that is
    // accepted.
    err << "warning: `--logfile` is deprecated\n";
    err.flush();
    o.logfile = *logfile;
  }

  o.list = read.present(opt::list);
  o.filters = read.filters;
  o.exact = read.present(opt::exact);
  // Takes every occurrence in the order given, unlike the other value options, which use the
  // first.
  o.skip = read.occurrences[index(opt::skip)];
  o.run_benchmarks = read.present(opt::bench);
  // With neither flag, only tests run; --bench alone runs only benchmarks; --bench with --test
  // runs both. --test alone changes nothing.
  o.run_tests = !o.run_benchmarks || read.present(opt::test);
  o.show_output = read.present(opt::show_output);
  return o;
}

}  // namespace

// The span views a constant with static storage, so callers may keep it.
std::span<const option_definition> option_table() { return definitions_by_id; }

// Reads an unsigned decimal number no larger than `max`; an empty `error` in the result means
// success. `max` must be at least 9, because the overflow test subtracts a digit from it without a
// sign.
parsed_number parse_number(std::string_view text, std::uint64_t max) {
  if (text.empty()) return {0, "cannot parse integer from empty string"};
  // Takes off one plus sign at most: "+5" is 5, while "+" alone, "++5" and "-5" are invalid
  // digits.
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return {0, "invalid digit found in string"};
  std::uint64_t value = 0;
  // Left to right, so "99999999999999999999x" is too large rather than badly written.
  for (const char c : text) {
    if (c < '0' || c > '9') return {0, "invalid digit found in string"};
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so `value` itself never wraps. With a max of 255 and 25 read so
    // far, a 5 passes, as 25 is not above 250 / 10 = 25; a 6 fails, as 25 is above 249 / 10 = 24.
    if (value > (max - digit) / 10) return {0, "number too large to fit in target type"};
    value = value * 10 + digit;
  }
  return {value, {}};
}

parse_result parse_command_line(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                                env_lookup getenv) {
  auto read = read_arguments(args);
  // Reading errors come before help: "--help --bogus" is refused, and so is "--help --help" as a
  // repeat.
  if (auto* refused = std::get_if<refusal>(&read)) return std::move(*refused);
  const reading& options_read = std::get<reading>(read);

  // Help comes before validation, so "--help --format bogus" still shows it.
  if (options_read.present(opt::help)) {
    // An empty argument list has no program name to show, so "..." stands in for it.
    out << help_text(args.empty() ? std::string_view("...") : std::string_view(args.front()));
    out.flush();
    return help_shown{};
  }
  return validate(options_read, err, getenv);
}

}  // namespace runner
