// The floor of the suite's default run, from the cases run in this process.
#pragma once

namespace bench {

// Registers the default run's floor.
void register_case_benchmarks();

}  // namespace bench
