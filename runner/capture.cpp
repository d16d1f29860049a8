// Per-thread capture: each case runs on a thread of its own, so a thread-local buffer keeps
// parallel cases' output apart without touching the process's file descriptors.
#include "runner/capture.hpp"

#include <cstdio>

namespace runner {

namespace {
thread_local std::string* capture_buffer = nullptr;

void write_stream(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}
}  // namespace

void print_out(std::string_view text) {
  if (capture_buffer != nullptr)
    capture_buffer->append(text);
  else
    write_stream(stdout, text);
}

void print_err(std::string_view text) {
  if (capture_buffer != nullptr)
    capture_buffer->append(text);
  else
    write_stream(stderr, text);
}

capture_scope::capture_scope(std::string* buffer) : previous_(capture_buffer) { capture_buffer = buffer; }
capture_scope::~capture_scope() { capture_buffer = previous_; }

std::string* current_capture() { return capture_buffer; }

}  // namespace runner
