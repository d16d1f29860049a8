// Tests of the process runner, against the helper program in child/.
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/windows_command_line.hpp"

#include "tests/self/child/patterns.hpp"

#include "tests/self/support/test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include "platform/wide_text.hpp"
#include "platform/win32.hpp"

#include <aclapi.h>
#else
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#endif

namespace {

using namespace std::chrono_literals;

// Sets only the program and its arguments, the first of which picks the helper's mode; all other
// fields of the request keep their defaults. Tests add input, limits or environment changes before
// the run.
platform::run_request child(std::vector<std::string> args) {
  platform::run_request request;
  request.program = VESK_TEST_CHILD;
  request.args = std::move(args);
  return request;
}

// An error here means that the run itself failed, not that the child returned a nonzero code: a
// child that exits with 42 passes through without complaint. The check is non-fatal, so the caller
// still gets the result and its own checks run too.
platform::run_result run_ok(const platform::run_request& request) {
  std::error_code ec;
  platform::run_result result = platform::run(request, ec);
  EXPECT_FALSE(ec) << ec.message();
  return result;
}

// Each platform has its own cases. On POSIX a child ended by a signal reports 128 plus the signal
// number, so signal 15 gives 143 and signal 9 gives 137. On Windows the 32-bit status is read as
// signed: 3221225477 - 4294967296 = -1073741819.
TEST(process_test, exit_code_is_the_childs_status_as_signed_32_bits) {
  struct exit_case {
    std::vector<std::string> args;
    std::int32_t code;
  };
  const std::vector<exit_case> cases = {
      {{"exit", "0"}, 0},
      {{"exit", "1"}, 1},
      {{"exit", "42"}, 42},
#ifdef _WIN32
      // The status of a crash (0xC0000005) has its top bit set.
      {{"exit", "-1073741819"}, -1073741819},
      {{"exit", "-2"}, -2},
#else
      {{"exit", "255"}, 255}, {{"signal", "15"}, 128 + 15}, {{"signal", "9"}, 128 + 9},
#endif
  };
  for (const exit_case& c : cases) {
    const platform::run_result result = run_ok(child(c.args));
    EXPECT_EQ(result.exit_code, c.code) << c.args[0] << " " << c.args[1];
  }
}

TEST(process_test, child_reads_given_input_then_end_of_input) {
  // Mixes both line endings, a zero byte and a byte that is not valid UTF-8, so a text-mode
  // conversion or a copy that stops at a terminator would show up as a difference.
  static constexpr char data[] = "line one\r\nline two\n\0\xff end";
  // The explicit length keeps the bytes after the embedded zero and drops only the literal's own
  // terminator. The empty optional covers a request without input, where the child must still
  // reach end of input and print nothing.
  const std::vector<std::optional<std::string>> inputs = {std::nullopt, std::string(data, sizeof data - 1)};
  for (const auto& input : inputs) {
    platform::run_request request = child({"cat"});
    request.stdin_data = input;
    // Should the child never see end of input, the limit ends it with exit code 1.
    request.time_limit = 20s;
    const platform::run_result result = run_ok(request);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, input.value_or(""));
  }
}

TEST(process_test, output_bytes_come_back_unchanged) {
  const platform::run_result result = run_ok(child({"bytes"}));
  // The length comes from the array size, not from a search for a terminator, so a zero byte
  // inside the pattern cannot shorten the expected text.
  EXPECT_EQ(result.out, std::string(child_patterns::bytes_out, sizeof child_patterns::bytes_out - 1));
  EXPECT_EQ(result.err, std::string(child_patterns::bytes_err, sizeof child_patterns::bytes_err - 1));
}

// The limit leaves the child ample time to write its first line even on a loaded machine under
// wine, and the child would sleep for an hour: only the limit can end it.
TEST(process_test, time_limit_ends_child_with_exit_code_1_and_keeps_its_output) {
  platform::run_request request = child({"sleep", "3600000"});
  request.time_limit = 10s;
  const platform::run_result result = run_ok(request);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.signal, 0);  // ended by the limit, not by a signal of its own
  EXPECT_TRUE(result.limit_reached);
  EXPECT_EQ(result.out, "before sleep\n");
  EXPECT_EQ(result.err, "before sleep\n");
}

