// The help text of --help, made from the option table.
#pragma once

#include <string>
#include <string_view>

namespace runner {

// The help text for a program name.
std::string help_text(std::string_view program);

}  // namespace runner
