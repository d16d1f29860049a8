// The stand-in vesk CLI's logic (see cli.hpp).
#include "stand_in/cli.hpp"

#include "handoff/handoff.hpp"
#include "stand_in/os.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

namespace stand_in {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Runs one command of the CLI, or passes the whole run to an installed copy. main_with gathers
// arguments, hand-off lookup and switches into an invocation, and run_cli decides on the hand-off
// before it looks at the command. The poll command goes through parse_poll, then cmd_poll, which
// may defer or refuse, and then listen, which loops over the inbox. Listeners are known through
// files under the plugin home: info.json holds the process id that both the listing and the
// duplicate check rely on. Problems come back as values or error codes, and main_with turns
// escaping exceptions into the failure status.
constexpr unsigned max_pulse_seconds = 24 * 60 * 60;
// Manifests and registrations are small; anything bigger is not one of them.
constexpr std::uintmax_t max_record_bytes = 16 * 1024 * 1024;

void write_line(std::FILE* stream, std::string_view text) {
  // The length is passed explicitly because a string_view need not end in a zero byte; message
  // content with zero bytes in it is written whole too.
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fputc('\n', stream);
  // Output to a pipe is usually buffered in blocks, so without the flush a reader could miss a
  // line for as long as listen keeps waiting.
  std::fflush(stream);
}

}  // namespace

void out(std::string_view text) { write_line(stdout, text); }
void err(std::string_view text) { write_line(stderr, text); }

// Returns the status so that callers can write `return fail(...)` and report and exit in one step.
int fail(std::string_view message) {
  err("error: " + std::string(message));
  return exit_failure;
}

namespace {

// A switch counts as set when it has a value other than "" and "0".
bool env_flag(const char* name) {
  // Any other text counts as set, so "1", "false" and "00" all turn the switch on.
  const auto value = os::get_env(name);
  return value && !value->empty() && *value != "0";
}

std::optional<fs::path> env_path(const char* name) {
  const auto value = os::get_env(name);
  // An empty variable is treated like an unset one; otherwise it would become an empty path, and
  // the folders built on it would be relative to the working directory.
  if (!value || value->empty()) return std::nullopt;
  return os::to_path(*value);
}

std::optional<fs::path> home_dir() {
#ifdef _WIN32
  if (auto profile = env_path("USERPROFILE")) return profile;
#endif
  // On Windows this is reached only when USERPROFILE is unset or empty.
  return env_path("HOME");
}

}  // namespace

std::optional<fs::path> plugin_home() {
  // ZOL_HOME is the plugin home itself and gets nothing appended: ZOL_HOME=/data/zol gives
  // /data/zol, while HOME=/home/u alone gives /home/u/.zol.
  if (auto zol_home = env_path("ZOL_HOME")) return zol_home;
  if (auto home = home_dir()) return *home / ".zol";
  return std::nullopt;
}