TEST(process_test, run_waits_for_a_grandchild_that_holds_stderr) {
  const platform::run_result result = run_ok(child({"spawn-late", "300"}));
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_FALSE(result.limit_reached);
  EXPECT_EQ(result.err, "child done\ngrandchild done\n");
}

TEST(process_test, at_the_limit_the_whole_tree_ends_and_an_ended_child_keeps_its_exit_code) {
  // The child exits at once; the grandchild it leaves would hold stderr for ten minutes. The
  // limit ends the grandchild, and the run returns what arrived until then.
  platform::run_request request = child({"spawn-late", "600000"});
  request.time_limit = 10s;  // many times what the child needs to exit, on a loaded machine
  const platform::run_result result = run_ok(request);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_TRUE(result.limit_reached);
  EXPECT_EQ(result.err, "child done\n");
}

TEST(process_test, both_streams_flooded_at_once_arrive_whole) {
  // 64u << 20 is 67108864 bytes for each stream, far beyond what a pipe buffers. A runner that
  // read one stream to its end before turning to the other would leave the child blocked on the
  // full one, and both would wait forever.
  constexpr std::size_t size = 64u << 20;
  platform::run_request request = child({"flood", std::to_string(size)});
  // A deadlock ends in a failure with this test's own message, before the test's timeout.
  request.time_limit = 240s;
  const platform::run_result result = run_ok(request);
  EXPECT_EQ(result.exit_code, 0);
  // These two checks are fatal because the loop below indexes both strings up to size.
  ASSERT_EQ(result.out.size(), size);
  ASSERT_EQ(result.err.size(), size);
  // The value size means that no wrong byte was found, as valid indexes end at size - 1. Only the
  // first mismatch of each stream is kept, which gives one readable failure instead of millions.
  std::size_t out_mismatch = size;
  std::size_t err_mismatch = size;
  for (std::size_t i = 0; i < size; ++i) {
    if (out_mismatch == size && result.out[i] != child_patterns::out_byte(i)) out_mismatch = i;
    if (err_mismatch == size && result.err[i] != child_patterns::err_byte(i)) err_mismatch = i;
  }
  EXPECT_EQ(out_mismatch, size) << "first wrong byte of stdout";
  EXPECT_EQ(err_mismatch, size) << "first wrong byte of stderr";
}

// Children started from many threads at once: each gets its own output and no other run's
// pipe (the child reports any descriptor above 2 on stderr).
TEST(process_test, parallel_runs_keep_their_output_and_pipes_apart) {
  constexpr int threads = 8;
  constexpr int runs_per_thread = 3;
  struct outcome {
    std::string id;
    std::error_code ec;
    platform::run_result result;
  };
  std::vector<std::vector<outcome>> outcomes(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([t, &outcomes] {
      for (int i = 0; i < runs_per_thread; ++i) {
        outcome o;
        o.id = "run-" + std::to_string(t) + "-" + std::to_string(i);
        o.result = platform::run(child({"ident", o.id}), o.ec);
        outcomes[static_cast<std::size_t>(t)].push_back(std::move(o));
      }
    });
  }
  for (std::thread& w : workers) w.join();
  for (const auto& per_thread : outcomes) {
    ASSERT_EQ(per_thread.size(), static_cast<std::size_t>(runs_per_thread));
    for (const outcome& o : per_thread) {
      EXPECT_FALSE(o.ec) << o.id << ": " << o.ec.message();
      EXPECT_EQ(o.result.exit_code, 0) << o.id;
      EXPECT_EQ(o.result.out, o.id);
      EXPECT_EQ(o.result.err, "") << o.id;
    }
  }
}

#if defined(_WIN32) || (defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 34))
// A handle that some other code of the suite left inheritable must not reach the child:
// on Windows the child inherits only the handles its list names; on POSIX only 0-2 survive.
TEST(process_test, inheritable_handle_of_the_suite_does_not_reach_child) {
#ifdef _WIN32
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inheritable, 0));
  const auto number = reinterpret_cast<std::uintptr_t>(write_end);
#else
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const int number = ends[1];
#endif
  const platform::run_result result = run_ok(child({"probe", std::to_string(number)}));
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "");
  char byte = 0;
