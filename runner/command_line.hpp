// The runner's command line: read whole into run options, help, or a refusal.
#pragma once

#include "runner/run_options.hpp"
#include "runner/settings.hpp"

#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace runner {

// Refusal of the command line: one message without a line break.
struct refusal {
  std::string message;
};

struct help_shown {};

using parse_result = std::variant<run_options, help_shown, refusal, setting_error>;

// Reads the whole command line (program name first). Help goes to `out`; the `--logfile`
// deprecation warning to `err`. Environment settings are read through `getenv`.
parse_result parse_command_line(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                                env_lookup getenv);

}  // namespace runner
