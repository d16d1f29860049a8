// The case table: its entries point at their functions' names in the case file.
#include "runner/case_table.hpp"

#include "case_positions.hpp"
#include "platform/path_text.hpp"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Checks a table of test cases, defined in another translation unit, against the text of the
// source file it describes. One test looks up each entry's 1-based line and column in that file;
// the other checks the table's order and the ignore state of its entries. The array's size comes
// from the position list, so the definition must have as many entries.
extern const std::array<runner::case_entry, case_positions::all.size()> handoff_cases;

namespace {

std::vector<std::string> case_file_lines() {
  std::ifstream in(platform::path_from_utf8(VESK_PROJECT_ROOT "/tests/handoff_integration.cpp"), std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(cases_test, every_entry_points_at_its_name) {
  const auto lines = case_file_lines();
  ASSERT_FALSE(lines.empty());
  for (const auto& e : handoff_cases) {
    ASSERT_GE(e.start_line, 1u) << e.name;
    ASSERT_LE(e.start_line, lines.size()) << e.name;
    const std::string& line = lines[e.start_line - 1];
    ASSERT_GE(e.start_col, 1u) << e.name;
    // With start_col 5 and a name of 3 characters, the name is read at offset 4 and "()" at offset
    // 7; end_col must be 8, one past the name.
    EXPECT_EQ(line.substr(e.start_col - 1, e.name.size()), e.name) << "line " << e.start_line;
    EXPECT_EQ(line.substr(e.start_col - 1 + e.name.size(), 2), "()") << e.name;
    EXPECT_EQ(e.end_line, e.start_line);
    EXPECT_EQ(e.end_col, e.start_col + e.name.size());
#ifdef _WIN32
    EXPECT_EQ(e.source_path, "tests\\handoff_integration.cpp");
#else
    EXPECT_EQ(e.source_path, "tests/handoff_integration.cpp");
#endif
  }
}

TEST(cases_test, table_is_sorted_and_only_the_chain_root_is_ignored) {
  // Strictly less, so a duplicate name fails as well as a wrong order.
  for (std::size_t i = 1; i < handoff_cases.size(); ++i) EXPECT_LT(handoff_cases[i - 1].name, handoff_cases[i].name);
  std::size_t ignored = 0;
  for (const auto& e : handoff_cases) {
    EXPECT_EQ(e.kind, runner::case_kind::integration);
    EXPECT_EQ(e.expected, runner::expected_outcome::pass);
    if (!e.ignored) {
      EXPECT_TRUE(e.ignore_reason.empty());
      continue;
    }
    ++ignored;
    EXPECT_EQ(e.name, "chain_root_still_uses_stdio_relay");
    EXPECT_EQ(e.ignore_reason.size(), 125u);
  }
  EXPECT_EQ(ignored, 1u);
}

}  // namespace