#ifdef _WIN32
  CloseHandle(write_end);
  DWORD n = 0;
  const bool got = ReadFile(read_end, &byte, 1, &n, nullptr) && n == 1;
  CloseHandle(read_end);
#else
  close(ends[1]);
  const bool got = read(ends[0], &byte, 1) == 1;
  close(ends[0]);
#endif
  EXPECT_FALSE(got) << "the child wrote into the suite's pipe";
}
#endif

#ifdef _WIN32
// A child finds the runner's process id (its parent's; the suite's, in a listener registration),
// but may only wait for that process and ask for its id and times (a listener's liveness test):
// it cannot end it, start a thread in it, or copy its handles (the run's job among them).
TEST(process_test, child_reaches_no_further_into_the_runner_than_waiting_for_it) {
  const platform::run_result ended = run_ok(child({"end-parent"}));
  EXPECT_NE(ended.out.view(), "") << "the child ended its parent";  // this test would not be here to see it
  const platform::run_result taken = run_ok(child({"take-parent"}));
  EXPECT_NE(taken.out.view(), "") << "the child reached into its parent";

  // What anyone who runs as this user gets by the runner's id, the child included.
  struct right {
    const char* name;
    DWORD mask;
    bool granted;
  };
  // Wine gives an object's owner the rights to rewrite its rules and its owner whatever they say.
  const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  const right rights[] = {
      {"SYNCHRONIZE", SYNCHRONIZE, true},
      {"PROCESS_QUERY_LIMITED_INFORMATION", PROCESS_QUERY_LIMITED_INFORMATION, true},
      {"PROCESS_TERMINATE", PROCESS_TERMINATE, false},
      {"PROCESS_CREATE_THREAD", PROCESS_CREATE_THREAD, false},
      {"PROCESS_VM_OPERATION", PROCESS_VM_OPERATION, false},
      {"PROCESS_VM_WRITE", PROCESS_VM_WRITE, false},
      {"PROCESS_DUP_HANDLE", PROCESS_DUP_HANDLE, false},
      {"PROCESS_SET_INFORMATION", PROCESS_SET_INFORMATION, false},
      {"PROCESS_SUSPEND_RESUME", PROCESS_SUSPEND_RESUME, false},
      {"WRITE_DAC", WRITE_DAC, wine},
      {"WRITE_OWNER", WRITE_OWNER, wine},
  };
  for (const right& r : rights) {
    HANDLE opened = OpenProcess(r.mask, FALSE, GetCurrentProcessId());
    EXPECT_EQ(opened != nullptr, r.granted) << r.name;
    if (opened != nullptr) CloseHandle(opened);
  }
}

// Once its child has exited, a run waits for the processes of its own tree that hold its
// outputs, and names them; a process outside the run that holds them keeps it no longer. What
// the tree left running when the run was over is named too, and ended.
TEST(process_test, a_run_names_who_held_its_outputs_and_what_it_left_running) {
  struct row {
    const char* name;
    std::vector<std::string> args;
    std::chrono::milliseconds limit;
    bool limit_reached;
    const char* err;
    bool held;
    const char* holder;  // in the command line of the one holder, if any
    const char* stray;   // in the command line of the one stray, if any
  };
  // The grandchild holds stderr until the limit ends it: many times what the child needs to
  // exit, on a loaded machine. The other limits are bounds only.
  const row rows[] = {
      {"ends with its child", {"small"}, 120s, false, "Pass --all to include offline.\n", false, nullptr, nullptr},
      {"grandchild holds stderr",
       {"spawn-late", "600000"},
       10s,
       true,
       "child done\n",
       true,
       " late 600000",
       " late 600000"},
      {"leaves a process holding nothing", {"leave", "600000"}, 120s, false, "", false, nullptr, " late 600000"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    platform::run_request request = child(r.args);
    request.time_limit = r.limit;
    const platform::run_result result = run_ok(request);
    EXPECT_EQ(result.limit_reached, r.limit_reached);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, r.err);
    EXPECT_EQ(result.outputs_held.has_value(), r.held);
    ASSERT_EQ(result.holders.size(), r.holder != nullptr ? 1U : 0U);
    if (r.holder != nullptr) {
      EXPECT_NE(result.holders[0].command_line.find(r.holder), std::string::npos) << result.holders[0].command_line;
    }
    ASSERT_EQ(result.strays.size(), r.stray != nullptr ? 1U : 0U);
    if (r.stray != nullptr) {
      EXPECT_NE(result.strays[0].command_line.find(r.stray), std::string::npos) << result.strays[0].command_line;
      EXPECT_GT(result.strays[0].id, 0);
    }
  }
}

