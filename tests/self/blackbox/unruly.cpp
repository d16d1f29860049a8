/*
 * Prepares runs of the suite against a fake CLI and observes from outside the processes and
 * folders they leave. The fake_run constructor only builds a command, which the caller starts and
 * may then await through a file in the ready folder. A tag unique to the run sits in its
 * environment, and scans of /proc recognise the run's processes by it, whatever their parent.
 * Orphans reach handed_over only if act_as_subreaper was called before they lost their parent.
 */
#include "tests/self/blackbox/unruly.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <set>
#include <sstream>
#include <stdexcept>

namespace blackbox {

namespace {

struct tagged_process {
  pid_t pid;
  std::string command_line;  // its arguments, each followed by a space
};

// The processes whose environment holds VESK_FAKE_TAG=`tag`.
std::vector<tagged_process> processes_tagged(const std::string& tag) {
  const std::string entry = "VESK_FAKE_TAG=" + tag;
  std::vector<tagged_process> found;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    // A process that ended meanwhile reads as empty.
    const std::string environment = '\0' + read_file(it->path() / "environ");
    // The whole entry must match, zero bytes included, so that a tag ending in -1 does not find
    // the run whose tag ends in -12. The second test takes an entry at the very end that lacks its
    // closing zero byte.
    if (environment.find('\0' + entry + '\0') == std::string::npos && !environment.ends_with('\0' + entry)) continue;
    std::string command_line = read_file(it->path() / "cmdline");
    std::replace(command_line.begin(), command_line.end(), '\0', ' ');
    found.push_back({static_cast<pid_t>(std::stol(name)), command_line});
  }
  return found;
}

std::vector<tagged_process> cli_processes(const std::string& tag) {
  auto found = processes_tagged(tag);
  std::erase_if(found, [](const tagged_process& p) { return p.command_line.find("vesk") == std::string::npos; });
  return found;
}

}  // namespace

fake_run::fake_run(const fs::path& at, std::string_view mode, std::vector<std::string> args, std::string_view suite_key,
                   std::size_t tmp_length)
    : folder(at), tmp(at / "tmp"), ready(at / "ready") {
  const auto& lane = this_lane();
  // Folders of at most 100 characters each, as every system takes them.
  for (std::size_t left = tmp_length - std::min(tmp_length, lane.native(tmp).size()); left >= 2;) {
    // Each turn adds a separator and a name: with a tmp_length of 250 and a native path of 40
    // characters, left goes 210, 109, 8, 0. A remainder of 1 cannot hold both, so the path then
    // stays one character short.
    const std::size_t name = std::min<std::size_t>(100, left - 1);  // after its separator
    tmp /= std::string(name, 't');
    left -= name + 1;
  }
  static std::atomic<int> runs;
  // The process id separates test programs running at once, the counter the runs within one.
  tag = "unruly-" + std::string(mode) + '-' + std::to_string(::getpid()) + '-' + std::to_string(runs++);
  fs::create_directories(tmp);
  fs::create_directories(ready);
  cmd = lane.in_temp_dir(lane.suite(std::move(args), suite_key), tmp);
  // The experimental setting lets the machine-readable formats through.
  cmd.env.insert(cmd.env.end(), {{"VESK_FAKE", std::string(mode)},
                                 {"VESK_FAKE_TAG", tag},
                                 {"VESK_FAKE_READY", lane.native(ready)},
                                 {"VESK_TEST_EXPERIMENTAL", "1"}});
}

