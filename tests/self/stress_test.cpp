// Long-lived use of the process runner: rounds of CLI runs from many threads at once, after
// which the process holds no more descriptors and threads than before and no child is left
// unreaped. POSIX only: it counts /proc/self/fd and /proc/self/task and asks waitid.
//
// VESK_STRESS_ROUNDS sets the number of rounds (default 8, about two seconds).
#include "fixtures/cli_command.hpp"
#include "fixtures/scratch_home.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>

#include <cerrno>
#endif

namespace {

#ifdef _WIN32

TEST(stress_test, runs_from_many_threads_leak_no_descriptor_and_leave_no_child) {
  GTEST_SKIP() << "counts /proc entries and uses waitpid";
}

#else

using namespace std::chrono_literals;

constexpr int threads = 8;
constexpr int runs_per_thread = 40;

int rounds() {
  const char* text = std::getenv("VESK_STRESS_ROUNDS");
  const int value = text != nullptr ? std::atoi(text) : 0;
  return value > 0 ? value : 8;
}

// The names of the process's running children.
std::vector<std::string> running_children() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream list(task.path() / "children");
    for (long pid = 0; list >> pid;) {
      std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
      std::string name;
      std::getline(comm, name);
      names.push_back(name);
    }
  }
  return names;
}

std::size_t entries_in(const char* dir) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++count;
  return count;
}

// One thread's share of a round. Most runs are a plain `list`; every eighth ends by the time
// limit (a `poll` waits for ever), so the termination path is exercised too, and every fifth
// gets standard input, which adds the writer thread.
void run_share(const std::filesystem::path& home, int thread, std::atomic<int>& failures) {
  for (int i = 0; i < runs_per_thread; ++i) {
    const bool killed = (i + thread) % 8 == 0;
    auto invocation = fixtures::cli_command(home);
    if (killed) {
      invocation.arg("poll").arg("stress").arg("listen").time_limit(20ms);
    } else {
      invocation.arg("list");
    }
    platform::run_request request = invocation.request();
    if (i % 5 == 0) request.stdin_data = std::string(4096, 'x');

    std::error_code ec;
    const platform::run_result result = platform::run(request, ec);
    const int expected = killed ? 1 : 0;
    if (ec || result.exit_code != expected) {
      ADD_FAILURE() << "run " << i << " of thread " << thread << ": " << ec.message() << ", exit code "
                    << result.exit_code << ", stderr: " << result.err;
      ++failures;
      return;
    }
  }
}

TEST(stress_test, runs_from_many_threads_leak_no_descriptor_and_leave_no_child) {
  std::vector<platform::temp_dir> homes;
  for (int t = 0; t < threads; ++t) {
    std::error_code ec;
    homes.push_back(fixtures::setup_home(std::nullopt, ec));
    ASSERT_FALSE(ec) << ec.message();
  }

  // Round 0 warms up what the runtime opens or starts once and keeps (a sanitizer's own thread,
  // say); the baselines are taken after it.
  std::size_t baseline_fds = 0;
  std::size_t baseline_threads = 0;
  for (int round = 0; round <= rounds(); ++round) {
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back(run_share, homes[static_cast<std::size_t>(t)].path(), t, std::ref(failures));
    }
    for (auto& worker : workers) worker.join();
    ASSERT_EQ(failures.load(), 0) << "round " << round;

    // Every run has ended its child, its guard and all they left: no child is left to reap, and
    // none runs.
    siginfo_t info{};
    if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      EXPECT_EQ(info.si_pid, 0) << "round " << round << ": a child was left unreaped";
    } else {
      EXPECT_EQ(errno, ECHILD) << "round " << round;
    }
    for (const std::string& child : running_children()) {
      ADD_FAILURE() << "round " << round << ": a child was left running: " << child;
    }

    const std::size_t fds = entries_in("/proc/self/fd");
    const std::size_t tasks = entries_in("/proc/self/task");
    if (round == 0) {
      baseline_fds = fds;
      baseline_threads = tasks;
    } else {
      EXPECT_EQ(fds, baseline_fds) << "round " << round << ": descriptors leaked";
      EXPECT_EQ(tasks, baseline_threads) << "round " << round << ": threads left behind";
    }
  }
}

#endif

}  // namespace
