// The suite against a CLI that misbehaves: whatever the CLI does, a run ends within its bound,
// its report says what failed (or, interrupted, one line says so and the report closes over
// what finished), and nothing of it is left: no process that carries its tag, no scratch
// directory in its temporary directory.
#include "tests/self/blackbox/harness.hpp"
#include "tests/self/blackbox/report_checks.hpp"
#include "tests/self/blackbox/unruly.hpp"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace blackbox {
namespace {

using std::chrono::seconds;

// The one case with a time limit (20 s), and one without.
const std::vector<std::string> limited = {"--exact", "handoff_child_defers_via_sentinel_exit_code"};
const std::vector<std::string> unlimited = {"--exact", "handoff_none_when_manifest_missing_passes_through"};
const std::string limited_failed = "test handoff_child_defers_via_sentinel_exit_code ... FAILED";
const std::string unlimited_failed = "test handoff_none_when_manifest_missing_passes_through ... FAILED";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A run that failed a case: ended within its bound with status 101, its report saying `expect`.
void expect_failed_run(const outcome& result, seconds bound, const std::string& expect) {
  ASSERT_FALSE(result.timed_out) << "not ended within " << bound.count() << " s";
  EXPECT_EQ(result.status, 101) << head(result.out) << head(result.err);
  EXPECT_TRUE(contains(result.out, expect)) << "the report does not hold '" << expect << "':\n" << head(result.out);
  EXPECT_TRUE(contains(result.out, "test result: FAILED")) << "the report has no summary:\n" << head(result.out);
}

// Nothing of the run is left, but for `left` scratch directories that it could not remove:
// those are named on standard error, once each, with the reason.
void expect_nothing_left(const fake_run& run, const outcome& result, std::size_t left = 0) {
  EXPECT_EQ(left_running(run), "") << "processes left running";
  if (left > 0) {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(run.tmp)) {
      if (sanitizer_file(entry.path())) continue;
      ++count;
      const std::string named = "warning: scratch directory " + entry.path().string() + " is left behind: ";
      std::size_t times = 0;
      for (auto at = result.err.find(named); at != std::string::npos; at = result.err.find(named, at + 1)) ++times;
      EXPECT_EQ(times, 1U) << entry.path() << " is not named once:\n" << head(result.err);
    }
    EXPECT_EQ(count, left) << "left in the temporary directory: " << listing(run.tmp);
    ::chmod(run.tmp.c_str(), 0700);
    for (const auto& entry : fs::directory_iterator(run.tmp)) fs::remove_all(entry.path());
  }
  EXPECT_EQ(listing(run.tmp), "") << "left in the temporary directory";
}

// ---- runs that end on their own ----------------------------------------------------------

// The CLI hangs in the case with the time limit, each way its own: every run fails that case at
// the limit, and a note before the failure says whose the exit code is. Started
// together, so that the limit is waited for once. The first keeps the failed case's scratch: its
// script says that the run reached the limit, not that the CLI exited with 1.
TEST(unruly, time_limit_ends_every_hang) {
  const scratch folder;
  constexpr seconds bound = 90s;
  const std::vector<std::string> modes = {"sleep",       // sleeps for ever
                                          "grandchild",  // leaves a copy of itself holding both outputs, exits at once
                                          "close_stdout",  // closes its standard output, sleeps
                                          "ignore_term",   // ignores SIGTERM, SIGINT and SIGHUP (Ctrl+C)
                                          // leaves a process outside its process group holding both outputs
                                          "detach_holding"};
  std::vector<fake_run> runs;
  std::vector<std::unique_ptr<process>> started;
  for (const auto& mode : modes) {
    runs.emplace_back(folder / mode, mode, limited);
    if (mode == modes.front()) runs.back().cmd.env.emplace_back("VESK_TEST_KEEP_SCRATCH", "failed");
    started.push_back(std::make_unique<process>(runs.back().cmd));
  }
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (std::size_t i = 0; i < modes.size(); ++i) {
    SCOPED_TRACE(modes[i]);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const outcome result = started[i]->wait(std::max(left, std::chrono::milliseconds(0)));
    expect_failed_run(result, bound, limited_failed);
    const auto note = result.out.find("\nnote: the suite ended the run of `");
    EXPECT_NE(note, std::string::npos) << head(result.out);
    // Those that exit at once leave a process holding the outputs: their exit code is their own.
    const bool exited = modes[i] == "grandchild" || modes[i] == "detach_holding";
    EXPECT_TRUE(contains(result.out.substr(note == std::string::npos ? 0 : note),
                         " listen --once --pulse-interval 10` at its time limit of 20 s; " +
                             std::string(exited ? "the CLI had exited with code 0 by then, and other processes held "
                                                  "its outputs\n"
                                                : "the exit code 1 is the suite's, not the CLI's\n")))
        << head(result.out);
    if (i == 0) {
      const std::string script = this_lane().windows ? "reproduce.cmd" : "reproduce.sh";
      std::size_t kept = 0;
      for (const auto& entry : fs::directory_iterator(runs[i].tmp)) {
        if (sanitizer_file(entry.path())) continue;
        ++kept;
        EXPECT_TRUE(contains(read_file(entry.path() / script),
                             "the run reached its 20 s limit and was ended; the case saw exit code 1"))
            << read_file(entry.path() / script);
        fs::remove_all(entry.path());
      }
      EXPECT_EQ(kept, 1U) << "not one kept folder";
    }
    expect_nothing_left(runs[i], result);
  }
}

