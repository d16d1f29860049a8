/*
 * Starts external programs for the tests, bounds how long they run and hands back their exit
 * status and output. A lane, read once from a JSON file, turns a program key and arguments into a
 * command; constructing a process forks and execs that command, and wait reaps it and collects
 * what it wrote. Setup errors in the child travel back over a pipe, so a process that constructs
 * has really started its program. Scratch directories live under the lane's work root and outlast
 * a failed test.
 */
#include "tests/self/blackbox/harness.hpp"

#include "runner/settings.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace blackbox {

namespace {

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

std::string system_error_text(int code) { return std::error_code(code, std::generic_category()).message(); }

// The program of argv[0]: as given when it names a path, else found in PATH.
std::string program_path(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const fs::path found = find_program(name);
  return found.empty() ? name : found.string();  // exec then fails with its own error
}

// The environment of the harness with the command's changes.
std::vector<std::string> environment_of(const command& cmd) {
  // Changes are applied after removals, so a name in both unset and env ends up set, and a changed
  // name appears once.
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    bool dropped = false;
    for (const auto& removed : cmd.unset) dropped = dropped || name == removed;
    for (const auto& [changed, value] : cmd.env) dropped = dropped || name == changed;
    if (!dropped) entries.emplace_back(text);
  }
  for (const auto& [name, value] : cmd.env) entries.push_back(name + '=' + value);
  return entries;
}

// The result points into the strings' own buffers, so texts must stay alive and unchanged until
// the exec. The closing null is the end mark execve needs.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Without a name the output goes to an in-memory file: unlike a pipe it cannot fill up and block
// the child while nobody reads.
int open_output(const fs::path& file) {
  if (file.empty()) return static_cast<int>(::memfd_create("blackbox-output", MFD_CLOEXEC));
  return ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

// Reads by explicit offset, because the child shares this open file and its writes have moved the
// common file position to the end.
std::string read_all(int fd) {
  std::string text;
  char buffer[65536];
  off_t offset = 0;
  while (true) {
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    offset += got;
  }
  return text;
}

// Follows the shell's convention: exit code 3 gives 3, death by SIGKILL (9) gives 137.
int status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

}  // namespace