TEST(process_test, a_run_ends_with_its_processes_whoever_else_holds_its_outputs) {
  // A process outside every run, started here: it holds what it is handed, and writes nowhere.
  std::wstring line = platform::widen(platform::windows_command_line(VESK_TEST_CHILD, {"sleep", "600000"}));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  PROCESS_INFORMATION stranger{};
  ASSERT_TRUE(CreateProcessW(platform::widen(VESK_TEST_CHILD).c_str(), line.data(), nullptr, nullptr, FALSE,
                             CREATE_NO_WINDOW, nullptr, nullptr, &startup, &stranger));
  platform::run_request request = child({"give-outputs", std::to_string(stranger.dwProcessId)});
  request.time_limit = 120s;  // a bound only: the run ends when the child has
  const platform::run_result result = run_ok(request);
  TerminateProcess(stranger.hProcess, 0);
  CloseHandle(stranger.hThread);
  CloseHandle(stranger.hProcess);
  EXPECT_FALSE(result.limit_reached);
  EXPECT_EQ(result.out, "") << "not handed over";
  EXPECT_EQ(result.err, "given\n");
  EXPECT_TRUE(result.outputs_held.has_value());
  EXPECT_TRUE(result.holders.empty());
  EXPECT_TRUE(result.strays.empty());
}
#endif

#ifndef _WIN32
TEST(process_test, child_starts_with_signals_at_their_default_and_none_blocked) {
  // The suite ignores SIGPIPE and blocks the interrupting signals on its threads.
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t interrupting;
  sigemptyset(&interrupting);
  sigaddset(&interrupting, SIGINT);
  sigaddset(&interrupting, SIGTERM);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &interrupting, &previous);
  const platform::run_result result = run_ok(child({"signals"}));
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  EXPECT_EQ(result.out, "ignored:\nblocked:\n");
}
#endif

#ifndef _WIN32
// What a result tells besides the exit code: the signal that ended the child, who held its
// outputs once it had exited and for how long, and what of its tree the run's end found running.
TEST(process_test, the_result_names_the_signal_the_holders_and_the_strays) {
  // The helper's copy, by its program (seen before or after its exec).
  const auto names_late = [](const std::vector<platform::process_entry>& found) {
    return found.size() == 1 && found[0].id > 0 && found[0].command_line.starts_with(VESK_TEST_CHILD);
  };
  {
    const platform::run_result result = run_ok(child({"signal", "15"}));
    EXPECT_EQ(result.exit_code, 128 + 15);
    EXPECT_EQ(result.signal, 15);
  }
  {
    const platform::run_result result = run_ok(child({"exit", "3"}));
    EXPECT_EQ(result.signal, 0);
    EXPECT_FALSE(result.outputs_held);
    EXPECT_TRUE(result.holders.empty());
    EXPECT_TRUE(result.strays.empty());
  }
  {
    // A copy holds standard error until the limit ends it (many times what the child needs to
    // exit, on a loaded machine): named as a holder, and as a stray, which the limit ended.
    platform::run_request request = child({"spawn-late", "600000"});
    request.time_limit = 10s;
    const platform::run_result result = run_ok(request);
    EXPECT_TRUE(result.limit_reached);
    EXPECT_EQ(result.exit_code, 0);
    ASSERT_TRUE(result.outputs_held);
    EXPECT_GE(*result.outputs_held, 5s);
    EXPECT_TRUE(names_late(result.holders)) << result.holders.size();
    EXPECT_TRUE(names_late(result.strays)) << result.strays.size();
  }
  {
    // A process left outside the child's group, holding nothing: ended with the run, and named.
    const platform::run_result result = run_ok(child({"leave", "600000"}));
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(names_late(result.strays))
        << result.strays.size() << (result.strays.empty() ? "" : result.strays[0].command_line);
  }
}

