// The faults of the fake CLI (see faults.hpp).
#include "tests/self/fake/faults.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

namespace fake {
namespace {

using namespace stand_in;

constexpr std::pair<std::string_view, fault> fault_names[] = {
    {"no_duplicate_guard", fault::no_duplicate_guard},
    {"bubble_on_stdout", fault::bubble_on_stdout},
    {"trampoline_failure_text", fault::trampoline_failure_text},
    {"child_defer_exit_43", fault::child_defer_exit_43},
    {"defer_without_handoff", fault::defer_without_handoff},
    {"hint_on_stdout", fault::hint_on_stdout},
    {"hostile_help_output", fault::hostile_help_output},
    {"handoff_on_malformed_manifest", fault::handoff_on_malformed_manifest},
    {"handoff_without_entry", fault::handoff_without_entry},
    {"handoff_without_executable", fault::handoff_without_executable},
    {"handoff_to_itself", fault::handoff_to_itself},
    {"child_wipes_inbox", fault::child_wipes_inbox},
    {"wrapper_defer_exit_42", fault::wrapper_defer_exit_42},
};

// Quotes, a backslash, a tab, an ESC colour sequence, markup, a CDATA end and opener, a
// processing-instruction opener and line breaks: what a JSON or XML report must escape or split.
constexpr std::string_view hostile_text =
    "trampoline note: \"quoted\" C:\\dir\ttab \x1b[31mred\x1b[0m ]]> <?pi?> & <b> <![CDATA[\nsecond line\r\n"
    "bad byte \xff end\n";

// The options of a poll run, when the command is poll and they parse.
std::optional<poll_options> poll_request(const invocation& run) {
  if (run.command != "poll") return std::nullopt;
  auto [options, problem] = parse_poll(run.args);
  if (!problem.empty()) return std::nullopt;
  return options;
}

// Announces a trampoline to `target`, then runs the command here instead: the cases look only at
// the announcement, and a fake never starts a copy that does not exist, or itself.
int announced_trampoline(const invocation& run, const std::string& target) {
  err(trampoline_marker(target));
  return run_cli(run);
}

bool any_listener_online() {
  const auto zol_home = plugin_home();
  if (!zol_home) return false;
  const auto listeners = registered_listeners(*zol_home);
  return std::any_of(listeners.begin(), listeners.end(), [](const auto& listener) { return listener.second; });
}

}  // namespace

std::optional<fault> fault_named(std::string_view name) {
  for (const auto& [known, value] : fault_names) {
    if (known == name) return value;
  }
  return std::nullopt;
}

int run_with_fault(fault injected, const invocation& run) {
  const auto poll = poll_request(run);
  const handoff_state state = run.handoff.state;
  // A pending hand-off that the guard keeps here: the situation of every deferral.
  const bool deferring = run.handoff.pending() && run.guarded;
  switch (injected) {
    case fault::no_duplicate_guard:
      if (poll && !deferring && !run.handoff_child) {
        if (const auto listener_dir = listener_dir_of(poll->id)) return listen(*listener_dir, *poll);
      }
      break;
    case fault::bubble_on_stdout:
      if (poll && deferring && run.handoff_child) {
        out(std::string(bubble_marker) + poll->id);
        return exit_child_defer;
      }
      break;
    case fault::trampoline_failure_text:
      if (run.trampolines()) {
        err(trampoline_marker(run.handoff.executable));
        err("trampoline spawn failed: injected fault");
        return exit_failure;
      }
      break;
    case fault::child_defer_exit_43:
      if (poll && deferring && run.handoff_child) {
        err(std::string(bubble_marker) + poll->id);
        return 43;
      }
      break;
    case fault::defer_without_handoff:
      if (poll && !run.handoff.pending() && run.under_wrapper) err(std::string(defer_marker) + poll->id);
      break;
    case fault::hint_on_stdout:
      // Plain `list` with nobody online prints only the hint.
      if (run.command == "list" && run.args.size() == 2 && !run.trampolines() && !any_listener_online()) {
        out(no_listeners_hint);
        return exit_ok;
      }
      break;
    case fault::hostile_help_output:
      if (asks_for_help(run.command) && !run.trampolines()) {
        const int status = cmd_help();
#ifdef _WIN32
        // Byte for byte: text mode would turn each line feed into CR LF.
        std::fflush(stderr);
        ::_setmode(::_fileno(stderr), _O_BINARY);
#endif
        std::fwrite(hostile_text.data(), 1, hostile_text.size(), stderr);
        std::fflush(stderr);
        return status;
      }
      break;
    case fault::handoff_on_malformed_manifest:
      // Taken for the copy on the search path, as if the manifest had named no folder.
      if (state == handoff_state::malformed_manifest && !run.guarded)
        return announced_trampoline(run, std::string(executable_name));
      break;
    case fault::handoff_without_entry:
      if (state == handoff_state::no_entry && !run.guarded)
        return announced_trampoline(run, std::string(executable_name));
      break;
    case fault::handoff_without_executable:
      if (state == handoff_state::no_executable && !run.guarded)
        return announced_trampoline(run, run.handoff.executable);
      break;
    case fault::handoff_to_itself:
      if (state == handoff_state::same_executable && !run.guarded)
        return announced_trampoline(run, run.handoff.executable);
      break;
    case fault::child_wipes_inbox:
      if (poll && !deferring && run.handoff_child) {
        poll_options afresh = *poll;
        afresh.setup = true;
        return cmd_poll(run, afresh);
      }
      break;
    case fault::wrapper_defer_exit_42:
      if (poll && deferring && run.under_wrapper && !run.handoff_child) {
        err(std::string(defer_marker) + poll->id);
        return exit_child_defer;
      }
      break;
  }
  return run_cli(run);
}

}  // namespace fake