namespace {

std::optional<std::string> read_file(const fs::path& path) {
  std::error_code ec;
  // Folders and special files such as pipes are turned away before opening, since reading a pipe
  // could block.
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  const auto size = fs::file_size(path, ec);
  // The size is checked before any content is loaded, so an oversized file costs no memory. A file
  // of exactly max_record_bytes still passes.
  if (ec || size > max_record_bytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  // An empty file gives an empty string, not nullopt; only a file that cannot be used gives
  // nullopt.
  return text;
}

// A parsed JSON file, or a discarded value when it is missing or not JSON.
json read_json(const fs::path& path) {
  const auto text = read_file(path);
  // A discarded value is not an object, so one is_object() check in the caller covers a missing
  // file, broken JSON and JSON of another kind.
  if (!text) return json(json::value_t::discarded);
  return json::parse(*text, nullptr, /*allow_exceptions=*/false);
}

// ---- hand-off ------------------------------------------------------------------------

// Looks for an installed copy of the CLI to hand off to. Anything missing or malformed on the
// way means no hand-off.
handoff_lookup look_for_handoff() {
  const auto home = home_dir();
  if (!home) return {handoff_state::no_home, {}};
  const auto text = read_file(*home / ".claude" / "plugins" / "installed_plugins.json");
  if (!text) return {handoff_state::no_manifest, {}};
  const json manifest = json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (manifest.is_discarded()) return {handoff_state::malformed_manifest, {}};
  const auto install_path = handoff::extract_install_path(manifest);
  // An empty path is caught here because joining it with the executable name would leave a bare
  // relative file name.
  if (!install_path || install_path->empty()) return {handoff_state::no_entry, {}};
  // The host records absolute folders; a relative one would name a different place for
  // every working directory, so it is no install folder.
  const fs::path install_dir = os::to_path(*install_path);
  // On Windows a path such as C:tools has a drive but no root directory and depends on that
  // drive's current folder, so it is refused as well.
  if (!install_dir.has_root_directory()) return {handoff_state::relative_install_dir, {}};
  const fs::path candidate = install_dir / executable_name;
  // The text is made before the checks below, so each later state can also report which file was
  // considered. The moves are fine because every branch that moves it returns.
  std::string executable = os::path_text(candidate);
  std::error_code ec;
  if (!fs::is_regular_file(candidate, ec)) return {handoff_state::no_executable, std::move(executable)};
  // When we cannot tell which file we are, running the copy might mean running ourselves.
  const auto self = os::current_executable();
  if (!self) return {handoff_state::unknown_self, std::move(executable)};
  // This test keeps the installed copy from handing off to itself when it is the program being
  // run.
  if (handoff::is_same_file(executable, *self)) return {handoff_state::same_executable, std::move(executable)};
  return {handoff_state::pending, std::move(executable)};
}

}  // namespace

std::string trampoline_marker(const std::string& target) { return "HANDOFF: trampoline -> " + target; }

namespace {

int trampoline(const std::string& target, std::vector<std::string> args) {
  const std::string verb = os::run_in_place_verb;
  err(trampoline_marker(target));
  // The copy reads the same manifest; the guard keeps it from handing off again.
  if (auto problem = os::set_env(guard_variable, "1"); !problem.empty()) {
    err("trampoline " + verb + " failed: cannot set " + guard_variable + ": " + problem);
    return exit_failure;
  }
  // The copy sees its own path as the program name and the remaining arguments unchanged. front()
  // needs a non-empty list, which read_invocation ensures.
  args.front() = target;
  // Flushes every open output stream, so nothing buffered here is lost or appears after the copy's
  // own output.
  std::fflush(nullptr);
  const auto result = os::run_in_place(target, args);
  if (!result.error.empty()) {
    err("trampoline " + verb + " failed: " + result.error);
    return exit_failure;
  }
  // Where control comes back after the copy has run, its exit status becomes this program's
  // status.
  return result.exit_code;
}

// ---- listeners -----------------------------------------------------------------------

// The process id recorded in a listener's registration, if it holds a usable one.
std::optional<std::uint64_t> registered_pid(const fs::path& listener_dir) {
  const json info = read_json(listener_dir / "info.json");
  if (!info.is_object()) return std::nullopt;
  const auto pid = info.find("pid");
  // Fractions and strings are refused: 12.5 and "4711" both give nullopt.
  if (pid == info.end() || !pid->is_number_integer()) return std::nullopt;
  // The parser stores integers without a minus sign as unsigned, so 4711 returns here, while -5
  // goes on to the signed branch and is refused.
  if (pid->is_number_unsigned()) return pid->get<std::uint64_t>();
  const auto value = pid->get<std::int64_t>();
  if (value <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

bool listener_online(const fs::path& listener_dir) {
  // A listener without a usable process id in its registration counts as offline.
  const auto pid = registered_pid(listener_dir);
  return pid && os::process_alive(*pid);
}

}  // namespace

std::vector<std::pair<std::string, bool>> registered_listeners(const fs::path& zol_home) {
  std::vector<std::pair<std::string, bool>> listeners;
  std::error_code ec;
  // A missing folder sets ec and skips the loop, so a plugin home without listeners gives an empty
  // list rather than an error.
  for (fs::directory_iterator it(zol_home / "veskery", ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_directory(ec)) continue;
    listeners.emplace_back(os::path_text(it->path().filename()), listener_online(it->path()));
  }
  // Directory order is unspecified, so sorting is what gives id order. It compares bytes, which
  // puts "B" before "a".
  std::sort(listeners.begin(), listeners.end());
  return listeners;
}

namespace {

// Ids become folder names, so they must not climb out of the data folder.
bool valid_listener_id(std::string_view id) {
  // The empty test has to come before front(), which needs at least one character. The allowed
  // characters below include no slash, backslash or colon, so an id stays a single path component,
  // and only "." and ".." must be refused by name.
  if (id.empty() || id.size() > 128 || id == "." || id == ".." || id.front() == '-') return false;
  // Explicit ranges keep the result independent of the locale, unlike the isalnum family.
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
  });
}

// ---- commands ------------------------------------------------------------------------

constexpr std::string_view usage_text =
    R"(Zaredid vesk messaging

Usage: vesk <command> [options]

Commands:
  list [--all]          Show the online listeners (--all: the offline ones too).
  whoami                Show which session this is.
  poll <id> listen [--once] [--psyche] [--pulse-interval <seconds>] [--setup]
                        Wait for messages in the inbox of listener <id>. Messages are
                        printed and kept; without any, a pulse ends the wait with
                        PULSE_TRIGGER. --once stops after the first delivery or pulse;
                        --setup registers the listener afresh and empties its inbox;
                        --psyche is accepted and changes nothing here.
  --help                Show this text.

Environment:
  ZOL_HOME              The plugin home (default: .zol in the home folder).)";

}  // namespace

