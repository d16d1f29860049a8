// The help text: usage line, one row per option with wrapped descriptions, closing notes.
#include "runner/help.hpp"

#include "runner/option_table.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace runner {
namespace {

// Descriptions start after 24 columns and take up to 54, so a wrapped row ends by column 78 unless
// a single word is longer.
constexpr std::size_t description_column = 24;
constexpr std::size_t description_width = 54;

// Added to the help as it stands, without wrap(), so its line breaks are set by hand here.
constexpr std::string_view closing_text =
    R"(The FILTER string is tested against the name of all tests, and only those
tests whose names contain the filter are run. Multiple filter strings may
be passed, which will run all tests matching any of the filters.

By default, all tests are run in parallel. This can be altered with the
--test-threads flag when running tests (set it to 1).

By default, the tests are run in alphabetical order. Use --shuffle to run
the tests in random order. Pass the generated "shuffle seed" to
--shuffle-seed to run the tests in the same order again. Note that
--shuffle and --shuffle-seed do not affect whether the tests are run in
parallel.

All tests have their standard output and standard error captured by default.
This can be overridden with the --no-capture flag to a value other than "0".
Logging is not captured by default.

Test Attributes:

    Case table entry - Declares a test: an entry in the case table of
                       tests/handoff_integration.cpp that names a function
                       taking no arguments.
    Benchmark kind   - Declares a benchmark: a case-table entry of kind
                       benchmark. This suite declares none.
    Expected outcome - Marks a test as expected to fail: the entry's expected
                       outcome is failure, optionally with a text that the
                       failure message must contain.
    Ignored flag     - Marks a test as ignored, with its reason. An ignored
                       test runs only when --ignored or --include-ignored is
                       given.
)";

// Compares plain values instead of calling std::isspace, so the locale has no say and the bytes of
// a multi-byte UTF-8 character are never taken for spaces.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Columns taken by UTF-8 text: one per character.
std::size_t columns(std::string_view text) {
  // Counts every byte except UTF-8 continuation bytes, whose top bits are 10. "é" is C3 A9: C3
  // counts, A9 does not, which makes one column.
  std::size_t count = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Each stored line on its own, its words packed greedily into pieces of at most `width`
// columns; a longer word stands alone. Empty lines vanish.
std::vector<std::string> wrap(std::string_view description, std::size_t width) {
  std::vector<std::string> pieces;
  std::string_view rest = trim(description);
  while (!rest.empty()) {
    const std::size_t end_of_line = rest.find('\n');
    std::string_view line = rest.substr(0, end_of_line);
    // On the last line there is no line feed to skip, so the rest becomes empty and the outer loop
    // ends after this pass.
    rest = end_of_line == std::string_view::npos ? std::string_view() : rest.substr(end_of_line + 1);

    std::string piece;
    while (true) {
      while (!line.empty() && is_space(line.front())) line.remove_prefix(1);
      if (line.empty()) break;
      std::size_t word_end = 0;
      while (word_end < line.size() && !is_space(line[word_end])) ++word_end;
      const std::string_view word = line.substr(0, word_end);
      line.remove_prefix(word_end);

      // The 1 is the joining space. With a width of 10, "aaaa" and "bbbbb" share a piece (4 + 1 +
      // 5 = 10), and a following "cc" starts the next one. An empty piece takes its first word
      // whatever the length, so an overlong word cannot stall the loop.
      if (!piece.empty() && columns(piece) + 1 + columns(word) <= width) {
        piece += ' ';
        piece += word;
      } else {
        if (!piece.empty()) pieces.push_back(std::move(piece));
        piece = std::string(word);
      }
    }
    // Hands over the last piece of the line, so words of the next stored line never join it. A
    // blank line leaves nothing to hand over.
    if (!piece.empty()) pieces.push_back(std::move(piece));
  }
  return pieces;
}

std::string render_row(const option_definition& option) {
  const std::string continuation = "\n" + std::string(description_column, ' ');
  std::string row = "    ";
  if (option.short_name != 0) {
    row += '-';
    row += option.short_name;
    row += option.long_name.empty() ? " " : ", ";
  } else {
    // As wide as "-x, ", so long names line up whether or not the option has a short one.
    row += "    ";
  }
  if (!option.long_name.empty()) {
    row += "--";
    row += option.long_name;
    row += ' ';
  }
  row += option.placeholder;

  const std::size_t width = columns(row);
  // A 12-letter long name with no placeholder gives 4 + 4 + 2 + 12 + 1 = 23 columns, and one space
  // fills the gap. From 24 columns on, the description starts on the next line, at the same
  // column.
  if (width < description_column) {
    row.append(description_column - width, ' ');
  } else {
    row += continuation;
  }
  const std::vector<std::string> pieces = wrap(option.description, description_width);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i != 0) row += continuation;
    row += pieces[i];
  }
  return row;
}

}  // namespace

std::string help_text(std::string_view program) {
  std::string text = "Usage: ";
  text += program;
  text += " [OPTIONS] [FILTERS...]\n\nOptions:\n";
  bool first = true;
  for (const option_definition& option : option_table()) {
    if (!option.in_help) continue;
    // The break goes before every row but the first one shown, so options left out of the help
    // leave no blank lines.
    if (!first) text += '\n';
    first = false;
    text += render_row(option);
  }
  // The last row has no line break of its own: the first of these ends it, the other two leave two
  // blank lines before the closing text.
  text += "\n\n\n";
  text += closing_text;
  return text;
}

}  // namespace runner
