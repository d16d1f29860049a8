// The misbehaviours of the fake CLI (see misbehaviours.hpp).
#include "tests/self/fake/misbehaviours.hpp"

#include "tests/self/child/helper.hpp"

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#endif

namespace fake {
namespace {

using helper::put;

constexpr std::pair<std::string_view, misbehaviour> misbehaviour_names[] = {
    {"sleep", misbehaviour::sleep},
    {"grandchild", misbehaviour::grandchild},
    {"hold", misbehaviour::hold},
    {"linger", misbehaviour::linger},
    {"flood", misbehaviour::flood},
    {"flood_invalid", misbehaviour::flood_invalid},
    {"forbidden", misbehaviour::forbidden},
    {"detach", misbehaviour::detach},
    {"detach_holding", misbehaviour::detach_holding},
    {"close_stdout", misbehaviour::close_stdout},
    {"crash", misbehaviour::crash},
    {"ignore_term", misbehaviour::ignore_term},
    {"read_only", misbehaviour::read_only},
    {"deep", misbehaviour::deep},
    {"lock_tmp", misbehaviour::lock_tmp},
    {"read_console", misbehaviour::read_console},
    {"end_parent", misbehaviour::end_parent},
    {"attach_console", misbehaviour::attach_console},
    {"give_outputs", misbehaviour::give_outputs},
    {"take_parent", misbehaviour::take_parent},
    {"stop_parent", misbehaviour::stop_parent},
    {"take_guard_socket", misbehaviour::take_guard_socket},
    {"kill_suite_group", misbehaviour::kill_suite_group},
    {"fork_bomb", misbehaviour::fork_bomb},
};

// The process id in the file name keeps several processes of one tree apart in the same folder. A
// file that cannot be created is passed over, and the misbehaviour runs all the same.
void announce() {
  const std::string folder = helper::setting("VESK_FAKE_READY");
  if (folder.empty()) return;
  const std::string file = folder + "/started." + std::to_string(helper::process_id());
  if (std::FILE* f = std::fopen(file.c_str(), "wb")) std::fclose(f);
}

// Starts a copy of the fake that sleeps for ever (and announces itself once it runs).
void leave_sleeping_copy(helper::copy_kind kind) {
  const std::string mode = helper::setting("VESK_FAKE");
  helper::set_setting("VESK_FAKE", "sleep");
  helper::start_copy({"vesk.exe"}, kind);
  // What this process still does is its own mode's: a copy it hands off to must not sleep.
  helper::set_setting("VESK_FAKE", mode.c_str());
}

// An unset or empty setting gives the fallback. Otherwise the text must begin with a decimal
// number that fits, as "1048576" for 1 MiB; std::stoull throws on anything else.
std::size_t bytes_or(std::size_t fallback) {
  const std::string bytes = helper::setting("VESK_FAKE_BYTES");
  return bytes.empty() ? fallback : std::stoull(bytes);
}

// What a mode that leaves a tree answers: done, or not possible here.
int left(bool done) {
  if (done) return 0;
  put(2, "cannot leave that tree here\n");
  return 2;
}

#ifndef _WIN32
// Says what a POSIX-only mode did, or why it could not.
int done_or(const char* what, int failed_errno) {
  put(2, failed_errno == 0 ? std::string(what) + "\n" : std::string("cannot: ") + std::strerror(failed_errno) + '\n');
  return 0;
}

// The parent of process `pid`, as /proc shows it (0 when it cannot be read).
pid_t parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto after_name = text.rfind(')');
  if (after_name == std::string::npos) return 0;
  char state = 0;
  int parent = 0;
  if (std::sscanf(text.c_str() + after_name + 1, " %c %d", &state, &parent) != 2) return 0;
  return parent;
}

int posix_only(misbehaviour how) {
  const pid_t guard = ::getppid();
  if (how == misbehaviour::fork_bomb) {
    if (::fork() == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
      for (;;) {
        const pid_t pid = ::fork();
        if (pid == 0) ::setsid();
        // At the process limit: a moment's rest, then on.
        if (pid < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    put(2, "left a fork bomb\n");
    return 0;
  }
  if (how == misbehaviour::take_guard_socket) {
    // Taken before the process is left, so that it inherits it (not closed at exec).
    // Where the system refuses it (a user's process may not reach into its parent under a strict
    // ptrace scope), the guard is ended all the same, and says so.
    const int guard_fd = static_cast<int>(::syscall(SYS_pidfd_open, guard, 0));
    const int taken = guard_fd < 0 ? -1 : static_cast<int>(::syscall(SYS_pidfd_getfd, guard_fd, 3, 0));
    const int refused = taken < 0 ? errno : 0;
    if (taken >= 0) ::fcntl(taken, F_SETFD, 0);
    leave_sleeping_copy(helper::copy_kind::detached_holding);
    if (refused != 0) put(2, std::string("cannot take the guard's socket: ") + std::strerror(refused) + '\n');
    return done_or("took the guard's socket and ended the guard", ::kill(guard, SIGKILL) == 0 ? 0 : errno);
  }
  leave_sleeping_copy(helper::copy_kind::detached_holding);
  if (how == misbehaviour::stop_parent) return done_or("stopped the parent", ::kill(guard, SIGSTOP) == 0 ? 0 : errno);
  const pid_t suite = parent_of(guard);
  const pid_t group = suite > 0 ? ::getpgid(suite) : -1;
  if (group <= 0) return done_or("", ESRCH);
  return done_or("killed the suite's group", ::kill(-group, SIGKILL) == 0 ? 0 : errno);
}
#endif

}  // namespace

void leave_process_behind() { leave_sleeping_copy(helper::copy_kind::detached); }

std::optional<misbehaviour> misbehaviour_named(std::string_view name) {
  for (const auto& [known, value] : misbehaviour_names) {
    if (known == name) return value;
  }
  return std::nullopt;
}

int misbehave(misbehaviour how) {
  // The process that a detach mode leaves behind announces itself once it has left.
  if (how != misbehaviour::detach && how != misbehaviour::detach_holding && how != misbehaviour::linger) announce();
  switch (how) {
    case misbehaviour::sleep: {
      const std::string seconds = helper::setting("VESK_FAKE_SECONDS");
      if (seconds.empty()) helper::sleep_for_ever();
      helper::sleep_ms(std::stoll(seconds) * 1000);
      return 0;
    }
    case misbehaviour::hold:
      helper::set_setting("VESK_FAKE_SECONDS", "3");
      leave_sleeping_copy(helper::copy_kind::holding);
      put(2, "left a process holding the outputs\n");
      return 0;
    case misbehaviour::linger: leave_process_behind(); return 0;
    case misbehaviour::grandchild:
      leave_sleeping_copy(helper::copy_kind::holding);
      put(2, "grandchild left running\n");
      return 0;
    case misbehaviour::flood:
    case misbehaviour::flood_invalid:
      helper::flood(bytes_or(std::size_t{256} << 20), true,
                    how == misbehaviour::flood ? helper::flood_bytes::text : helper::flood_bytes::invalid);
      return 0;
    case misbehaviour::forbidden:
      put(2, "HANDOFF: trampoline -> /elsewhere/vesk.exe\n");
      helper::flood(bytes_or(std::size_t{2} << 30), /*stdout_too=*/false, helper::flood_bytes::text);
      return 0;
    case misbehaviour::detach:
    case misbehaviour::detach_holding:
      leave_sleeping_copy(how == misbehaviour::detach ? helper::copy_kind::detached
                                                      : helper::copy_kind::detached_holding);
      put(2, "left a process behind\n");
      return 0;
    case misbehaviour::close_stdout: helper::close_stdout(); helper::sleep_for_ever();
    case misbehaviour::crash: {
#ifdef __linux__
      // A sanitizer's handler would turn the crash into an exit with a report of its own, and
      // its interceptor ignores signal(): the system call itself restores the default action.
      struct {
        void (*handler)(int);
        unsigned long flags;
        void (*restorer)();
        unsigned long mask;
      } plain{SIG_DFL, 0, nullptr, 0};
      ::syscall(SYS_rt_sigaction, SIGSEGV, &plain, nullptr, sizeof plain.mask);
      // The undefined-behaviour sanitizer stops a store through a null pointer before it faults.
      ::raise(SIGSEGV);
#endif
      volatile int* nowhere = nullptr;
      *nowhere = 1;
      return 0;
    }
    case misbehaviour::ignore_term: helper::ignore_interrupts(); helper::sleep_for_ever();
    case misbehaviour::read_only: return left(helper::leave_read_only(helper::setting("HOME")));
    case misbehaviour::deep: return left(helper::leave_deep_tree(helper::setting("HOME"), 2000));
    case misbehaviour::lock_tmp: return left(helper::lock_parent(helper::setting("HOME")));
    case misbehaviour::read_console: put(2, helper::read_console()); return 0;
    case misbehaviour::end_parent: {
#ifndef _WIN32
      // The parent is the guard of the run: what it held must end with the run all the same.
      leave_sleeping_copy(helper::copy_kind::detached_holding);
#endif
      const std::string why_not = helper::end_parent();
      put(2, why_not.empty() ? std::string("ended the parent\n") : "cannot end the parent: " + why_not + '\n');
      return 0;
    }
    case misbehaviour::attach_console: helper::attach_parent_console(); return 0;
    case misbehaviour::give_outputs: {
      const std::string holder = helper::setting("VESK_FAKE_HOLDER");
      const std::string why_not = helper::give_outputs(holder.empty() ? 0 : std::stoul(holder));
      put(2, why_not.empty() ? std::string("gave the outputs away\n") : "cannot give the outputs: " + why_not + '\n');
      return 0;
    }
    case misbehaviour::take_parent: {
      const std::string why_not = helper::take_parent();
      put(2, why_not.empty() ? std::string("took the parent\n") : "cannot take the parent: " + why_not + '\n');
      return 0;
    }
    case misbehaviour::stop_parent:
    case misbehaviour::take_guard_socket:
    case misbehaviour::kill_suite_group:
    case misbehaviour::fork_bomb:
#ifdef _WIN32
      put(2, "POSIX only\n");
      return 2;
#else
      return posix_only(how);
#endif
  }
  return 0;
}

}  // namespace fake
