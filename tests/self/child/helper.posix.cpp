// The helper programs' system calls on POSIX systems.
#include "tests/self/child/helper.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace helper {
namespace {

[[noreturn]] void no_copy() {
  put(2, "cannot start grandchild\n");
  std::exit(3);
}

// The arguments as exec and posix_spawn take them.
std::vector<char*> argv_of(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

void put(int stream, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(stream, bytes.data(), bytes.size());
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::size_t get(char* buffer, std::size_t size) {
  const ssize_t n = ::read(0, buffer, size);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::vector<std::string> arguments(int argc, char** argv) { return {argv, argv + argc}; }

void set_setting(const char* name, const char* value) { ::setenv(name, value, 1); }

unsigned long process_id() { return static_cast<unsigned long>(::getpid()); }

void start_copy(const std::vector<std::string>& args, copy_kind kind) {
  std::vector<char*> argv = argv_of(args);
  if (kind == copy_kind::holding) {
    pid_t pid = 0;
    if (::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) no_copy();
    return;
  }
  const pid_t middle = ::fork();
  if (middle < 0) no_copy();
  if (middle == 0) {
    // A session of its own takes it out of the process group; the second fork hands it to
    // whoever reaps orphans once the middle process has gone.
    ::setsid();
    if (::fork() != 0) ::_exit(0);
    const int null = ::open("/dev/null", O_RDWR);
    const int last = kind == copy_kind::detached_holding ? 0 : 2;
    for (int fd = 0; fd <= last; ++fd) ::dup2(null, fd);
    if (null > 2) ::close(null);
    ::execv("/proc/self/exe", argv.data());
    ::_exit(3);
  }
  ::waitpid(middle, nullptr, 0);
}

void close_stdout() { ::close(1); }

void ignore_interrupts() {
  ::signal(SIGTERM, SIG_IGN);
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGHUP, SIG_IGN);
}

void raise_signal(int number) { ::raise(number); }

std::string signal_dispositions() {
  std::string ignored = "ignored:";
  std::string blocked = "blocked:";
  sigset_t mask;
  ::sigprocmask(SIG_BLOCK, nullptr, &mask);
  for (int signal = 1; signal < 32; ++signal) {
    struct sigaction action {};
    // Appended piece by piece: GCC 12 takes " " + std::to_string() for an overlapping copy.
    const std::string number = std::to_string(signal);
    if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) ignored.append(" ").append(number);
    if (::sigismember(&mask, signal) == 1) blocked.append(" ").append(number);
  }
  return ignored + "\n" + blocked + "\n";
}

std::string open_descriptors() {
  std::string text;
  for (int fd = 3; fd < 1024; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) text.append("open fd ").append(std::to_string(fd)).append("\n");
  }
  return text;
}

bool probe(unsigned long long number) { return ::write(static_cast<int>(number), "X", 1) == 1; }

std::vector<std::string> environment_entries(const std::string& name) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (text.substr(0, text.find('=')) == name) entries.emplace_back(text);
  }
  return entries;
}

std::string working_directory() {
  char* dir = ::getcwd(nullptr, 0);
  if (dir == nullptr) return {};
  std::string text(dir);
  std::free(dir);
  return text;
}

std::string read_console() {
  const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0) return std::string("console: cannot open: ") + std::strerror(errno) + '\n';
  char buffer[256];
  const ssize_t n = ::read(tty, buffer, sizeof buffer);
  const int error = errno;
  ::close(tty);
  if (n < 0) return std::string("console: cannot read: ") + std::strerror(error) + '\n';
  return "console: read " + std::to_string(n) + " bytes\n";
}

std::string end_parent() {
  if (::kill(::getppid(), SIGKILL) != 0) return std::strerror(errno);
  return {};
}

void attach_parent_console() { put(2, "console: no parent's console to attach to on POSIX\n"); }

std::string give_outputs(unsigned long) { return "not done on POSIX"; }
std::string take_parent() { return "not done on POSIX"; }

bool leave_read_only(const std::string& home) {
  const std::string locked = home + "/locked";
  ::mkdir(locked.c_str(), 0700);
  ::mkdir((locked + "/unreadable").c_str(), 0700);
  if (std::FILE* f = std::fopen((locked + "/unreadable/file").c_str(), "wb")) std::fclose(f);
  return ::chmod((locked + "/unreadable").c_str(), 0) == 0 && ::chmod(locked.c_str(), 0500) == 0;
}

bool leave_deep_tree(const std::string& home, int depth) {
  // Each level is made and entered relative to the one above, so no path grows with the depth.
  int fd = ::open(home.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < depth && fd >= 0; ++i) {
    ::mkdirat(fd, "d", 0700);
    const int down = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = down;
  }
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool lock_parent(const std::string& home) { return ::chmod(home.substr(0, home.rfind('/')).c_str(), 0500) == 0; }

int measure(char** argv, bool cpu) {
  // The peak is read here, in a process of its own: the kernel counts the memory of a process
  // that starts a child towards that child's peak, and whoever asks may be large.
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_adddup2(&actions, null_fd, fd);
    // Every descendant is handed here when its parent ends, so all of them are waited for and
    // counted: the suite's reapers, say, which end just after the suite.
#ifdef __linux__
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) != 0) return 1;
  int status = 0;
  for (;;) {
    int any = 0;
    const pid_t ended = ::wait(&any);
    if (ended == pid) status = any;
    if (ended < 0 && errno != EINTR) break;
  }
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  char text[64];
  const double seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  const int length = cpu ? std::snprintf(text, sizeof text, "%ld %.6f\n", usage.ru_maxrss, seconds)
                         : std::snprintf(text, sizeof text, "%ld\n", usage.ru_maxrss);
  if (length <= 0) return 1;
  put(1, std::string_view(text, static_cast<std::size_t>(length)));
  return cpu || (WIFEXITED(status) && WEXITSTATUS(status) == 0) ? 0 : 1;
}

}  // namespace helper
