// Bare process starts for the baselines: posix_spawn and waitpid, every stream on /dev/null.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace bench {

// A command prepared once and started many times, so that a loop times the start and the wait
// alone. Standard input, output and error of the child are /dev/null.
class quiet_command {
 public:
  quiet_command(std::string program, std::vector<std::string> args);
  ~quiet_command();
  quiet_command(const quiet_command&) = delete;
  quiet_command& operator=(const quiet_command&) = delete;

  // Starts the child and waits for it. Returns the wait status, or -1 with `error` set.
  int run(std::string& error) const;

  // The same with standard output and error on two pipes, read with poll() into one reused
  // buffer and thrown away: the floor for capturing what the child writes. Returns the wait
  // status, or -1 with `error` set; `read` is the number of bytes that arrived.
  int run_discarding(std::string& error, std::size_t& read) const;

 private:
  std::vector<std::string> texts_;
  std::vector<char*> argv_;
  int null_fd_ = -1;
};

}  // namespace bench
