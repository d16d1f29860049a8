// The case table: constant entries the runner selects, runs and reports.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace runner {

enum class expected_outcome { pass, fail };
enum class case_kind { unit, integration, doc_example, other };

using case_function = void (*)();

struct case_entry {
  std::string_view name;           // unique; the case function's name
  bool ignored = false;            // listed and reported, run only on request
  std::string_view ignore_reason;  // empty when there is none
  std::string_view source_path;    // tests + native separator + handoff_integration.cpp
  std::uint32_t start_line = 0;    // position of the name in that file, from 1
  std::uint32_t start_col = 0;
  std::uint32_t end_line = 0;
  std::uint32_t end_col = 0;  // one past the name's last character
  expected_outcome expected = expected_outcome::pass;
  case_kind kind = case_kind::integration;
  case_function function = nullptr;
};

using case_table = std::span<const case_entry>;

}  // namespace runner
