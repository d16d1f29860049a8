// The stand-in vesk CLI's logic: its commands, switches and hand-off behaviour. The program
// itself is a thin main around run_cli; the project's fake CLI reuses the same parts to break
// one rule at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace stand_in {

inline constexpr int exit_ok = 0;
inline constexpr int exit_failure = 1;
inline constexpr int exit_wrapper_defer = 2;  // the wrapper around us takes over the hand-off
inline constexpr int exit_child_defer = 42;   // the parent of a hand-off child takes over

// Switches that whoever starts this program sets in its environment.
inline constexpr const char* guard_variable = "ZOL_TRAMPOLINE_GUARD";        // never hand off again
inline constexpr const char* handoff_child_variable = "VESK_HANDOFF_CHILD";  // started by a hand-off
inline constexpr const char* under_wrapper_variable = "VESK_UNDER_WRAPPER";  // a wrapper relays for us

inline constexpr std::string_view executable_name = "vesk.exe";
inline constexpr std::string_view no_listeners_hint = "No online listeners. Pass --all to include offline.";
inline constexpr std::string_view bubble_marker = "HANDOFF_BUBBLE:";  // + id: a hand-off child defers
inline constexpr std::string_view defer_marker = "HANDOFF_DEFER:";    // + id: a run under a wrapper defers

// A line on standard output / standard error, flushed at once.
void out(std::string_view text);
void err(std::string_view text);
// Writes "error: MESSAGE" on standard error and answers the failure status.
int fail(std::string_view message);

// ZOL_HOME, else .zol in the home folder; nullopt without either.
std::optional<std::filesystem::path> plugin_home();

// Whether a run hands off, and if not, why not.
enum class handoff_state {
  pending,               // the install folder holds a copy of the CLI other than this executable
  no_home,               // neither USERPROFILE nor HOME names a home
  no_manifest,           // the host's manifest is missing or unreadable
  malformed_manifest,    // it is not JSON
  no_entry,              // it names no install folder for zol@bazrow
  relative_install_dir,  // the folder it names is not absolute
  no_executable,         // the install folder holds no vesk.exe
  unknown_self,          // the system cannot tell which file this executable is
  same_executable,       // the installed copy is this executable itself
};

struct handoff_lookup {
  handoff_state state = handoff_state::no_home;
  std::string executable;  // the installed copy (UTF-8), once the lookup got as far as naming it
  bool pending() const { return state == handoff_state::pending; }
};

// The line announcing a hand-off to `target` on standard error.
std::string trampoline_marker(const std::string& target);

// The listeners registered in the plugin home, in id order, and whether each is online.
std::vector<std::pair<std::string, bool>> registered_listeners(const std::filesystem::path& zol_home);

bool asks_for_help(std::string_view command);
int cmd_help();

struct poll_options {
  std::string id;
  bool once = false;
  bool setup = false;
  unsigned pulse_seconds = 60;
};

// The options of `poll` (args: the program name first), or the reason they are refused.
std::pair<poll_options, std::string> parse_poll(const std::vector<std::string>& args);

// The folder of a listener in the plugin home, or nullopt when there is no plugin home.
std::optional<std::filesystem::path> listener_dir_of(const std::string& id);

// Waits for messages in the listener's inbox (after registering it afresh with --setup) until
// a delivery or a pulse, or for ever without --once.
int listen(const std::filesystem::path& listener_dir, const poll_options& options);

// What a run is asked to do and the situation it finds, read once at the start.
struct invocation {
  std::vector<std::string> args;  // the program name first
  std::string command;            // the first argument, or empty
  handoff_lookup handoff;
  bool guarded = false;        // guard_variable is set
  bool handoff_child = false;  // handoff_child_variable is set
  bool under_wrapper = false;  // under_wrapper_variable is set

  bool trampolines() const { return handoff.pending() && !guarded; }
};

// `poll` with parsed options: defers, refuses a duplicate, or listens.
int cmd_poll(const invocation& run, const poll_options& options);

// The whole program: hands off when a copy is pending, else runs the command.
int run_cli(const invocation& run);

// The program's entry: reads the invocation, then answers what `run` does with it; whatever
// escapes `run` becomes an error line and the failure status.
int main_with(int argc, char** argv, const std::function<int(const invocation&)>& run);

}  // namespace stand_in
