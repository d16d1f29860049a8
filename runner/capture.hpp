// The print channels of a case: captured per case, or straight to the process's streams.
#pragma once

#include <string>
#include <string_view>

namespace runner {

// What a case prints on its standard-output channel.
void print_out(std::string_view text);
// What a case prints on its standard-error channel.
void print_err(std::string_view text);

// Routes the calling thread's print channels into `buffer` until the scope ends; nullptr
// sends them to the process's own streams (no capture).
class capture_scope {
 public:
  explicit capture_scope(std::string* buffer);
  ~capture_scope();
  capture_scope(const capture_scope&) = delete;
  capture_scope& operator=(const capture_scope&) = delete;

 private:
  std::string* previous_;
};

// The calling thread's capture buffer, or nullptr.
std::string* current_capture();

}  // namespace runner