bool asks_for_help(std::string_view command) { return command == "--help" || command == "-h" || command == "help"; }

int cmd_help() {
  out(usage_text);
  return exit_ok;
}

namespace {

int cmd_whoami() {
  const auto self = os::current_executable();
  out("unregistered session (pid " + std::to_string(os::process_id()) + ", " + self.value_or("unknown executable") +
      ")");
  return exit_ok;
}

int cmd_list(const std::vector<std::string>& args) {
  bool all = false;
  // Options start at index 2, after the program name and the command.
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--all")
      all = true;
    else
      return fail("unknown option for list: '" + args[i] + "'");
  }
  const auto zol_home = plugin_home();
  if (!zol_home) return fail("no plugin home: set ZOL_HOME or HOME");

  const auto listeners = registered_listeners(*zol_home);
  bool any_online = false;
  for (const auto& [id, online] : listeners) {
    // Counts online listeners even when --all prints everything, because the hint below depends on
    // it.
    any_online = any_online || online;
    if (online || all) out(id + (online ? "  online" : "  offline"));
  }
  // Notes go to standard error, so standard output holds nothing but listener lines. An empty list
  // still ends with exit_ok.
  if (!any_online && !all) err(no_listeners_hint);
  if (all && listeners.empty()) err("No listeners.");
  return exit_ok;
}

}  // namespace

std::pair<poll_options, std::string> parse_poll(const std::vector<std::string>& args) {
  poll_options options;
  // The size test protects args[2]. A leading dash means an option stands where the id belongs, as
  // in `poll --once`.
  if (args.size() < 3 || args[2].starts_with("-")) return {options, "poll needs a listener id"};
  options.id = args[2];
  if (!valid_listener_id(options.id))
    return {options, "invalid listener id '" + options.id + "': use letters, digits, '-', '_' and '.'"};
  bool have_mode = false;
  for (std::size_t i = 3; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--once") {
      options.once = true;
    } else if (arg == "--psyche") {
      // Accepted for compatibility; it changes nothing in this program.
    } else if (arg == "--setup") {
      options.setup = true;
    } else if (arg == "--pulse-interval" || arg.starts_with("--pulse-interval=")) {
      // The option name has 16 characters, so a longer argument is the "=" form and its value
      // starts at index 17: "--pulse-interval=30" gives "30", and "--pulse-interval=" gives an
      // empty value that is refused below. The separate form consumes the next argument whatever
      // it is, so "--pulse-interval --once" is refused with '--once' as the bad number.
      std::string value;
      if (arg.size() > 16)
        value = arg.substr(17);
      else if (i + 1 < args.size())
        value = args[++i];
      else
        return {options, "--pulse-interval needs a number of seconds"};
      unsigned seconds = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
      // The number must use up the whole text: "30s" stops before the "s" and is refused, as are
      // "-5" and "+5". Overflow shows up in error. 86400 is the largest value accepted, and 86401
      // is refused.
      if (value.empty() || error != std::errc() || end != value.data() + value.size() || seconds > max_pulse_seconds)
        return {options, "--pulse-interval needs a whole number of seconds from 0 to " +
                             std::to_string(max_pulse_seconds) + ", got '" + value + "'"};
      options.pulse_seconds = seconds;
    } else if (arg.starts_with("-")) {
      return {options, "unknown option for poll: '" + arg + "'"};
    } else if (arg == "listen" && !have_mode) {
      have_mode = true;
    } else {
      return {options, "unexpected argument for poll: '" + arg + "' (the mode is 'listen')"};
    }
  }
  if (!have_mode) return {options, "poll needs the mode 'listen'"};
  return {options, {}};
}

