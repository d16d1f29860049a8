// Each case runs on a thread of its own, so one thread-local pointer finds its context, and
// parallel cases' output stays apart without touching the process's file descriptors.
#include "runner/case_context.hpp"

#include <cstdio>

namespace runner {

namespace {

thread_local case_context* current = nullptr;

void print(std::FILE* stream, std::string_view text) {
  if (current != nullptr && current->output != nullptr) {
    current->output->append(text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

case_context* current_case() noexcept { return current; }

case_scope::case_scope(case_context& context) noexcept : previous_(current) { current = &context; }
case_scope::~case_scope() { current = previous_; }

void print_out(std::string_view text) { print(stdout, text); }
void print_err(std::string_view text) { print(stderr, text); }

}  // namespace runner
