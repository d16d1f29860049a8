// Linux: the process that starts a run's child and ends whatever the child leaves behind.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <sys/types.h>

namespace platform::detail {

// A child that double-forks and calls setsid leaves its process group, and its parent's end
// hands it to init: ending the group no longer reaches it. Each run's child is therefore
// started by a reaper, a small process forked from the suite that is a child subreaper
// (PR_SET_CHILD_SUBREAPER): whatever the child leaves, in its group or not, is handed to the
// reaper, which ends all of it when the run is over. A reaper serves one run at a time, so what
// it holds belongs to that run alone, and only it reaps its children: no run can take another
// run's exit status. Reapers are kept for later runs: forking one costs more than the child's
// own start, a request costs a few microseconds. A reaper ends, and ends what it holds, when the
// suite goes, however it goes.
class reaper_lease {
 public:
  reaper_lease() = default;
  reaper_lease(const reaper_lease&) = delete;
  reaper_lease& operator=(const reaper_lease&) = delete;
  // Gives the reaper back for the next run, or, when it cannot serve again, lets it go.
  ~reaper_lease();

  // Takes an idle reaper or forks a new one.
  std::error_code acquire();

  // Starts `argv[0]` with `argv` and the environment `env`, standard streams on `in`, `out` and
  // `err`, leading a process group of its own; signals start at their default, none blocked.
  // A start that fails (no such program, say) is reported by wait_for_end.
  std::error_code start(int in, int out, int err, const std::vector<std::string>& argv,
                        const std::vector<std::string>& env);

  // What ends every process of the run at once, from any thread: the reaper's socket, to shut
  // down (the reaper then ends all and exits).
  int socket() const noexcept { return socket_; }

  // The child's end, as its exit code or its signal (negative): waits for it at most `timeout`
  // (none: as long as it takes). Nothing when the time passed, or with `ec` when the child
  // could not start (the start's error) or the reaper is gone.
  std::optional<int> wait_for_end(std::optional<std::chrono::milliseconds> timeout, std::error_code& ec) noexcept;

  // Ends the child, if it still runs, and everything it left; returns once all of it is gone,
  // with the child's end as wait_for_end tells it (nothing when the reaper went first).
  std::optional<int> end_all() noexcept;

 private:
  bool read_reply(std::optional<std::chrono::milliseconds> timeout, std::error_code& ec) noexcept;

  pid_t pid_ = -1;
  int socket_ = -1;
  bool running_ = false;  // a child started and not yet ended by end_all
  bool end_sent_ = false;
  std::optional<int> end_;  // the child's end, once reported
  bool clean_ = false;
};

}  // namespace platform::detail