// A process outside the run's tree that holds the child's standard error (here this test, given
// it over a socket): once the child has exited and nothing of its tree is left, the run ends
// with what arrived, instead of waiting on a stranger. The limit only bounds a failure.
TEST(process_test, a_stranger_holding_the_outputs_does_not_hold_the_run) {
  const std::string path = std::filesystem::temp_directory_path() / ("vesk-give-" + std::to_string(::getpid()));
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ::unlink(path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  int held = -1;
  std::thread taker([&] {
    const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) return;
    char byte;
    iovec data{&byte, 1};
    alignas(cmsghdr) char room[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = room;
    message.msg_controllen = sizeof room;
    if (::recvmsg(peer, &message, MSG_CMSG_CLOEXEC) == 1 && CMSG_FIRSTHDR(&message) != nullptr) {
      std::memcpy(&held, CMSG_DATA(CMSG_FIRSTHDR(&message)), sizeof held);
    }
    ::close(peer);
  });
  platform::run_request request = child({"give-stderr", path});
  request.time_limit = 60s;
  const platform::run_result result = run_ok(request);
  taker.join();
  EXPECT_GE(held, 0) << "the child's standard error never arrived";
  if (held >= 0) ::close(held);
  ::close(listener);
  ::unlink(path.c_str());
  EXPECT_FALSE(result.limit_reached) << "the run waited for the stranger";
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "given\n");
  EXPECT_TRUE(result.outputs_held);
  EXPECT_TRUE(result.holders.empty());  // none of the run's own
}

// A guard that does not do its work fails the run, bounded, with its own reason: one that ends
// without a report says how it ended; one that never answers is ended after its bound.
TEST(process_test, a_guard_that_fails_its_run_says_how) {
  struct guard_case {
    std::string guard;
    std::vector<std::string> program_and_args;
    std::string message;
  };
  const std::vector<guard_case> cases = {
      {"/bin/true",
       {VESK_TEST_CHILD, "exit", "0"},
       "the process guarding the CLI ended without a report (exit status 0)"},
      {"/bin/false",
       {VESK_TEST_CHILD, "exit", "0"},
       "the process guarding the CLI ended without a report (exit status 1)"},
      // The helper in the guard's place takes the program's name for its mode: it sleeps, and
      // answers nothing.
      {VESK_TEST_CHILD, {"sleep", "600000"}, "the process guarding the CLI did not answer within 5 s and was ended"},
  };
  for (const guard_case& c : cases) {
    platform::run_request request;
    request.guard = c.guard;
    request.program = c.program_and_args[0];
    request.args.assign(c.program_and_args.begin() + 1, c.program_and_args.end());
    request.time_limit = 1s;
    std::error_code ec;
    platform::run(request, ec);
    EXPECT_EQ(ec.message(), c.message) << c.guard;
  }
}