// The suite killed outright (SIGKILL, no clean-up of its own) while CLI children run and leave
// processes outside their groups holding their outputs: nothing the CLI started survives it,
// whether the SIGKILL goes to the suite alone, to its whole process group from outside (as
// `timeout -s KILL`, a CI job's cancellation or a container's stop send it), or to that group
// from a CLI that found it through its parent. Its scratch directories stay, as nothing can
// remove them then.
TEST(unruly, a_killed_suite_leaves_no_process) {
  const auto& lane = this_lane();
  if (lane.windows) GTEST_SKIP() << "POSIX only: under wine, SIGKILL ends wine's process, not the suite's";
  const scratch folder;
  struct kill_way {
    std::string name, mode;
    bool group;  // the harness kills the suite's whole group
  };
  for (const kill_way& way : {kill_way{"suite", "detach_holding", false}, kill_way{"group", "detach_holding", true},
                              kill_way{"from_the_cli", "kill_suite_group", false}}) {
    SCOPED_TRACE(way.name);
    fake_run run(folder / way.name, way.mode, {"--test-threads", "4"});
    run.cmd.own_process_group = true;
    process started(run.cmd);
    ASSERT_TRUE(await_announcement(run, started.pid(), 60s)) << "no CLI child started";
    if (way.mode != "kill_suite_group") ::kill(way.group ? -started.pid() : started.pid(), SIGKILL);
    const outcome result = started.wait(60s);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 128 + SIGKILL);
    EXPECT_EQ(left_running(run), "") << "processes left running";
  }
}

// SIGTERM sent to the suite's process group, as `timeout` sends it, at random moments while the
// cases start their CLI runs: the signal interrupts the run (or comes before the suite handles
// it, or after its end) and never fails a case, which a CLI still in the suite's group at that
// moment would.
TEST(unruly, sigterm_to_the_group_while_cases_start_never_fails_a_case) {
  const auto& lane = this_lane();
  if (lane.windows) GTEST_SKIP() << "POSIX only: under wine, the group's signal takes wine's own processes along";
  const scratch folder;
  act_as_subreaper();
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<int> moment_ms(0, 600);
  for (int number = 1; number <= 25; ++number) {
    const int after = moment_ms(random);
    SCOPED_TRACE("run " + std::to_string(number) + ", signalled after " + std::to_string(after) + " ms");
    fake_run run(folder / std::to_string(number), "", {"--test-threads", "16"});
    run.cmd.own_process_group = true;
    process started(run.cmd);
    std::this_thread::sleep_for(std::chrono::milliseconds(after));  // the moment is the test's input
    ::kill(-started.pid(), SIGTERM);
    const outcome result = started.wait(60s);
    ASSERT_FALSE(result.timed_out);
    EXPECT_TRUE(result.status == 128 + SIGTERM || result.status == 0) << result.status << "\n" << head(result.out);
    EXPECT_FALSE(contains(result.out, "FAILED")) << head(result.out);
    if (!result.err.empty()) {
      EXPECT_EQ(result.err, "error: test run interrupted (SIGTERM)\n");
    }
    if (result.status == 128 + SIGTERM && !result.out.empty()) {
      EXPECT_TRUE(contains(result.out, "test result: interrupted. ")) << head(result.out);
    }
    expect_nothing_left(run, result);
    EXPECT_EQ(handed_over(), "") << "handed to the suite's parent";
  }
}

