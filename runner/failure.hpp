// The failure report: the text a failed check leaves in its case's output.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace runner {

// Whether failure reports carry a stack trace (the runner's backtrace setting); off by default.
void set_backtraces(bool on);

// A small number that identifies the calling thread for the life of the process.
unsigned thread_number();

// "file:line:column" with the file relative to the project root and native separators.
std::string source_position(const std::source_location& where);

// "\nthread '{name}' ({number}) failed at {position}:\n{message}\n", the name that of the case
// on the calling thread ("main" outside a case), and, the first time in
// the process while stack traces are off, a hint naming the setting that turns them on.
std::string failure_report(std::string_view message, std::string_view position, bool with_trace);

}  // namespace runner
