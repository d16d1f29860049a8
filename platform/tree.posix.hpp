// POSIX (Linux): the processes below this one, listed by the system, and the one way to end
// them that a tree which forks on cannot outrun. Shared by the guard of a run, which ends its
// run's tree, and by the suite, which ends what a lost guard held. Plain system calls only: the
// guard starts once per run and must stay small.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

namespace platform::detail {

// A small file of /proc, whole (at most `most` bytes): false when it cannot be opened.
inline bool read_proc_file(const char* path, std::string& text, std::size_t most = std::size_t{1} << 20) {
  text.clear();
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char chunk[4096];
  while (text.size() < most) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (text.size() > most) text.resize(most);
  return true;
}

// Appends the children of process `pid`, as the system lists them for each of its threads.
inline void append_children(pid_t pid, std::vector<pid_t>& into) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/task", static_cast<int>(pid));
  DIR* tasks = ::opendir(path);
  if (tasks == nullptr) return;
  std::string text;
  while (const dirent* task = ::readdir(tasks)) {
    if (task->d_name[0] < '0' || task->d_name[0] > '9') continue;
    char list[320];
    std::snprintf(list, sizeof list, "/proc/%d/task/%s/children", static_cast<int>(pid), task->d_name);
    if (!read_proc_file(list, text)) continue;
    long id = 0;
    bool in_number = false;
    for (const char c : text) {
      if (c >= '0' && c <= '9') {
        id = id * 10 + (c - '0');
        in_number = true;
      } else if (in_number) {
        into.push_back(static_cast<pid_t>(id));
        id = 0;
        in_number = false;
      }
    }
    if (in_number) into.push_back(static_cast<pid_t>(id));
  }
  ::closedir(tasks);
}

// Every process below `root` (itself not included), parents before their children, but the
// children of `root` named in `spared` and all below them.
inline std::vector<pid_t> descendants(pid_t root, const std::vector<pid_t>& spared = {}) {
  std::vector<pid_t> found, level, next;
  append_children(root, level);
  for (bool first = true; !level.empty(); first = false) {
    next.clear();
    for (const pid_t pid : level) {
      if (first && std::find(spared.begin(), spared.end(), pid) != spared.end()) continue;
      found.push_back(pid);
      append_children(pid, next);
    }
    level.swap(next);
  }
  return found;
}

// Stops every process below this one but the `spared` children and their trees, listing them
// again until no new process appears: a stopped process cannot fork (the system refuses a fork
// once a stop is pending for it), so the list is then whole, however fast the tree forks or
// leaves its sessions. Answers them, parents before children; the caller reads what it needs of
// them and then kills them (end_stopped), which no stop can hold off.
inline std::vector<pid_t> stop_descendants(const std::vector<pid_t>& spared = {}) {
  std::vector<pid_t> stopped;
  std::unordered_set<pid_t> seen;
  for (bool grew = true; grew;) {
    grew = false;
    for (const pid_t pid : descendants(::getpid(), spared)) {
      if (!seen.insert(pid).second) continue;
      ::kill(pid, SIGSTOP);
      stopped.push_back(pid);
      grew = true;
    }
  }
  return stopped;
}

inline void end_stopped(const std::vector<pid_t>& stopped) {
  for (const pid_t pid : stopped) ::kill(pid, SIGKILL);
}

// The state letter of a process as /proc shows it ('R', 'S', 'T' stopped, 'Z' ended, ...), or 0
// when it is gone.
inline char process_state(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  std::string text;
  if (!read_proc_file(path, text, 4096)) return 0;
  const auto after_name = text.rfind(')');
  return after_name != std::string::npos && after_name + 2 < text.size() ? text[after_name + 2] : '\0';
}

// What the system shows of a process's program and arguments, separated by spaces (at most
// 4 KiB; empty when it has none or is gone).
inline std::string command_line_of(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/cmdline", static_cast<int>(pid));
  std::string text;
  read_proc_file(path, text, 4096);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text;
}

}  // namespace platform::detail