// A signal sent to the suite's process group can reach a guard in the moment before it has a
// session of its own, and then waits, blocked, for the guard to run: the guard drops it instead
// of ending by it and failing a run that nothing was meant to end.
TEST(process_test, a_group_signal_pending_at_the_guards_start_is_dropped) {
  platform::run_request request;
  request.guard = VESK_TEST_CHILD;  // in the guard's place: execs the real one, SIGTERM pending
  request.program = "pending-term";
  request.args = {VESK_TEST_GUARD, VESK_TEST_CHILD, "exit", "7"};
  request.time_limit = 60s;
  std::error_code ec;
  const platform::run_result result = platform::run(request, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(result.exit_code, 7);
}

// A start that failed is reported as such, never overtaken by the guard's end, whatever runs
// beside it.
TEST(process_test, a_missing_program_says_so_under_many_threads) {
  std::vector<std::thread> threads;
  std::mutex lock;
  std::vector<std::string> messages;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 8; ++i) {
        platform::run_request request;
        request.program = "/vesk-no-such-dir/no-such-program";
        std::error_code ec;
        platform::run(request, ec);
        if (ec != std::errc::no_such_file_or_directory) {
          std::lock_guard guard(lock);
          messages.push_back(ec.message());
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(messages.empty()) << messages.size() << " runs said: " << messages.front();
}
#endif

// Calls the runner directly, because run_ok would report the expected error as a failure. The exit
// code stays 0 when nothing was started, so callers must look at the error code before they trust
// the result.
TEST(process_test, missing_program_is_an_error_of_the_run) {
  platform::run_request request;
#ifdef _WIN32
  request.program = "C:\\vesk-no-such-dir\\no-such-program.exe";
#else
  request.program = "/vesk-no-such-dir/no-such-program";
#endif
  std::error_code ec;
  const platform::run_result result = platform::run(request, ec);
  EXPECT_TRUE(ec);
  EXPECT_FALSE(ec.message().empty());
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_FALSE(result.thread_failed);
}

TEST(process_test, request_that_cannot_be_passed_is_refused) {
  // The length of 3 keeps the zero byte; without it the string would end after "a".
  const std::string nul("a\0b", 3);
  // Starts from five copies of a valid request and gives each one a single flaw, so a refusal can
  // only come from that flaw. Zero bytes would cut short strings that are passed with a
  // terminator, and an equals sign in a name would move the border between name and value.
  std::vector<platform::run_request> requests(5, child({"exit", "0"}));
  requests[0].program = "";
  requests[1].args.push_back(nul);
  requests[2].env = {{"", "value"}};
  requests[3].env = {{"A=B", "value"}};
  requests[4].env = {{"NAME", nul}};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    std::error_code ec;
    platform::run(requests[i], ec);
    EXPECT_EQ(ec, std::errc::invalid_argument) << "request " << i;
  }
}

TEST(process_test, environment_changes_reach_child_on_top_of_the_suites_own_minus_removed_names) {
  const test_support::scoped_env kept("VESK_PROBE_KEPT", "kept");
  const test_support::scoped_env set("VESK_PROBE_SET", "old");
  // The child prints the variables it is asked for as name=value, one per line. On Windows the
  // expected line carries the spelling of the change, not the one asked for.
  platform::run_request request = child({"env", "VESK_PROBE_KEPT", "VESK_PROBE_SET", "VESK_PROBE_NEW"});
#ifdef _WIN32
  // Names compare without regard to case: this replaces the inherited variable.
  const std::string set_name = "vesk_probe_set";
#else
  const std::string set_name = "VESK_PROBE_SET";
#endif
  const test_support::scoped_env gone("VESK_PROBE_GONE", "inherited");
  request.args.push_back("VESK_PROBE_GONE");
  // The same name is given twice on purpose: the later value, "second", must win.
  request.env = {{set_name, "new"}, {"VESK_PROBE_NEW", "first"}, {"VESK_PROBE_NEW", "second"}};
  request.env_unset = {"VESK_PROBE_GONE"};
  const platform::run_result result = run_ok(request);
  // The removed name is asked for as well but has no line here, so a variable that is not set
  // prints nothing.
  EXPECT_EQ(result.out, "VESK_PROBE_KEPT=kept\n" + set_name + "=new\nVESK_PROBE_NEW=second\n");
}

// A change to an existing name replaces it in its place, and a new name goes to the end. Since
// removal comes first, A=1 B=2 with A removed and A set to 5 gives B=2 A=5: the old entry is gone,
// so the new one is appended. Names are compared whole, so a change to A leaves AB alone.
TEST(process_test, merge_environment_removes_then_replaces_or_appends) {
  struct merge_case {
    std::vector<std::string> base;
    std::vector<std::pair<std::string, std::string>> changes;
    std::vector<std::string> merged;
    // Has a default so that cases without removals can leave it out.
    std::vector<std::string> removed = {};
  };
  const std::vector<merge_case> cases = {
      {{"A=1"}, {{"B", "2"}}, {"A=1", "B=2"}},
      {{"A=1", "B=2"}, {{"A", "3"}}, {"A=3", "B=2"}},
      {{}, {{"A", "1"}, {"A", "2"}}, {"A=2"}},
      {{"A=1"}, {{"A", ""}}, {"A="}},
      {{"A=x=y"}, {{"A", "z=w"}}, {"A=z=w"}},
      {{"AB=1"}, {{"A", "2"}}, {"AB=1", "A=2"}},
      {{"A=1"}, {}, {"A=1"}},
      {{"A=1", "B=2", "AB=3", "B=4"}, {}, {"A=1", "AB=3"}, {"B"}},
      {{"A=1", "B=2"}, {{"A", "5"}}, {"B=2", "A=5"}, {"A"}},  // a case's own value still arrives
      {{"A=1"}, {}, {"A=1"}, {"C"}},
#ifdef _WIN32
      {{"Path=x", "B=1"}, {{"PATH", "y"}}, {"PATH=y", "B=1"}},
      {{"=C:=C:\\w"}, {{"C:", "v"}}, {"=C:=C:\\w", "C:=v"}},
      {{"vesk_x=1", "B=1"}, {}, {"B=1"}, {"VESK_X"}},
#else
      {{"Path=x"}, {{"PATH", "y"}}, {"Path=x", "PATH=y"}},
      {{"vesk_x=1"}, {}, {"vesk_x=1"}, {"VESK_X"}},
#endif
  };
  for (const merge_case& c : cases) {
    EXPECT_EQ(platform::merge_environment(c.base, c.changes, c.removed), c.merged);
  }
}

TEST(process_test, windows_command_line_quotes_as_the_runtime_splits) {
  struct line_case {
    std::string program;
    std::vector<std::string> args;
    std::string line;
  };
  const std::vector<line_case> cases = {
      {"a.exe", {}, "a.exe"},
      {"C:\\my dir\\a.exe", {"x"}, "\"C:\\my dir\\a.exe\" x"},
      {"a.exe", {""}, "a.exe \"\""},
      {"a.exe", {"x y", "z"}, "a.exe \"x y\" z"},
      {"a.exe", {"tab\there"}, "a.exe \"tab\there\""},
      {"a.exe", {"\""}, "a.exe \"\\\"\""},
      {"a.exe", {"a\\\"b"}, "a.exe \"a\\\\\\\"b\""},
      {"a.exe", {"a\\\\b"}, "a.exe a\\\\b"},
      {"a.exe", {"dir\\"}, "a.exe dir\\"},
      {"a.exe", {"my dir\\"}, "a.exe \"my dir\\\\\""},
      {"a.exe", {"my dir\\\\"}, "a.exe \"my dir\\\\\\\\\""},
  };
  for (const line_case& c : cases) {
    EXPECT_EQ(platform::windows_command_line(c.program, c.args), c.line);
  }
}

TEST(process_test, arguments_reach_child_one_by_one) {
  const std::vector<std::string> args = {
      "plain", "", "x y", "a\\\"b", "my dir\\", "dir\\", "\"quoted\"", "tab\tin", "\xc3\xa9\xe6\xbc\xa2"};
  // In this mode the helper prints each argument in brackets on its own line, so an empty argument
  // shows as [] and a wrongly split or joined one changes the lines.
  std::vector<std::string> request_args = {"args"};
  request_args.insert(request_args.end(), args.begin(), args.end());
  std::string expected;
  for (const std::string& arg : args) expected += "[" + arg + "]\n";
  EXPECT_EQ(run_ok(child(request_args)).out, expected);
}

}  // namespace