// 256 MiB of bytes that are never UTF-8 (0xFF) on each stream: the failure message shows a head
// and a tail of its text, every byte a U+FFFD, and the suite's peak memory stays within what a
// flood of text costs, its own size: the checks read the bytes as text without converting them.
TEST(unruly, a_flood_of_invalid_bytes_costs_its_own_size) {
  const auto& lane = this_lane();
  if (lane.windows || !lane.sanitize.empty()) GTEST_SKIP() << "natively without sanitizers only";
  const scratch folder;
  fake_run run(folder.path(), "flood_invalid", unlimited);
  constexpr std::size_t mib = 256;
  run.cmd.env.emplace_back("VESK_FAKE_BYTES", std::to_string(mib << 20));
  const outcome result = blackbox::run(run.cmd, 240s);
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  expect_failed_run(result, 240s, "bytes left out");
  EXPECT_TRUE(contains(result.out, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD")) << head(result.out);
  const double peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  EXPECT_LE(peak_mib, 1.1 * 2 * mib + 16) << "the suite's peak, for " << 2 * mib << " MiB held";
  expect_nothing_left(run, result);
}

// A user id that names no user of this system, for a run as a user who is not root.
std::optional<uid_t> unused_user() {
  for (uid_t id = 61000; id < 61100; ++id) {
    if (::getpwuid(id) == nullptr && ::getgrgid(id) == nullptr) return id;
  }
  return std::nullopt;
}

// Whether every folder above `path` lets other users through, and `path` itself in.
bool open_to_others(const fs::path& path) {
  for (fs::path at = path; !at.empty(); at = at.parent_path()) {
    struct stat info {};
    if (::stat(at.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) return false;
    if (at == at.parent_path()) break;
  }
  return true;
}

// Stops, then kills, every process of user `id`: what a fork bomb of that user left, if
// anything, cannot take a freed slot meanwhile.
void end_every_process_of(uid_t id) {
  const pid_t ender = ::fork();
  if (ender == 0) {
    if (::setgid(id) != 0 || ::setuid(id) != 0) ::_exit(1);
    ::kill(-1, SIGSTOP);
    ::kill(-1, SIGKILL);
    ::_exit(0);
  }
  if (ender > 0) ::waitpid(ender, nullptr, 0);
}

// A CLI whose every process forks on for ever and calls setsid, as a user who is not root,
// under a process limit: its tree is stopped before it is killed, so it ends with its run and
// leaves nothing, however fast it takes the slots that ending frees.
TEST(unruly, a_fork_bomb_ends_with_its_run) {
  const auto& lane = this_lane();
  if (lane.windows) GTEST_SKIP() << "POSIX only";
  if (::geteuid() != 0) GTEST_SKIP() << "runs the suite as another user, which needs root";
  const std::optional<uid_t> user = unused_user();
  if (!user) GTEST_SKIP() << "no unused user id in 61000-61099";
  const scratch folder;
  fake_run run(folder.path(), "fork_bomb", unlimited);
  const fs::path suite = run.cmd.argv.front();
  if (!open_to_others(suite) || !open_to_others(folder.path()))
    GTEST_SKIP() << "the build tree is closed to other users, who could not run the suite";
  for (const fs::path& mine : {run.folder, run.tmp, run.ready}) {
    if (::chown(mine.c_str(), *user, *user) != 0) FAIL() << "chown " << mine;
  }
  run.cmd.user = *user;
  run.cmd.max_processes = 500;
  act_as_subreaper();
  const outcome result = blackbox::run(run.cmd, 120s);
  end_every_process_of(*user);  // whatever happened, nothing of the bomb outlives the test
  expect_failed_run(result, 120s, unlimited_failed);
  expect_nothing_left(run, result);
  EXPECT_EQ(handed_over(), "") << "handed to the suite's parent";
}

// A CLI that does its work but leaves a process behind, in a case without a limit: the case
// passes, a note in its output and a warning after the report name the process the suite ended;
// with VESK_TEST_STRAYS=fail the case fails, naming it; a bad value runs nothing.
TEST(unruly, leftovers_are_named_and_fail_on_request) {
  const scratch folder;
  struct row {
    std::string name;
    std::string strays;  // VESK_TEST_STRAYS
    int status;
    std::vector<std::string> out;  // each in the report
    std::vector<std::string> err;  // each in what the suite writes on standard error
  };
  // How many processes a start of a detached one leaves in passing is the system's affair.
  const std::string case_name = unlimited.back();
  const std::vector<std::string> note = {"\nnote: the run of `", " list` left ", " running, which the suite ended: "};
  const std::vector<std::string> warning = {"warning: test " + case_name + " left ",
                                            " running, which the suite ended: "};
  auto joined = [](std::vector<std::string> parts, const std::vector<std::string>& more) {
    parts.insert(parts.end(), more.begin(), more.end());
    return parts;
  };
  const std::vector<row> rows = {
      {"named", "", 0, joined({"test " + case_name + " ... ok\n"}, note), warning},
      {"failing", "fail", 101, joined({unlimited_failed, "(VESK_TEST_STRAYS=fail): "}, note), warning},
      {"bad", "sometimes", 101, {}, {"VESK_TEST_STRAYS is `sometimes`, should be `fail`."}},
  };
  std::vector<fake_run> runs;
  std::vector<std::unique_ptr<process>> started;
  for (const row& each : rows) {
    std::vector<std::string> args = unlimited;
    args.push_back("--show-output");
    runs.emplace_back(folder / each.name, "linger", args);
    runs.back().cmd.env.emplace_back("VESK_TEST_STRAYS", each.strays);
    started.push_back(std::make_unique<process>(runs.back().cmd));
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    const outcome result = started[i]->wait(120s);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, rows[i].status) << head(result.out) << head(result.err);
    for (const std::string& part : rows[i].out)
      EXPECT_TRUE(contains(result.out, part)) << part << '\n' << head(result.out);
    if (rows[i].out.empty()) {
      EXPECT_EQ(result.out, "");
    }
    for (const std::string& part : rows[i].err)
      EXPECT_TRUE(contains(result.err, part)) << part << '\n' << head(result.err);
    expect_nothing_left(runs[i], result);
  }
}

struct misbehaviour {
  std::string name{};
  std::string mode{};  // VESK_FAKE
  seconds bound{};
  std::string expect{};          // what the report holds
  std::string windows_expect{};  // under wine, where it differs
  std::vector<std::string> args{};
  std::optional<std::vector<std::string>> wine_args{};  // under wine, where a whole run costs seconds
  bool posix_only = false;
  bool windows_only = false;
  bool on_terminal = false;              // the suite runs at a terminal (at_terminal)
  bool needs_plain_memory = false;       // natively and without sanitizers, whose shadow memory alone
                                         // needs more address space than a limit leaves
  bool without_root_privileges = false;  // as a user meets file permissions
  std::optional<unsigned long> max_descriptors{};
  std::optional<unsigned long> max_address_space_kib{};
  std::size_t left = 0;  // scratch directories that stay, named
};

void PrintTo(const misbehaviour& row, std::ostream* out) { *out << row.name; }

class ends_failed : public ::testing::TestWithParam<misbehaviour> {};

TEST_P(ends_failed, bounded_clear_and_clean) {
  const auto& row = GetParam();
  const auto& lane = this_lane();
  if (row.posix_only && lane.windows) GTEST_SKIP() << "POSIX only";
  if (row.windows_only && !lane.windows) GTEST_SKIP() << "Windows only";
  if (row.needs_plain_memory && (lane.windows || !lane.sanitize.empty()))
    GTEST_SKIP() << "natively without sanitizers only";
  if (row.max_descriptors && !lane.hosts_descriptor_limits())
    GTEST_SKIP() << "the sanitizer's own checks need descriptors";
  const scratch folder;
  fake_run run(folder.path(), row.mode, lane.windows && row.wine_args ? *row.wine_args : row.args);
  run.cmd.max_descriptors = row.max_descriptors;
  run.cmd.max_address_space_kib = row.max_address_space_kib;
  if (row.without_root_privileges) {
    if (const auto why_not = without_root_privileges(run)) GTEST_SKIP() << *why_not;
  }
  if (!lane.windows) act_as_subreaper();
  const fs::path report = run.folder / "report.txt";
  if (row.on_terminal) run.cmd = at_terminal(run.cmd, report);
  outcome result = blackbox::run(run.cmd, row.bound);
  if (row.on_terminal) result.out = read_file(report);
  expect_failed_run(result, row.bound, lane.windows && !row.windows_expect.empty() ? row.windows_expect : row.expect);
  expect_nothing_left(run, result, row.left);
  // The suite ended and reaped every process it started: its parent, a subreaper, got none.
  if (!lane.windows) {
    EXPECT_EQ(handed_over(), "") << "handed to the suite's parent";
  }
}

INSTANTIATE_TEST_SUITE_P(
    unruly, ends_failed,
    ::testing::Values(
        // A process left outside the child's process group, holding nothing, ends with its
        // run, in a case without a limit: the run ends at once, and a note names what it ended.
        misbehaviour{.name = "detach", .mode = "detach", .bound = 60s, .expect = " list` left ", .args = unlimited},
        // A process left in the run's tree holding both outputs for 3 s, in a case without a
        // limit: the run waits for the outputs' end, and a note says for how long and who held them.
        misbehaviour{.name = "hold",
                     .mode = "hold",
                     .bound = 60s,
                     .expect = " list`, but its outputs stayed open ",
                     .args = unlimited},
        // 256 MiB on each stream: the failure message shows a head and a tail of it.
        misbehaviour{.name = "flood", .mode = "flood", .bound = 240s, .expect = "bytes left out", .args = unlimited},
        // A trampoline marker, then 2 GiB on standard error, with 1 GiB of address space: the
        // case fails for lack of memory and says so, where an output counted as empty would
        // pass it.
        misbehaviour{.name = "out_of_memory",
                     .mode = "forbidden",
                     .bound = 240s,
                     .expect = "the case ran out of memory",
                     .args = unlimited,
                     .needs_plain_memory = true,
                     .max_address_space_kib = 1048576},
        // A crash fails the cases that start the CLI, and a note names the signal (under wine,
        // the exception).
        misbehaviour{.name = "crash",
                     .mode = "crash",
                     .bound = 90s,
                     .expect = "note: the CLI was ended by signal SIGSEGV (exit code 139) in the run of `",
                     .windows_expect = "note: the CLI was ended by exception 0xC0000005 STATUS_ACCESS_VIOLATION (exit "
                                       "code -1073741819) in the run of `",
                     .args = {},
                     .wine_args = unlimited},
        // Trees a user cannot simply remove: a directory made read-only holding an unreadable
        // one (as a user: root's file privileges would remove it anyway), a tree deeper than
        // the descriptors the suite has, and a home whose folder was made read-only, which the
        // suite may not change: named instead.
        misbehaviour{.name = "read_only",
                     .mode = "read_only",
                     .bound = 90s,
                     .expect = "test result: FAILED",
                     .posix_only = true,
                     .without_root_privileges = true},
        misbehaviour{.name = "deep",
                     .mode = "deep",
                     .bound = 120s,
                     .expect = "test result: FAILED",
                     .args = {"--test-threads", "2"},
                     .posix_only = true,
                     .max_descriptors = 32},
        misbehaviour{.name = "lock_tmp",
                     .mode = "lock_tmp",
                     .bound = 90s,
                     .expect = "test result: FAILED",
                     .args = {"--exact", "trampoline_forwards_to_new_binary"},
                     .posix_only = true,
                     .without_root_privileges = true,
                     .left = 2},
        // A CLI that reads the terminal as a prompt does, with the suite at a terminal, in a case
        // without a limit: the read fails at once instead of stopping the run for ever. POSIX:
        // the CLI has no terminal (a session of its own), so the open fails. Windows (wine): the
        // CLI's console is hidden and its own, so the read fails.
        misbehaviour{.name = "read_console",
                     .mode = "read_console",
                     .bound = 60s,
                     .expect = "console: cannot ",
                     .args = unlimited,
                     .on_terminal = true},
        // A CLI that leaves its console for its parent's, with the suite at a terminal (Windows):
        // its parent has no console, so it reaches no terminal: it reads no key, writes nothing
        // into the report, and its Ctrl+C does not interrupt the suite.
        misbehaviour{.name = "attach_console",
                     .mode = "attach_console",
                     .bound = 60s,
                     .expect = "console: cannot attach to the parent's: ",
                     .args = unlimited,
                     .windows_only = true,
                     .on_terminal = true},
        // A CLI that ends its parent. Windows: the suite, whose process id every listener
        // registration carries; it may not, and the case fails with what it said. POSIX: the
        // guard of its run, after leaving a process outside its group holding both outputs; the
        // run fails at once, says why, and nothing of it survives.
        misbehaviour{.name = "end_parent",
                     .mode = "end_parent",
                     .bound = 60s,
                     .expect = "cannot end the parent: ",
                     .args = unlimited,
                     .windows_only = true},
        // A CLI that reaches into the suite by its process id: a thread in it that ends it with
        // status 0 (no report, which CI reads as a pass), or its handle of the run's job, to
        // leave a process outside the job; or that hands its outputs to the suite, keeping the
        // run open for ever. The suite grants none of it, and the case fails with what it said.
        misbehaviour{.name = "take_parent",
                     .mode = "take_parent",
                     .bound = 60s,
                     .expect = "cannot take the parent: thread: ",
                     .args = unlimited,
                     .windows_only = true},
        misbehaviour{.name = "give_outputs_to_parent",
                     .mode = "give_outputs",
                     .bound = 60s,
                     .expect = "cannot give the outputs: ",
                     .args = unlimited,
                     .windows_only = true},
        // A CLI that stops the guard of its run, after leaving a process outside its group
        // holding both outputs, in a case without a limit: the guard owes the report of the
        // CLI's end, and the run fails within the guard's bound, saying so.
        misbehaviour{.name = "stopped_guard",
                     .mode = "stop_parent",
                     .bound = 60s,
                     .expect = "the process guarding the CLI did not answer within 5 s and was ended (it was stopped)",
                     .args = unlimited,
                     .posix_only = true},
        // A CLI that takes its guard's socket into the process it leaves, then kills the guard:
        // the suite sees the guard go by its process, not by the socket's end.
        misbehaviour{.name = "held_guard_socket",
                     .mode = "take_guard_socket",
                     .bound = 60s,
                     .expect = "the process guarding the CLI ended unexpectedly (SIGKILL)",
                     .args = unlimited,
                     .posix_only = true},
        misbehaviour{.name = "lost_guard",
                     .mode = "end_parent",
                     .bound = 60s,
                     .expect = "the process guarding the CLI ended unexpectedly (SIGKILL)",
                     .args = unlimited,
                     .posix_only = true}),
    [](const auto& row) { return row.param.name; });

// A CLI that hands its outputs to a process outside the run, which holds them open, and exits:
// its case ends when the processes of its run have, with what arrived (Windows: a process of
// the lane started here, outside every run).
TEST(unruly, outputs_held_outside_the_run_end_with_it) {
  const auto& lane = this_lane();
  if (!lane.windows) GTEST_SKIP() << "Windows only";
  const scratch folder;
  const fs::path holder_ready = folder / "holder";
  fs::create_directories(holder_ready);
  command holder_command = lane.start(lane.program("fake"));
  holder_command.env.insert(holder_command.env.end(),
                            {{"VESK_FAKE", "sleep"}, {"VESK_FAKE_READY", lane.native(holder_ready)}});
  process holder(holder_command);
  std::string holder_id;
  {
    fake_run announced(folder / "wait", "sleep", {});
    announced.ready = holder_ready;
    ASSERT_TRUE(await_announcement(announced, holder.pid(), 60s)) << "the holder did not start";
    for (const auto& entry : fs::directory_iterator(holder_ready))
      holder_id = entry.path().extension().string().substr(1);
  }
  fake_run run(folder / "run", "give_outputs", unlimited);
  run.cmd.env.emplace_back("VESK_FAKE_HOLDER", holder_id);
  constexpr seconds bound = 60s;
  const outcome result = blackbox::run(run.cmd, bound);
  holder.signal(SIGKILL);
  expect_failed_run(result, bound, unlimited_failed);
  EXPECT_TRUE(contains(result.out, "gave the outputs away")) << head(result.out);
  expect_nothing_left(run, result);
}

// A temporary folder whose path leaves the suite's folders no room under the system's path limit
// (at 240 characters), or one too long for the system to give at all (at 400), stops the run
// before any case, naming TMP and the longest it may be: no case fails for it, no folder is
// left, no removal hangs (Windows; run through the launcher that sets TMP).
TEST(unruly, a_temporary_folder_too_long_stops_the_run_before_any_case) {
  const auto& lane = this_lane();
  if (!lane.windows) GTEST_SKIP() << "Windows only";
  const scratch folder;
  for (const std::size_t length : {std::size_t{240}, std::size_t{400}}) {
    SCOPED_TRACE(length);
    fake_run run(folder / std::to_string(length), "", {}, "fake_suite", length);
    constexpr seconds bound = 60s;
    const outcome result = blackbox::run(run.cmd, bound);
    ASSERT_FALSE(result.timed_out) << "not ended within " << bound.count() << " s";
    EXPECT_EQ(result.status, 101) << head(result.out) << head(result.err);
    EXPECT_TRUE(contains(result.err, "TMP may name a folder of at most ")) << head(result.err);
    EXPECT_FALSE(contains(result.err, "cannot create a directory in : ")) << head(result.err);
    EXPECT_FALSE(contains(result.out, "test ")) << "cases ran:\n" << head(result.out);
    expect_nothing_left(run, result);
  }
}

// ---- interrupted runs ----------------------------------------------------------------------

enum class way {
  once,     // SIGINT
  twice,    // SIGINT, then SIGTERM 1 ms later: the first one counts (under wine: SIGINT twice)
  timeout,  // as `timeout` does at its deadline: SIGTERM to the suite and to its group
  nohup,    // under nohup as a background job: SIGINT and SIGHUP (ignored at start), then SIGTERM
};

struct interruption {
  std::string name{};
  std::string mode{};  // VESK_FAKE
  seconds bound{};     // of each run, from its interruption
  way how{};
  std::vector<std::string> args{};
  int runs = 1, wine_runs = 1;  // each wine start costs
  std::string report{};         // the format whose report must close: pretty, json, junit
  std::string keep_scratch{};   // VESK_TEST_KEEP_SCRATCH
  bool posix_only = false;
};

// The interrupted report still closes, and shows no result of a case it cut off.
void expect_closed_report(const std::string& format, const std::string& out, const fs::path& folder) {
  EXPECT_FALSE(contains(out, "canceled") || contains(out, "Canceled")) << "a case cut off is reported:\n" << head(out);
  if (format == "pretty") {
    bool summary = false;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
      summary = summary || (line.starts_with("test result: interrupted. ") && contains(line, " passed; "));
    EXPECT_TRUE(summary) << "no closing summary:\n" << out;
  } else if (format == "json") {
    const auto last = out.rfind('\n', out.size() - 2);
    EXPECT_TRUE(out.substr(last == std::string::npos ? 0 : last + 1)
                    .starts_with(R"({ "type": "suite", "event": "interrupted", "passed": )"))
        << "no closing suite event:\n"
        << out;
    EXPECT_EQ(check_events(out, case_table(this_lane(), "fake_suite").size()), "") << out;
  } else if (format == "junit") {
    EXPECT_TRUE(contains(out.substr(out.size() > 14 ? out.size() - 14 : 0), "</testsuites>"))
        << "the JUnit document is not closed:\n"
        << out;
    const fs::path document = folder / "report.xml";
    std::ofstream(document, std::ios::binary) << out;
    if (const fs::path xmllint = find_program("xmllint"); !xmllint.empty()) {
      command lint_command;
      lint_command.argv = {xmllint.string(), "--noout", document.string()};
      const outcome lint = run(lint_command, 60s);
      EXPECT_EQ(lint.status, 0) << "not well-formed: " << lint.err;
    }
  }
}

void PrintTo(const interruption& row, std::ostream* out) { *out << row.name; }

class interrupted : public ::testing::TestWithParam<interruption> {};

TEST_P(interrupted, ends_clean_and_says_so) {
  const auto& row = GetParam();
  const auto& lane = this_lane();
  // Under wine, timeout's signal to its group would take wine's own processes along, and
  // signals ignored at start are a POSIX shell's.
  if (row.posix_only && lane.windows) GTEST_SKIP() << "POSIX only";
  const scratch folder;
  if (!lane.windows) act_as_subreaper();
  const int runs = lane.windows ? row.wine_runs : row.runs;
  for (int number = 1; number <= runs; ++number) {
    SCOPED_TRACE("run " + std::to_string(number));
    fake_run run(folder / std::to_string(number), row.mode, row.args);
    int signal = SIGINT;
    if (!row.keep_scratch.empty()) run.cmd.env.emplace_back("VESK_TEST_KEEP_SCRATCH", row.keep_scratch);
    if (row.how == way::timeout) {
      signal = SIGTERM;
      run.cmd.argv.insert(run.cmd.argv.begin(), {"timeout", "--preserve-status", "600"});
    } else if (row.how == way::nohup) {
      // A background job of a script starts with SIGINT ignored, which the suite keeps.
      signal = SIGTERM;
      run.cmd.argv.insert(run.cmd.argv.begin(), "nohup");
      run.cmd.ignored_signals = {SIGINT, SIGQUIT};
    }
    process started(run.cmd);
    // Interrupted once a CLI child runs, so that there is a tree to end and directories to remove.
    ASSERT_TRUE(await_announcement(run, started.pid(), 60s)) << "no CLI child started";
    const pid_t suite = row.how == way::timeout ? started.pid() : suite_process(run, started.pid(), "fake_suite");
    ASSERT_GT(suite, 0) << "the suite's process is not found";
    switch (row.how) {
      case way::once: ::kill(suite, SIGINT); break;
      case way::twice:
        // Under wine only SIGINT becomes a console event (Ctrl+C); SIGTERM ends wine itself.
        ::kill(suite, SIGINT);
        std::this_thread::sleep_for(1ms);
        ::kill(suite, lane.windows ? SIGINT : SIGTERM);
        break;
      case way::timeout:
        ::kill(suite, SIGALRM);  // timeout acts on it as at its deadline
        break;
      case way::nohup:
        for (const int each : {SIGINT, SIGHUP, SIGTERM}) ::kill(suite, each);
        break;
    }
    const outcome result = started.wait(row.bound);
    ASSERT_FALSE(result.timed_out) << "not ended within " << row.bound.count() << " s";
    if (lane.windows) {
      EXPECT_NE(result.status, 0);
    } else {
      EXPECT_EQ(result.status, 128 + signal) << result.err;
    }
    EXPECT_TRUE(contains(result.err, "error: test run interrupted")) << result.err;
    if (!lane.windows) {
      EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << "more than its one line:\n" << result.err;
      EXPECT_TRUE(contains(result.err, std::string("(SIG") + sigabbrev_np(signal) + ")")) << result.err;
    }
    if (!row.report.empty()) expect_closed_report(row.report, result.out, run.folder);
    expect_nothing_left(run, result);
    if (!lane.windows) {
      EXPECT_EQ(handed_over(), "") << "handed to the suite's parent";
    }
  }
}

const std::vector<std::string> four_threads = {"--test-threads", "4"};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

INSTANTIATE_TEST_SUITE_P(
    unruly, interrupted,
    ::testing::Values(
        // A process left outside the child's process group holding both outputs, in a case
        // without a limit, ends with the interrupted run.
        interruption{
            .name = "detach_holding", .mode = "detach_holding", .bound = 60s, .how = way::once, .args = unlimited},
        // CLI children sleep on every worker: nothing of the run survives, and the report closes
        // over the cases that finished.
        interruption{.name = "junit",
                     .mode = "sleep",
                     .bound = 60s,
                     .how = way::once,
                     .args = with({"-Z", "unstable-options", "--format", "junit"}, four_threads),
                     .report = "junit"},
        interruption{.name = "twice",
                     .mode = "sleep",
                     .bound = 120s,
                     .how = way::twice,
                     .args = four_threads,
                     .runs = 5,
                     .wine_runs = 2,
                     .report = "pretty"},
        // Not even the folders of cases that ended before, and were to be kept, survive.
        interruption{.name = "keeping_scratch",
                     .mode = "sleep",
                     .bound = 60s,
                     .how = way::once,
                     .args = four_threads,
                     .keep_scratch = "all"},
        // timeout's own deadline sends its signal twice (to the suite and to its process group).
        interruption{.name = "timeout",
                     .mode = "sleep",
                     .bound = 240s,
                     .how = way::timeout,
                     .args = with({"-Z", "unstable-options", "--format", "json"}, four_threads),
                     .runs = 10,
                     .report = "json",
                     .posix_only = true},
        // A hangup under nohup and SIGINT in a background job were ignored at start, and stay so.
        interruption{.name = "nohup",
                     .mode = "sleep",
                     .bound = 60s,
                     .how = way::nohup,
                     .args = {"--test-threads", "1"},
                     .report = "pretty",
                     .posix_only = true}),
    [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace blackbox