namespace {

std::string utc_now() {
  const std::time_t now = std::time(nullptr);
  // This text stays in place if gmtime cannot convert the time. The formatted form takes 20
  // characters for four-digit years, which fits the buffer.
  char text[32] = "1970-01-01T00:00:00Z";
  if (const std::tm* utc = std::gmtime(&now)) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", utc);
  return text;
}

// Registers the listener afresh: an empty inbox, a ready marker and a record naming this process.
std::string setup_listener(const fs::path& listener_dir, const std::string& id) {
  std::error_code ec;
  const fs::path inbox = listener_dir / "inbox";
  fs::create_directories(inbox, ec);
  if (ec) return "cannot create " + os::path_text(inbox) + ": " + ec.message();
  for (fs::directory_iterator it(inbox, ec), end; !ec && it != end; it.increment(ec)) {
    // Removal errors go to a separate code, because the loop stops as soon as ec is set and one
    // stubborn entry must not keep the rest from being removed.
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
  const json info = {{"vesk_id", id},           {"started", utc_now()}, {"mode", "listen"},
                     {"pid", os::process_id()}, {"session_id", ""},     {"state", "listener"}};
  // Opening a temporary stream and dropping it is enough to leave an empty file.
  std::ofstream(listener_dir / "ready", std::ios::binary | std::ios::trunc);
  std::ofstream record(listener_dir / "info.json", std::ios::binary | std::ios::trunc);
  record << info.dump();
  // Flushing here brings a failed open or write to light while it can still be reported; the
  // destructor would swallow it.
  if (!record.flush()) return "cannot write " + os::path_text(listener_dir / "info.json");
  return {};
}

// Messages in the inbox not delivered yet, in name order; they stay in the inbox.
std::vector<std::pair<std::string, std::string>> new_messages(const fs::path& inbox, std::set<std::string>& delivered) {
  std::vector<std::pair<std::string, std::string>> messages;
  std::error_code ec;
  for (fs::directory_iterator it(inbox, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = os::path_text(it->path().filename());
    // Messages are tracked by file name, so a file rewritten under a name already delivered is not
    // printed again.
    if (delivered.count(name) != 0) continue;
    // A file that cannot be read now is not marked as delivered, so the next look tries it again.
    if (auto content = read_file(it->path())) messages.emplace_back(name, std::move(*content));
  }
  std::sort(messages.begin(), messages.end());
  // Names are marked only after their content has been read; the caller must print everything
  // returned, because these messages will not be returned again.
  for (const auto& message : messages) delivered.insert(message.first);
  return messages;
}

}  // namespace

std::optional<fs::path> listener_dir_of(const std::string& id) {
  const auto zol_home = plugin_home();
  if (!zol_home) return std::nullopt;
  // Only builds the path and does not check that the folder exists. The id becomes a path
  // component as it is, so it must have passed valid_listener_id, as parse_poll sees to.
  return *zol_home / "veskery" / os::to_path(id);
}

namespace {

// The process id of another listener that is running under this id, if there is one.
std::optional<std::uint64_t> running_duplicate(const fs::path& listener_dir) {
  const auto pid = registered_pid(listener_dir);
  // This process's own id is left out, so a record that carries it is not mistaken for a rival.
  if (pid && *pid != os::process_id() && os::process_alive(*pid)) return pid;
  return std::nullopt;
}

}  // namespace

int listen(const fs::path& listener_dir, const poll_options& options) {
  // Setup deletes the inbox content and overwrites the registration, so cmd_poll looks for a
  // running duplicate before it calls this function.
  if (options.setup) {
    if (auto problem = setup_listener(listener_dir, options.id); !problem.empty()) return fail(problem);
  }

  using clock = std::chrono::steady_clock;
  const fs::path inbox = listener_dir / "inbox";
  // Kept in memory only: messages stay on disk, so a later run without --setup prints them again.
  std::set<std::string> delivered;
  // The steady clock keeps the pulse on time when the system time is changed.
  auto pulse_at = clock::now() + std::chrono::seconds(options.pulse_seconds);
  for (;;) {
    const auto messages = new_messages(inbox, delivered);
    for (const auto& [name, content] : messages) {
      std::string text = name + ": " + content;
      // Drops one trailing newline, since out adds its own: a file a.txt holding "hi" and a
      // newline prints as "a.txt: hi".
      if (!text.empty() && text.back() == '\n') text.pop_back();
      out(text);
    }
    // All messages found in this look are printed before --once ends the wait, and the return
    // comes before the pulse check, so such a run prints either messages or a pulse.
    if (!messages.empty() && options.once) return exit_ok;
    // Deliveries do not move the pulse time. With an interval of 0 and --once, the inbox gets one
    // look, and a pulse follows if it was empty.
    if (clock::now() >= pulse_at) {
      out("PULSE_TRIGGER");
      if (options.once) return exit_ok;
      pulse_at = clock::now() + std::chrono::seconds(options.pulse_seconds);
    }
    // Look at the inbox a few times a second, but never past the pulse.
    const auto wait = std::min<clock::duration>(std::chrono::milliseconds(250), pulse_at - clock::now());
    // The pulse can fall due between the check above and this line, which makes the wait zero or
    // negative; the loop then goes straight on.
    if (wait > clock::duration::zero()) std::this_thread::sleep_for(wait);
  }
}

// ---- the run -------------------------------------------------------------------------

namespace {

invocation read_invocation(std::vector<std::string> args) {
  invocation run;
  // A process can be started without even a program name. Adding one keeps args non-empty, as
  // trampoline needs for args.front().
  if (args.empty()) args.emplace_back(executable_name);
  // Copied before args is moved away on the next line.
  run.command = args.size() > 1 ? args[1] : std::string();
  run.args = std::move(args);
  run.handoff = look_for_handoff();
  // The switches are read before run_cli can act, so guarded shows what the starter set, not the
  // guard that trampoline sets later.
  run.guarded = env_flag(guard_variable);
  run.handoff_child = env_flag(handoff_child_variable);
  run.under_wrapper = env_flag(under_wrapper_variable);
  return run;
}

}  // namespace

int cmd_poll(const invocation& run, const poll_options& options) {
  // Guarded against trampolining, a listener leaves a pending hand-off to whoever started it.
  if (run.handoff.pending() && run.handoff_child) {
    err(std::string(bubble_marker) + options.id);
    return exit_child_defer;
  }
  if (run.handoff.pending() && run.under_wrapper) {
    err(std::string(defer_marker) + options.id);
    return exit_wrapper_defer;
  }
  const auto listener_dir = listener_dir_of(options.id);
  if (!listener_dir) return fail("no plugin home: set ZOL_HOME or HOME");
  // A hand-off child takes over from a listener that is still alive: that one is its parent.
  if (!run.handoff_child) {
    if (const auto pid = running_duplicate(*listener_dir)) {
      err("DUPLICATE: listener '" + options.id + "' is already running (pid " + std::to_string(*pid) + ")");
      return exit_failure;
    }
  }
  return listen(*listener_dir, options);
}

int run_cli(const invocation& run) {
  // This comes before any command is examined, so even --help and unknown commands are answered by
  // the installed copy when a hand-off is due.
  if (run.trampolines()) return trampoline(run.handoff.executable, run.args);

  const std::string& command = run.command;
  if (asks_for_help(command)) return cmd_help();
  if (command == "whoami") return cmd_whoami();
  if (command == "list") return cmd_list(run.args);
  if (command == "poll") {
    const auto [options, problem] = parse_poll(run.args);
    // Bad options end the run before cmd_poll can defer, so a malformed poll gives exit_failure
    // even when a hand-off is pending.
    if (!problem.empty()) return fail(problem);
    return cmd_poll(run, options);
  }
  if (command.empty()) return fail("no command given; see 'vesk --help'");
  return fail("unknown command '" + command + "'; see 'vesk --help'");
}

int main_with(int argc, char** argv, const std::function<int(const invocation&)>& run) {
  try {
    // The invocation is read inside the try block, so an exception from the arguments or the
    // hand-off lookup is reported the same way as one from the command.
    return run(read_invocation(os::arguments(argc, argv)));
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("unexpected failure");
  }
}

}  // namespace stand_in
