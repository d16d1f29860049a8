// The one quoting of arguments into a Windows command line; pure, so it is tested everywhere.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Joins a program and its arguments into one Windows command line, UTF-8 in and out, quoted
// so that the child's runtime splits it back into the same texts (arguments shown bare):
//   x y       => a.exe "x y"
//   (empty)   => a.exe ""
//   a\"b      => a.exe "a\\\"b"     (backslashes before a quote doubled, the quote escaped)
//   dir\      => a.exe dir\          (nothing to quote: kept as is)
//   my dir\   => a.exe "my dir\\"   (doubled before the closing quote)
std::string windows_command_line(const std::string& program, const std::vector<std::string>& args);

}  // namespace platform
