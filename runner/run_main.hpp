// The suite's entry point, called by the case file's main.
#pragma once

#include "runner/case_table.hpp"

#include <string>
#include <vector>

namespace runner {

// The suite's entry: takes the process's arguments (as UTF-8, whatever the platform hands
// `main`), lists or runs `table`, returns the process exit status (0 or 101).
int run_main(int argc, char** argv, case_table table);

// The same with the arguments as UTF-8 already, program name first; the process's standard
// streams are taken as they are.
int run_main(std::vector<std::string> args, case_table table);

}  // namespace runner
