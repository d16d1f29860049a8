// Fuzzes the runner's command line: any argument list and settings end in options, help or
// one stop message, never in a crash or an escaping exception.
//
// Input: pieces separated by NUL bytes. A piece that starts with 0x01 sets an environment
// setting: its second byte picks the setting, the rest is the value. Every other piece is an
// argument, the first one being the program name.
#include "runner/command_line.hpp"
#include "runner/help.hpp"
#include "runner/option_table.hpp"
#include "runner/parse_number.hpp"
#include "runner/selection.hpp"
#include "runner/settings.hpp"
#include "tests/self/support/test_support.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

// A piece's second byte, modulo the nine entries, picks the setting: 0x02 gives `shuffle`, 0x0A
// gives 10 % 9 = 1, `nocapture`. Reordering or resizing the list changes what stored inputs mean.
constexpr std::array settings = {
    runner::setting::threads,      runner::setting::nocapture,    runner::setting::shuffle,
    runner::setting::shuffle_seed, runner::setting::time_unit,    runner::setting::time_integration,
    runner::setting::time_doc,     runner::setting::experimental, runner::setting::backtrace,
};

using test_support::fake_env;
using test_support::fake_getenv;

// Aborting ends the process, which the fuzzer records as a crash together with the input that
// caused it.
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

runner::case_entry sample(std::string_view name, bool ignored, runner::expected_outcome expected) {
  runner::case_entry entry{};
  entry.name = name;
  entry.ignored = ignored;
  entry.expected = expected;
  return entry;
}

// A small table in name order, with an ignored case and one expected to fail, for selection.
const runner::case_entry table[] = {
    sample("alpha", false, runner::expected_outcome::pass),
    sample("alpha_beta", false, runner::expected_outcome::pass),
    sample("beta", true, runner::expected_outcome::pass),
    sample("delta_fails", false, runner::expected_outcome::fail),
    sample("gamma", false, runner::expected_outcome::pass),
};

// Takes options that the parser accepted, with what it wrote to `err`, and carries them on through
// worker count, selection and shuffle.
void check_options(const runner::run_options& o, const std::string& err) {
  check(err == (o.logfile ? "warning: `--logfile` is deprecated\n" : ""), "only --logfile writes to err");
  const bool gated = o.force_in_process || o.exclude_should_fail || o.fail_fast || o.shuffle ||
                     o.shuffle_seed.has_value() || o.time.has_value() || o.format == runner::report_format::json ||
                     o.format == runner::report_format::junit;
  // An implication: it fails only when something gated is set and `experimental` is not.
  check(!gated || o.experimental, "a gated option or setting got through without -Z");
  check(!o.test_threads || *o.test_threads > 0, "zero worker threads accepted");
  if (o.time) {
    for (const auto& pair : {o.time->unit, o.time->integration, o.time->doc_example}) {
      // Equal times pass; only a warn time above the critical one breaks the rule.
      check(pair.warn <= pair.critical, "warn time over critical time accepted");
    }
  }

  // Uses the same lookup as the parser, so `fake_env` must still hold this input's settings. A
  // result other than a count is accepted.
  const auto threads = runner::worker_threads(o, fake_getenv);
  if (const auto* count = std::get_if<std::size_t>(&threads)) check(*count >= 1, "no worker thread");

  const auto selected = runner::select_cases(o, table);
  check(selected.size() <= std::size(table), "more cases selected than exist");
  // Strictly rising entries also rule out a case selected twice. Starting at 1 lets an empty or
  // single selection pass without a comparison.
  for (std::size_t i = 1; i < selected.size(); ++i) {
    check(selected[i - 1].entry < selected[i].entry, "selection out of table order");
  }
  if (const auto seed = o.shuffle_seed) {
    auto shuffled = selected;
    runner::shuffle_cases(shuffled, *seed);
    auto by_entry = [](const runner::selected_case& x, const runner::selected_case& y) { return x.entry < y.entry; };
    // `selected` was just shown to be in table order, so sorting the shuffled copy by entry must
    // give it back exactly.
    std::sort(shuffled.begin(), shuffled.end(), by_entry);
    // With both end iterators given, a difference in length fails too, so a lost or added case is
    // caught.
    check(std::equal(shuffled.begin(), shuffled.end(), selected.begin(), selected.end(),
                     [](const auto& x, const auto& y) { return x.entry == y.entry && x.ignored == y.ignored; }),
          "shuffle is not a permutation");
  }
}

}  // namespace

// For example, the bytes `run`, NUL, 0x01, 0x02, `1` give the single argument `run` and `shuffle`
// set to `1`.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  // The settings outlive a call; without clearing them, a result would depend on earlier inputs
  // and could not be replayed alone.
  fake_env.clear();
  bool line_break_given = false;
  std::size_t begin = 0;
  // The `<=` keeps the empty piece after a trailing NUL, so `a` and NUL give two arguments, `a`
  // and an empty one. Empty input gives no arguments at all, not even a program name.
  while (begin <= input.size() && !input.empty()) {
    std::size_t end = input.find('\0', begin);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view piece = input.substr(begin, end - begin);
    if (!piece.empty() && piece[0] == '\x01') {
      // A lone 0x01 is dropped. With exactly two bytes the setting is present with an empty value.
      if (piece.size() >= 2) {
        const std::string_view value = piece.substr(2);
        // The cast keeps the pick independent of whether `char` is signed: 0xFF is 255 % 9 = 3,
        // `shuffle_seed`. A later piece for the same setting replaces the earlier value.
        fake_env.insert_or_assign(std::string(settings[static_cast<unsigned char>(piece[1]) % settings.size()]),
                                  std::string(value));
        line_break_given = line_break_given || value.find('\n') != std::string_view::npos;
      }
    } else {
      args.emplace_back(piece);
      line_break_given = line_break_given || piece.find('\n') != std::string_view::npos;
    }
    // For the last piece this becomes size + 1, which ends the loop.
    begin = end + 1;
  }

  std::ostringstream out;
  std::ostringstream err;
  // Nothing here catches exceptions, so one that escapes the parser ends the process and counts as
  // a finding.
  const runner::parse_result result = runner::parse_command_line(args, out, err, fake_getenv);

  if (std::holds_alternative<runner::help_shown>(result)) {
    check(out.str() == runner::help_text(args.empty() ? "..." : args.front()), "help text differs");
    check(err.str().empty(), "help wrote to err");
    return 0;
  }
  check(out.str().empty(), "only help writes to out");
  std::string_view message;
  if (const auto* refused = std::get_if<runner::refusal>(&result)) message = refused->message;
  if (const auto* bad = std::get_if<runner::setting_error>(&result)) message = bad->message;
  if (const auto* options = std::get_if<runner::run_options>(&result)) {
    check_options(*options, err.str());
    return 0;
  }
  // Also catches a result that is none of the kinds tested above, since `message` then stays
  // empty.
  check(!message.empty(), "empty stop message");
  check(err.str().empty(), "a stop wrote to err");
  // The message forms have no line break of their own; one can come only from the input.
  check(line_break_given || message.find('\n') == std::string_view::npos, "line break in a stop message");
  return 0;
}
