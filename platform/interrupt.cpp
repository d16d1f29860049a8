// The clean-up after an interruption that every platform shares.
#include "platform/interrupt.hpp"

#include "platform/fs.hpp"
#include "platform/process.hpp"

#include <cstdio>
#include <string>
#include <thread>

namespace platform::detail {

void clean_up_after_interrupt(const char* what, std::chrono::milliseconds grace) noexcept {
  end_all_children();
  refuse_new_temp_dirs();
  // A case whose child has just ended fails and removes its own directories; removing them
  // under its feet instead could let it create parts of them again.
  const auto until = std::chrono::steady_clock::now() + grace;
  while (temp_dirs_in_use() > 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::size_t left = remove_remaining_temp_dirs();
  char line[160];
  if (left == 0) {
    std::snprintf(line, sizeof line, "error: test run interrupted (%s)\n", what);
  } else {
    std::snprintf(line, sizeof line, "error: test run interrupted (%s); %zu scratch directories could not be removed\n",
                  what, left);
  }
  std::fputs(line, stderr);
  std::fflush(stderr);
}

}  // namespace platform::detail
