// The options of the command line, as read and as shown in help (defined in command_line.cpp,
// beside the parser that reads them).
#pragma once

#include <span>
#include <string_view>

namespace runner {

// One option of the command line, as read and as shown in help.
struct option_definition {
  std::string_view long_name;    // without dashes; empty for the short-only -Z
  char short_name = 0;           // 0 when there is none
  std::string_view placeholder;  // shown in help for a value option; empty for a flag
  std::string_view description;  // as stored: lines separated by '\n', wrapped when shown
  bool takes_value = false;
  bool repeatable = false;  // --skip
  bool in_help = true;      // false for --nocapture
};

// Every option in help order, --nocapture last.
std::span<const option_definition> option_table();

}  // namespace runner