bool await_announcement(const fake_run& run, pid_t suite, std::chrono::milliseconds bound) {
  const auto announced = [&] {
    std::error_code ec;
    for (auto it = fs::directory_iterator(run.ready, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      if (it->path().filename().string().starts_with("started.")) return true;
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + bound;
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ::inotify_add_watch(watch, run.ready.c_str(), IN_CREATE | IN_MOVED_TO);
  // Readable once the suite ends, which cuts the wait short. If it is negative, poll ignores it
  // and the deadline still bounds the wait.
  const int end = open_pidfd(suite);
  bool result = false;
  while (true) {
    // Looked at after the watch began, so that no announcement falls between the two.
    if (announced()) {
      result = true;
      break;
    }
    ::pollfd events[] = {{watch, POLLIN, 0}, {end, POLLIN, 0}};
    const int count = ::poll(events, 2, milliseconds_until(deadline));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0 || events[1].revents != 0) {
      // A last look, as the announcement may have come after the check above and just before the
      // suite ended.
      result = announced();
      break;
    }
    // Events only prompt another scan, so their content is dropped. Left unread, they would make
    // the next poll return at once.
    char buffer[4096];
    while (::read(watch, buffer, sizeof buffer) > 0) {
    }
  }
  for (const int fd : {watch, end})
    if (fd >= 0) ::close(fd);
  return result;
}

pid_t suite_process(const fake_run& run, pid_t started, std::string_view suite_key) {
  const auto& lane = this_lane();
  if (!lane.windows) return started;
  // The space closes the program's name, so that a longer name with the same beginning does not
  // match.
  const std::string program = lane.native(lane.program(suite_key)) + ' ';
  for (const auto& process : processes_tagged(run.tag))
    if (process.command_line.starts_with(program)) return process.pid;
  return -1;
}

std::string left_running(const fake_run& run, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (const auto& process : cli_processes(run.tag)) {
    const int end = open_pidfd(process.pid);
    if (end < 0) continue;  // gone already
    ::pollfd ended{end, POLLIN, 0};
    while (::poll(&ended, 1, milliseconds_until(deadline)) < 0 && errno == EINTR) {
    }
    ::close(end);
  }
  std::string text;
  // A second scan decides: processes that ended in time drop out, ones started meanwhile are
  // listed, and an empty text means none is left.
  for (const auto& process : cli_processes(run.tag))
    text += std::to_string(process.pid) + ": " + process.command_line + '\n';
  return text;
}

void act_as_subreaper() {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) throw std::runtime_error("cannot become a subreaper");
}

// Kills and reaps whatever children this process has at the call, so none that the caller still
// needs may be running.
std::string handed_over() {
  std::string found;
  std::error_code ec;
  // The kernel lists children by the thread that holds them, hence the walk over the threads.
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::istringstream children(read_file(task.path() / "children"));
    for (pid_t pid = 0; children >> pid;) {
      // Read before the kill, since a reaped process has no /proc entry.
      std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
      found += std::to_string(pid) + " " + stat.substr(0, stat.find(')') + 1) + "\n";
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  return found;
}

command at_terminal(const command& cmd, const fs::path& report) {
  const auto quoted = [](const std::string& text) {
    std::string result = "'";
    // A quote closes the quoted text, adds an escaped quote and reopens it: it's becomes
    // 'it'\''s'.
    for (const char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
  };
  std::string line = "exec";
  for (const auto& arg : cmd.argv) line += ' ' + quoted(arg);
  // With input and output redirected, only standard error stays on the terminal that script
  // provides.
  line += " </dev/null >" + quoted(report.string());
  command wrapped = cmd;
  wrapped.argv = {"script", "-qfec", line, "/dev/null"};
  return wrapped;
}

bool sanitizer_file(const fs::path& entry) {
  // ThreadSanitizer's runtime makes this file in the temporary directory as a process starts and
  // removes it a moment later; a CLI child killed in that moment leaves it. Not the suite's.
  return entry.filename().string().starts_with("tsan.rodata.");
}

std::string listing(const fs::path& folder) {
  // Sorted, so the text does not depend on directory order; a folder that cannot be read gives an
  // empty text, like an empty one.
  std::set<std::string> names;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (!sanitizer_file(it->path())) names.insert(it->path().filename().string());
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : " ") + name;
  return text;
}

std::string head(const std::string& text) {
  std::istringstream lines(text.substr(0, 4000));
  std::string result, line;
  for (int count = 0; count < 40 && std::getline(lines, line); ++count) result += line + '\n';
  return result;
}

// No value means the target can run without root's power to ignore mode bits; otherwise the text
// says why not.
std::optional<std::string> without_root_privileges(fake_run& target) {
  if (::geteuid() != 0) return std::nullopt;
  command probe = this_lane().suite({"--list"}, "fake_suite");
  probe.without_file_privileges = true;
  try {
    const outcome listed = run(probe, 60s);
    if (listed.status != 0)
      return "without root's file privileges the suite cannot run where it was built:\n" + head(listed.err);
  } catch (const std::exception& error) {
    return std::string("root cannot give up its file privileges here: ") + error.what();
  }
  // Set only after the probe succeeded, so a refused target keeps its command unchanged.
  target.cmd.without_file_privileges = true;
  return std::nullopt;
}

}  // namespace blackbox
