// The result of one case, as every report format and the tally take it.
#pragma once

#include "runner/case_table.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace runner {

enum class result_kind { ok, failed, failed_with_note, ignored, failed_on_time, benchmark };

struct case_result {
  const case_entry* entry = nullptr;
  result_kind kind = result_kind::ok;
  std::string note;               // failed_with_note only
  std::optional<double> seconds;  // elapsed time, only when measured
  std::string output;             // captured output (bytes); "note: {note}" already appended
};

// The note attached to a case that fails after it had reported success.
inline constexpr std::string_view late_failure_note = "the case failed after it had reported success";

}  // namespace runner