namespace {

// Cases copy the CLI and start the copy while other cases start children. A child between its
// start and its exec must not keep a fresh copy open for writing, or starting the copy fails.
TEST(process_test, a_fresh_copy_starts_while_other_threads_start_children) {
  std::error_code ec;
  platform::temp_dir dir = platform::make_temp_dir(ec);
  ASSERT_FALSE(ec) << ec.message();
  constexpr int threads = 8;
  constexpr int rounds = 25;
  std::atomic<int> failures{0};
  std::string first_error;
  std::mutex error_lock;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < rounds; ++i) {
        std::error_code e;
        platform::run_request request = child({"exit", "0"});
        if (t % 2 == 0) {
          const auto copy = dir.path() / ("copy-" + std::to_string(t) + "-" + std::to_string(i) +
                                          platform::path_from_utf8(VESK_TEST_CHILD).extension().string());
          platform::copy_executable(platform::path_from_utf8(VESK_TEST_CHILD), copy, e);
          request.program = platform::path_to_utf8(copy);
        }
        platform::run_result result;
        if (!e) result = platform::run(request, e);
        if (e || result.exit_code != 0) {
          std::lock_guard guard(error_lock);
          if (failures++ == 0) first_error = e ? e.message() : "exit " + std::to_string(result.exit_code);
        }
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(failures.load(), 0) << first_error;
}

}  // namespace