process::process(const command& cmd) {
  if (cmd.argv.empty()) fail("a command without a program");
  // Everything the child needs is made here: between fork and exec it only makes system calls.
  std::vector<std::string> args = cmd.argv;
  // Looked up in the harness's PATH; a PATH set in cmd.env reaches only the child.
  const std::string program = program_path(args.front());
  std::vector<std::string> env = environment_of(cmd);
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);
  const int in = ::open(cmd.in.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) fail("cannot open " + cmd.in.string() + ": " + system_error_text(errno));
  out_ = open_output(cmd.out);
  const int out = out_;
  err_ = open_output(cmd.err);
  const int err = err_;
  if (out < 0 || err < 0) {
    const int code = errno;
    ::close(in);
    fail("cannot open the outputs of " + program + ": " + system_error_text(code));
  }
  // Outputs named by the command are files of their own; only the in-memory ones are read back.
  if (!cmd.out.empty()) out_ = -1;
  if (!cmd.err.empty()) err_ = -1;
  int report[2];
  // Both ends close on exec. A successful exec therefore shows as end of file in the parent, a
  // failed step as one int holding its errno.
  if (::pipe2(report, O_CLOEXEC) != 0) fail("pipe: " + system_error_text(errno));

  pid_ = ::fork();
  if (pid_ == 0) {
    // The child: set up, exec, or write errno to the report pipe.
    ::sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Ignored signals stay ignored across exec, so whatever the harness inherited is reset before
    // the command's own list is applied.
    for (int number = 1; number < NSIG; ++number) ::signal(number, SIG_DFL);
    for (const int number : cmd.ignored_signals) ::signal(number, SIG_IGN);
    int problem = 0;
    // The copies made by dup2 lack the close-on-exec flag, so 0, 1 and 2 survive the exec while
    // the originals close. From here on, the first error skips the remaining steps.
    if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) problem = errno;
    if (problem == 0 && !cmd.cwd.empty() && ::chdir(cmd.cwd.c_str()) != 0) problem = errno;
    if (problem == 0 && cmd.max_descriptors) {
      const ::rlimit limit{*cmd.max_descriptors, *cmd.max_descriptors};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) problem = errno;
    }
    if (problem == 0 && cmd.max_address_space_kib) {
      const ::rlim_t bytes = static_cast<::rlim_t>(*cmd.max_address_space_kib) * 1024;
      const ::rlimit limit{bytes, bytes};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) problem = errno;
    }
    if (problem == 0 && cmd.own_process_group && ::setpgid(0, 0) != 0) problem = errno;
    // Set before the user change below: raising a hard limit needs a privilege that setuid to an
    // ordinary user gives up.
    if (problem == 0 && cmd.max_processes) {
      const ::rlimit limit{*cmd.max_processes, *cmd.max_processes};
      if (::setrlimit(RLIMIT_NPROC, &limit) != 0) problem = errno;
    }
    if (problem == 0 && cmd.user) {
      const auto id = static_cast<::uid_t>(*cmd.user);
      // The user goes last, since after it the process may no longer change its groups.
      if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) problem = errno;
    }
    if (problem == 0 && cmd.without_file_privileges) {
      // Dropped from the bounding set: an exec as root then grants them no more.
      for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
        if (problem == 0 && ::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) problem = errno;
    }
    if (problem == 0) {
      ::execve(program.c_str(), argv.data(), envp.data());
      // Reached only when execve failed, as it does not return on success.
      problem = errno;
    }
    (void)!::write(report[1], &problem, sizeof problem);
    ::_exit(127);
  }
  // Kept before the closes can change errno. The parent must also close its write end, or the read
  // below would never see end of file.
  const int fork_error = errno;
  ::close(report[1]);
  ::close(in);
  if (cmd.out.empty() == false) ::close(out);
  if (cmd.err.empty() == false) ::close(err);
  if (pid_ < 0) {
    ::close(report[0]);
    fail("fork: " + system_error_text(fork_error));
  }
  int problem = 0;
  ssize_t got;
  // Blocks until the child has either exec'd or reported, so limits, directory and user are in
  // force once the constructor returns.
  do got = ::read(report[0], &problem, sizeof problem);
  while (got < 0 && errno == EINTR);
  ::close(report[0]);
  pidfd_ = open_pidfd(pid_);
  if (pidfd_ < 0) fail("pidfd_open: " + system_error_text(errno));
  if (got == sizeof problem) {
    // Reaps the failed child here, because the destructor does not run for an object whose
    // constructor throws.
    wait(10s);
    fail("cannot start " + program + ": " + system_error_text(problem));
  }
}

process::~process() {
  if (!ended_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
  }
  for (const int fd : {pidfd_, out_, err_})
    if (fd >= 0) ::close(fd);
}

void process::signal(int number) const {
  // Once reaped, the number may belong to another process, so nothing is sent.
  if (!ended_) ::kill(pid_, number);
}

outcome process::wait(std::chrono::milliseconds bound) {
  // A repeated call returns the first outcome, whatever its bound.
  if (ended_) return *ended_;
  outcome result;
  ::pollfd ready{pidfd_, POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (true) {
    // The time left is worked out anew on each pass, so interruptions do not extend the bound.
    const int count = ::poll(&ready, 1, milliseconds_until(deadline));
    if (count < 0 && errno == EINTR) continue;
    if (count == 0) {
      // The killed child is still reaped below and its output so far is read; its status is then
      // normally 137.
      result.timed_out = true;
      ::kill(pid_, SIGKILL);
    }
    break;
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = status_of(status);
  // Output sent to a file the command names is not read back, and the matching text stays empty.
  if (out_ >= 0) result.out = read_all(out_);
  if (err_ >= 0) result.err = read_all(err_);
  ended_ = result;
  return result;
}

outcome run(const command& cmd, std::chrono::milliseconds bound) {
  process started(cmd);
  return started.wait(bound);
}

// ---- the lane ------------------------------------------------------------------------------

const std::vector<std::string>& runner_settings() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all(runner::setting::all.begin(), runner::setting::all.end());
    all.emplace_back("VESK_FAKE");  // the fake CLI's, which a developer may have set too
    return all;
  }();
  return names;
}

