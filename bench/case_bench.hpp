// Benchmarks of the cases run in this process, registered once the cases can be probed.
#pragma once

namespace bench {

// Registers a figure for every quick case that starts the CLI, and the default run's floor.
void register_case_benchmarks();

}  // namespace bench
