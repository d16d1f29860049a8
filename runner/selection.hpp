// Which cases a run takes, and in which order.
#pragma once

#include "runner/case_table.hpp"
#include "runner/run_options.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace runner {

// The selected cases in table order, each with whether it counts as ignored after selection.
// `--bench` without `--test` is not applied here: listing shows such cases as they are, and the
// runner reports them as ignored when it runs them.
struct selected_case {
  const case_entry* entry;
  bool ignored;
};
std::vector<selected_case> select_cases(const run_options& options, case_table table);

// Deterministic shuffle by seed and names, the same on every platform.
void shuffle_cases(std::vector<selected_case>& cases, std::uint64_t seed);

// The effective seed: option, setting, or (shuffle alone) the clock.
std::optional<std::uint64_t> effective_seed(const run_options& options);

}  // namespace runner