fs::path lane::program(std::string_view key) const {
  for (const auto& [name, path] : programs)
    if (name == key) return path;
  fail("the lane file names no program \"" + std::string(key) + "\"");
}

command lane::start(const fs::path& program, std::vector<std::string> args) const {
  command cmd;
  cmd.argv = emulator;
  cmd.argv.push_back(program.string());
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  // The harness's own settings do not leak into the suite; a test can still set one through env,
  // which wins over unset.
  cmd.unset = runner_settings();
  if (!emulator.empty()) cmd.env = {{"WINEDEBUG", "-all"}, {"WINEDLLOVERRIDES", "winedbg.exe=d"}};
  return cmd;
}

command lane::suite(std::vector<std::string> args, std::string_view key) const {
  return start(program(key), std::move(args));
}

// Wine shows the host's root as drive Z:, so /tmp/a becomes Z:\tmp\a. A relative path only has its
// slashes turned.
std::string lane::native(const fs::path& path) const {
  if (!windows) return path.string();
  std::string text = path.string();
  for (char& c : text)
    if (c == '/') c = '\\';
  return path.is_absolute() ? "Z:" + text : text;
}

// Expects a command laid out as start builds it. Under wine, {emulator, suite, args} becomes
// {emulator, launch, --temp, dir, suite, args}, with the suite's path made native first because
// launch receives it as an argument.
command lane::in_temp_dir(command cmd, const fs::path& dir) const {
  if (!windows) {
    cmd.env.emplace_back("TMPDIR", dir.string());
    return cmd;
  }
  // Wine puts its own TMP and TEMP over the host's: a Windows process must set them.
  const auto at = cmd.argv.begin() + static_cast<std::ptrdiff_t>(emulator.size());
  *at = native(*at);
  cmd.argv.insert(at, {program("launch").string(), "--temp", native(dir)});
  return cmd;
}

const lane& this_lane() {
  static const lane the_lane = [] {
    const char* named = std::getenv("VESK_BLACKBOX_LANE");
    // An empty variable counts as unset and falls back to the path built in.
    const fs::path file = named != nullptr && *named != '\0' ? fs::path(named) : fs::path(VESK_BLACKBOX_LANE_FILE);
    std::ifstream in(file);
    if (!in) fail("cannot read the lane file " + file.string());
    const auto data = nlohmann::json::parse(in);
    lane result;
    result.windows = data.at("windows").get<bool>();
    result.emulator = data.at("emulator").get<std::vector<std::string>>();
    result.sanitize = data.at("sanitize").get<std::string>();
    result.source_dir = data.at("source_dir").get<std::string>();
    result.golden_dir = data.at("golden_dir").get<std::string>();
    result.work_root = data.at("work_root").get<std::string>();
    for (const auto& [key, path] : data.at("programs").items())
      result.programs.emplace_back(key, path.get<std::string>());
    return result;
  }();
  return the_lane;
}

fs::path find_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (true) {
    const auto colon = dirs.find(':');
    const fs::path candidate = fs::path(dirs.substr(0, colon)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    // The last directory has no colon after it; when it fails too, the empty path means not found.
    if (colon == std::string_view::npos) return {};
    dirs.remove_prefix(colon + 1);
  }
}

// ---- files ---------------------------------------------------------------------------------

scratch::scratch() {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = test != nullptr ? std::string(test->test_suite_name()) + '.' + test->name() : "outside_a_test";
  for (char& c : name)
    if (c == '/') c = '_';  // parameterised tests
  // The directory is named after the running test, so two scratch objects alive in one test would
  // share it, and the second would clear the first's files.
  path_ = this_lane().work_root / name;
  std::error_code ec;
  // Clears what an earlier failed run left. An error here is ignored, while a failure to create
  // the directory throws.
  fs::remove_all(path_, ec);
  fs::create_directories(path_);
}

scratch::~scratch() {
  // A failed test keeps its files for inspection.
  if (::testing::Test::HasFailure()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int milliseconds_until(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // Never below zero, since poll takes a negative timeout as waiting without end.
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

}  // namespace blackbox
