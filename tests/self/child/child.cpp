// The child process of the process runner's tests and benchmarks; its first argument picks what
// it does:
//   exit N         exits with status N
//   signal N       ends itself with signal N (POSIX)
//   cat            copies standard input to standard output until end of input
//   bytes          writes bytes that are not UTF-8 (and a bare "\n") to both outputs
//   small          writes one short line to each output and exits, as the CLI's quick commands do
//   sleep MS       writes "before sleep" to both outputs, sleeps, writes "after sleep"
//   spawn-late MS  starts "late MS" with its own standard streams, then exits at once
//   late MS        sleeps, then writes "grandchild done" to standard error
//   leave MS       starts "late MS" outside its process group holding none of its streams, exits
//   give-outputs P writes "given" to standard error and hands both outputs to process P (Windows)
//   flood N        writes N pattern bytes to each output, alternating in chunks
//   ident ID       writes ID to standard output and any open descriptor above 2 to stderr
//   probe H        writes "X" to descriptor or handle H, if it is open here
//   env NAME...    writes every environment entry of each NAME, one per line
//   args A...      writes each argument as "[A]", one per line
//   cwd            writes the working directory and a line break
//   end-parent     ends the process that started it, or writes why it cannot
//   take-parent    reaches into the process that started it, or writes why it cannot (Windows)
//   give-stderr S  sends its standard error over the Unix socket S (a path) to whoever listens
//                  there, writes "given" to it and exits (POSIX)
//   pending-term P A...  runs program P with arguments A in its place, with a SIGTERM pending and
//                  blocked, as a signal sent to a process group can find a process that is just
//                  starting (POSIX)
//   signals        writes "ignored:" and "blocked:" lines naming the signals (1-31) that are
//                  ignored or blocked here (POSIX; nothing on Windows)
//   peak P A...    runs program P with arguments A, its streams on /dev/null, and writes the peak
//                  resident memory of it and its descendants in KiB (the largest of them); exits
//                  0 when P succeeded (POSIX)
//   usage P A...   the same, whatever P's status, and writes "KiB CPU-seconds" (user + system
//                  time of P and all its descendants, also those that outlive it) (POSIX)
// It is small and linked without a shared C++ runtime, so that it starts fast: the runner's own
// cost stands out against a bare start of it.
#include "tests/self/child/helper.hpp"
#include "tests/self/child/patterns.hpp"

#ifndef _WIN32
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#endif

#include <string>
#include <vector>

int main(int argc, char** argv) {
  using helper::put;
  const std::vector<std::string> args = helper::arguments(argc, argv);
  if (args.size() < 2) return 100;
  const std::string& mode = args[1];
  const std::string arg = args.size() > 2 ? args[2] : std::string();

  if (mode == "exit") return static_cast<int>(std::stoll(arg));
  if (mode == "signal") {
    helper::raise_signal(std::stoi(arg));
    return 99;
  }
  if (mode == "signals") {
    put(1, helper::signal_dispositions());
    return 0;
  }
  if (mode == "cat") {
    char buffer[4096];
    while (const std::size_t n = helper::get(buffer, sizeof buffer)) put(1, std::string_view(buffer, n));
    return 0;
  }
  if (mode == "bytes") {
    put(1, std::string_view(child_patterns::bytes_out, sizeof child_patterns::bytes_out - 1));
    put(2, std::string_view(child_patterns::bytes_err, sizeof child_patterns::bytes_err - 1));
    return 0;
  }
  if (mode == "small") {
    put(1, "No online listeners.\n");
    put(2, "Pass --all to include offline.\n");
    return 0;
  }
  if (mode == "sleep") {
    put(1, "before sleep\n");
    put(2, "before sleep\n");
    helper::sleep_ms(std::stoll(arg));
    put(1, "after sleep\n");
    put(2, "after sleep\n");
    return 0;
  }
  if (mode == "spawn-late") {
    helper::start_copy({args[0], "late", arg}, helper::copy_kind::holding);
    put(2, "child done\n");
    return 0;
  }
  if (mode == "leave") {
    helper::start_copy({args[0], "late", arg}, helper::copy_kind::detached);
    return 0;
  }
  if (mode == "give-outputs") {
    put(2, "given\n");
    put(1, helper::give_outputs(std::stoul(arg)));
    return 0;
  }
  if (mode == "late") {
    helper::sleep_ms(std::stoll(arg));
    put(2, "grandchild done\n");
    return 0;
  }
  if (mode == "flood") {
    helper::flood(static_cast<std::size_t>(std::stoull(arg)));
    return 0;
  }
  if (mode == "ident") {
    put(1, arg);
    put(2, helper::open_descriptors());
    return 0;
  }
  if (mode == "probe") {
    if (helper::probe(std::stoull(arg))) put(1, "wrote");
    return 0;
  }
  if (mode == "env") {
    for (std::size_t i = 2; i < args.size(); ++i) {
      for (const std::string& entry : helper::environment_entries(args[i])) put(1, entry + "\n");
    }
    return 0;
  }
  if (mode == "cwd") {
    if (const std::string dir = helper::working_directory(); !dir.empty()) put(1, dir + "\n");
    return 0;
  }
  if (mode == "end-parent") {
    put(1, helper::end_parent());
    return 0;
  }
  if (mode == "take-parent") {
    put(1, helper::take_parent());
    return 0;
  }
#ifndef _WIN32
  if (mode == "give-stderr") {
    const int peer = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, arg.c_str(), sizeof address.sun_path - 1);
    if (::connect(peer, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return 3;
    char byte = 'x';
    iovec data{&byte, 1};
    alignas(cmsghdr) char room[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = room;
    message.msg_controllen = sizeof room;
    cmsghdr* rights = CMSG_FIRSTHDR(&message);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof(int));
    const int given = 2;
    std::memcpy(CMSG_DATA(rights), &given, sizeof given);
    if (::sendmsg(peer, &message, 0) != 1) return 4;
    put(2, "given\n");
    return 0;
  }
  if (mode == "pending-term" && argc > 2) {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &term, nullptr);
    ::raise(SIGTERM);
    ::execv(argv[2], argv + 2);
    return 127;
  }
#endif
  if (mode == "args") {
    for (std::size_t i = 2; i < args.size(); ++i) put(1, "[" + args[i] + "]\n");
    return 0;
  }
  if ((mode == "peak" || mode == "usage") && argc > 2) return helper::measure(argv + 2, mode == "usage");
  return 100;
}
