// The suite's state for the case running on a thread: the runner sets it when it starts the
// case; the print channels, the checks and the fixtures read it.
#pragma once

#include "platform/process.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace runner {

struct case_record;

struct case_context {
  std::string_view name{};                        // names the case's thread in failure reports
  std::string* output = nullptr;                  // the captured output; nullptr: the process's own streams
  std::filesystem::path scratch_parent{};         // where its scratch directories go; empty: the system
                                                  // temporary directory (set while its scratch may be kept)
  case_record* record = nullptr;                  // its copies and runs of the CLI, while its scratch may be kept
  std::vector<platform::process_entry> strays{};  // what its runs of the CLI left running, which the
                                                  // suite ended
};

// The context of the case on the calling thread; nullptr outside a case.
case_context* current_case() noexcept;

// Makes `context` the calling thread's until the scope ends.
class case_scope {
 public:
  explicit case_scope(case_context& context) noexcept;
  ~case_scope();
  case_scope(const case_scope&) = delete;
  case_scope& operator=(const case_scope&) = delete;

 private:
  case_context* previous_;
};

// What a case prints on its standard-output channel: into its captured output, or straight to
// the process's standard output.
void print_out(std::string_view text);
// What a case prints on its standard-error channel.
void print_err(std::string_view text);

}  // namespace runner
