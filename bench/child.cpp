// The child that the process benchmarks start; its first argument picks what it does:
//   small     writes one short line to each output stream and exits, as the CLI's quick commands do
//   flood N   writes N bytes to standard output and N to standard error, alternating in chunks
//   peak P A  runs program P with arguments A, its streams on /dev/null, and writes the peak
//             resident memory of it and its descendants in KiB (the largest of them); exits 0
//             when P succeeded
//   usage P A the same, whatever P's status, and writes "KiB CPU-seconds" (user + system time
//             of P and all its descendants, also those that outlive it)
// Output goes straight to the descriptors and nothing needs the C++ runtime library, so the
// child starts fast and the runner's own cost stands out against a bare start.
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern char** environ;

namespace {

bool put(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

int flood(std::size_t total) {
  static char chunk[65536];
  std::memset(chunk, 'x', sizeof chunk);
  for (std::size_t done = 0; done < total;) {
    const std::size_t n = total - done < sizeof chunk ? total - done : sizeof chunk;
    if (!put(1, chunk, n) || !put(2, chunk, n)) return 1;
    done += n;
  }
  return 0;
}

// The peak is read here, in a process of its own: the kernel counts the memory of a process
// that starts a child towards that child's peak, and the benchmark process is large.
int peak(char** argv, bool with_cpu) {
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_adddup2(&actions, null_fd, fd);
  // Every descendant is handed here when its parent ends, so all of them are waited for and
  // counted: the suite's reapers, say, which end just after the suite.
#ifdef PR_SET_CHILD_SUBREAPER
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
  char kib[64];
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  const int length = with_cpu ? std::snprintf(kib, sizeof kib, "%ld %.6f\n", usage.ru_maxrss, cpu)
                              : std::snprintf(kib, sizeof kib, "%ld\n", usage.ru_maxrss);
  if (length <= 0 || !put(1, kib, static_cast<std::size_t>(length))) return 1;
  return with_cpu || (WIFEXITED(status) && WEXITSTATUS(status) == 0) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "small") {
    constexpr std::string_view out = "No online listeners.\n";
    constexpr std::string_view err = "Pass --all to include offline.\n";
    return put(1, out.data(), out.size()) && put(2, err.data(), err.size()) ? 0 : 1;
  }
  if (mode == "flood" && argc > 2) return flood(std::strtoull(argv[2], nullptr, 10));
  if (mode == "peak" && argc > 2) return peak(argv + 2, false);
  if (mode == "usage" && argc > 2) return peak(argv + 2, true);
  return 2;
}
