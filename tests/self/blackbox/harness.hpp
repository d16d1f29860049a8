// The black-box tests' harness: what a lane built (its lane file), programs started as a user's
// shell would start them, and a scratch folder per test.
//
// The harness is a host program even where the suites are Windows programs: it starts them
// through the lane's emulator and sends them signals as a terminal would. So it is POSIX only,
// and starts processes itself rather than through the suite's runner, which hides process ids
// and reads outputs through pipes (under wine, a wineserver that a child starts inherits pipes
// and holds them open long after the child ended). Outputs go to files instead.
#pragma once

#include "tests/self/support/test_support.hpp"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace blackbox {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A program to start and how.
// Every member has a default, so that `{.argv = {...}}` starts a host program plainly.
struct command {
  std::vector<std::string> argv{};                         // argv[0]: a path, or a name looked up in PATH
  std::vector<std::pair<std::string, std::string>> env{};  // set on top of the harness's environment
  std::vector<std::string> unset{};                        // removed from it
  fs::path cwd{};                                          // empty: the harness's own
  fs::path in = "/dev/null";                               // standard input
  fs::path out{}, err{};               // standard output and error; empty: kept in memory and returned by `run`
  std::vector<int> ignored_signals{};  // ignored at start, as in a shell's background job
  std::optional<unsigned long> max_descriptors{};        // RLIMIT_NOFILE
  std::optional<unsigned long> max_address_space_kib{};  // RLIMIT_AS
  // As root: without the capabilities that bypass file permissions (kept across exec, also by
  // its children), so that the program meets permissions as their owner would.
  bool without_file_privileges = false;
  bool own_process_group = false;                // leads a process group of its own, as a shell's job does
  std::optional<unsigned long> user{};           // as root: runs as this user id (and group id), no other groups
  std::optional<unsigned long> max_processes{};  // RLIMIT_NPROC
};

// How a process ended, as a shell reports it: the exit code, or 128 + the signal.
struct outcome {
  int status = -1;
  bool timed_out = false;  // it outlived its bound and was killed
  std::string out, err;    // what it wrote, where `command` kept it in memory
};

// A started process. Its end is awaited as an event (a process descriptor), never polled.
class process {
 public:
  // Starts the command; a program that cannot be started fails the test (exit status 127).
  explicit process(const command& cmd);
  ~process();  // kills the process if it still runs
  process(const process&) = delete;
  process& operator=(const process&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int number) const;
  // Waits for the end for at most `bound`; past it, kills the process and reports timed_out.
  outcome wait(std::chrono::milliseconds bound);

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int out_ = -1, err_ = -1;  // in-memory outputs (memfd), or -1
  std::optional<outcome> ended_;
};

// Starts the command and waits for its end within `bound`.
outcome run(const command& cmd, std::chrono::milliseconds bound = 300s);

// What one build of the project made for these tests: the file that its CMake wrote (the
// variable VESK_BLACKBOX_LANE names another, as a cross build does for the host's harness).
struct lane {
  bool windows = false;               // the suites are Windows programs
  std::vector<std::string> emulator;  // what starts them (wine); empty natively
  std::string sanitize;               // the sanitizers the lane was built with, if any
  fs::path source_dir;                // the project's sources
  fs::path golden_dir;                // the black-box goldens
  fs::path work_root;                 // the tests' scratch folders, in the build tree

  // A program the lane built, by its key in the lane file ("suite", "fake_suite", "fake",
  // "stand_in", ...). An unknown key fails the test: no check quietly goes missing.
  fs::path program(std::string_view key) const;
  // Whether a run under a descriptor limit shows the suite's behaviour. The undefined-behaviour
  // sanitizer's type check tests memory through a pipe of its own: where the limit denies it
  // that pipe, it reports a sound object as a bad one.
  bool hosts_descriptor_limits() const { return sanitize.find("undefined") == std::string::npos; }

  // The command that starts a program of the lane (through the emulator) with `args`. The
  // runner's settings that a developer's shell may hold are removed: a run sees only those that
  // its test sets. Under wine, a crash does not start wine's debugger.
  command start(const fs::path& program, std::vector<std::string> args = {}) const;
  // The suite (`key` names which) with `args`.
  command suite(std::vector<std::string> args = {}, std::string_view key = "suite") const;

  // A path as the lane's programs see it (under wine: drive Z: and backslashes).
  std::string native(const fs::path& path) const;
  // `cmd` (made by `start` or `suite`) with `dir` as the temporary directory of its program.
  // Wine takes TMP and TEMP from its registry, whatever the environment holds: there the program
  // starts as a child of the lane's `launch` program, which sets them (a batch file cannot: wine's
  // `cmd` reads it in the OEM code page, which mangles a path beyond ASCII), so a signal for the
  // program goes to its own process.
  command in_temp_dir(command cmd, const fs::path& dir) const;

  std::vector<std::pair<std::string, fs::path>> programs;
};

const lane& this_lane();

// The settings of the runner that black-box runs never inherit.
const std::vector<std::string>& runner_settings();

// A fresh, empty folder for the running test, under the lane's work root and named after the
// test; removed at its end when the test passed, kept for a look when it failed.
class scratch {
 public:
  scratch();
  ~scratch();
  scratch(const scratch&) = delete;
  scratch& operator=(const scratch&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// The program `name` as PATH finds it, or empty when there is none (a consumer not installed).
fs::path find_program(std::string_view name);

// The whole content of a file ("" when it cannot be read).
using test_support::read_file;

// A descriptor that becomes readable when process `pid` ends (-1 when it is gone already).
int open_pidfd(pid_t pid);
// What is left until `deadline`, as a poll timeout (0 once it has passed).
int milliseconds_until(std::chrono::steady_clock::time_point deadline);

}  // namespace blackbox
