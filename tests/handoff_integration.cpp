// The hand-off integration cases and the table that registers them.
#include "fixtures/cli_command.hpp"
#include "fixtures/cli_path.hpp"
#include "fixtures/install_dir.hpp"
#include "fixtures/listener.hpp"
#include "fixtures/scratch_home.hpp"
#include "fixtures/text.hpp"
#include "handoff/handoff.hpp"
#include "runner/case_table.hpp"
#include "runner/check.hpp"
#include "runner/run_main.hpp"

#include "case_positions.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace {

using fixtures::contains;
using fixtures::excerpt;
using runner::check_eq;
using runner::check_msg;
using runner::check_ne;

namespace fs = std::filesystem;

// `where` defaults to the caller's position, so text that does not parse is reported at the case
// that passed it, not in this helper. The catch branch has no return and relies on `fail_error`
// not coming back.
nlohmann::json parse_json(std::string_view text, std::source_location where = std::source_location::current()) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    runner::fail_error(e.what(), where);
  }
}

// A looked-up path as the reports show it: Some("...") or None.
std::string path_text(std::optional<std::string_view> path) {
  if (!path) return "None";
  std::string text = "Some(\"";
  for (char ch : *path) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': text += "\\\""; break;
      case '\\': text += "\\\\"; break;
      case '\n': text += "\\n"; break;
      case '\r': text += "\\r"; break;
      case '\t': text += "\\t"; break;
      case '\0': text += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static constexpr char hex[] = "0123456789abcdef";
          text += "\\u{";
          if (c >= 0x10) text += hex[c >> 4];
          text += hex[c & 0xF];
          text += '}';
        } else {
          text += static_cast<char>(c);
        }
    }
  }
  return text + "\")";
}

// Each output held once, in the buffer it was captured in, and read as lossy text.
struct run_texts {
  std::int32_t code;
  fixtures::output_text out;
  fixtures::output_text err;
};

// Runs the invocation; a run that cannot start or be waited for ends the case with `message`.
run_texts run_cli(const fixtures::cli_invocation& invocation, std::string_view message,
                  std::source_location where = std::source_location::current()) {
  std::error_code ec;
  platform::run_result result = invocation.run(ec);
  // This looks at `ec` alone. A non-zero exit code is not an error here; it is returned in `code`
  // for the case to judge.
  runner::check_ok(ec, message, where);
  // The captured buffers are moved out, so `result.out` and `result.err` must not be used after
  // this line.
  return {result.exit_code, fixtures::lossy_text(std::move(result.out)), fixtures::lossy_text(std::move(result.err))};
}

// Runs the command shared by the pass-through cases. It hands `where` on, so a failed start is
// reported at the case's own line.
run_texts run_list(const fs::path& home, std::source_location where = std::source_location::current()) {
  return run_cli(fixtures::cli_command(home).arg("list"), "failed to run vesk list", where);
}

// For cases whose manifest text is known only after the home exists, such as one that names a
// directory inside that home. Cases that know the text beforehand give it to `setup_home` instead.
void write_manifest(const fs::path& home, std::string_view text,
                    std::source_location where = std::source_location::current()) {
  std::error_code ec;
  platform::write_file(fixtures::manifest_path(home), text, ec);
  runner::check_ok(ec, where);
}

platform::temp_dir make_install_dir(std::source_location where = std::source_location::current()) {
  std::error_code ec;
  platform::temp_dir dir = fixtures::make_scratch_dir(ec);
  runner::check_temp_dir(ec, where);
  return dir;
}

// Builds `poll <id> listen --once [--psyche] --pulse-interval <interval>`. The invocation is
// returned without being run, so that a case can still add environment variables or a time limit
// before passing it to `run_cli`.
fixtures::cli_invocation poll_command(const fs::path& home, std::string_view id, std::string_view interval,
                                      bool psyche = false) {
  fixtures::cli_invocation invocation = fixtures::cli_command(home);
  invocation.arg("poll").arg(std::string(id)).arg("listen").arg("--once");
  if (psyche) invocation.arg("--psyche");
  invocation.arg("--pulse-interval").arg(std::string(interval));
  return invocation;
}

// A well-formed manifest that names some other plugin. It lets a lookup case and a pass-through
// case test a missing entry rather than unreadable text.
constexpr std::string_view other_plugin_manifest = R"({"version":2,"plugins":{"other@mp":[{"installPath":"/x"}]}})";

// ---- install-path lookup ----

void extract_from_valid_manifest() {
  const nlohmann::json manifest =
      parse_json(R"({"version":2,"plugins":{"zol@bazrow":[{"installPath":"/path/to/zol","version":"1.8.5"}]}})");
  const auto path = handoff::extract_install_path(manifest);
  check_eq(path_text(path), path_text("/path/to/zol"));
}

void extract_from_missing_plugin() {
  const nlohmann::json manifest = parse_json(other_plugin_manifest);
  const auto path = handoff::extract_install_path(manifest);
  check_eq(path_text(path), path_text(std::nullopt));
}

// ---- same-file check ----

void is_same_file_literal_path_equality() {
  // The case creates no file at this path, so equal text has to be enough for a yes.
  const std::string p = "/some/path/vesk.exe";
  runner::check(handoff::is_same_file(p, p), "handoff::is_same_file(&p, &p)");
}

void is_same_file_nonexistent_pair_returns_false() {
  // Neither path is created here. The check would fail if two lookups that both find nothing were
  // taken as a match.
  const std::string a = "/nonexistent/a/vesk.exe";
  const std::string b = "/nonexistent/b/vesk.exe";
  runner::check(!handoff::is_same_file(a, b), "!handoff::is_same_file(&a, &b)");
}

// ---- pass-through: no hand-off without a usable install ----

void handoff_none_when_manifest_missing_passes_through() {
  platform::temp_dir home = fixtures::setup_home();
  run_texts run = run_list(home.path());
  check_eq(run.code, 0);
  check_msg(!contains(run.err, "trampoline"),
            "no trampoline output expected with missing manifest, got: " + excerpt(run.err));
  check_msg(!contains(run.err, "HANDOFF:"),
            "no HANDOFF marker expected with missing manifest, got: " + excerpt(run.err));
  check_msg(contains(run.err, "No online listeners. Pass --all to include offline."),
            "expected LIST-05 hint in stderr, got: " + excerpt(run.err));
}

void handoff_none_when_manifest_malformed_passes_through() {
  platform::temp_dir home = fixtures::setup_home("NOT JSON");
  run_texts run = run_list(home.path());
  check_eq(run.code, 0);
  check_msg(!contains(run.err, "trampoline"),
            "malformed manifest must not produce trampoline output, got: " + excerpt(run.err));
  check_msg(!contains(run.err, "HANDOFF:"),
            "no HANDOFF marker expected with malformed manifest, got: " + excerpt(run.err));
}

void handoff_none_when_zol_bazrow_missing() {
  platform::temp_dir home = fixtures::setup_home(other_plugin_manifest);
  run_texts run = run_list(home.path());
  check_eq(run.code, 0);
  check_msg(!contains(run.err, "HANDOFF:"),
            "no HANDOFF marker expected with missing zol@bazrow, got: " + excerpt(run.err));
}

void handoff_none_when_installpath_has_no_binary() {
  platform::temp_dir home = fixtures::setup_home();
  const fs::path install_dir = home.path() / "empty_install_dir";
  std::error_code ec;
  fs::create_directories(install_dir, ec);
  runner::check_ok(ec);
  write_manifest(home.path(), fixtures::manifest_for_install_path(install_dir));
  run_texts run = run_list(home.path());
  check_eq(run.code, 0);
  check_msg(!contains(run.err, "HANDOFF:"),
            "no HANDOFF marker expected when installPath has no vesk.exe, got: " + excerpt(run.err));
}

void handoff_none_when_installpath_points_to_same_binary() {
  platform::temp_dir home = fixtures::setup_home();
  const fs::path cli = platform::path_from_utf8(fixtures::cli_path_native());
  if (!cli.has_parent_path()) runner::fail_missing();
  const fs::path install_dir = cli.parent_path();
  std::error_code ec;
  const bool present = fs::exists(fs::status(install_dir / "vesk.exe", ec)) && !ec;
  check_msg(present, "expected vesk.exe in install_dir for this test");
  write_manifest(home.path(), fixtures::manifest_for_install_path(install_dir));
  run_texts run = run_list(home.path());
  check_eq(run.code, 0);
  check_msg(!contains(run.err, "HANDOFF: trampoline ->"),
            "HANDOFF marker must not appear when target == current_exe, got: " + excerpt(run.err));
}

// ---- trampoline ----

// A scratch home whose manifest names a separate install directory holding a copy of the CLI.
struct pending_handoff {
  // The manifest in `home` names `install_dir`, and `copy` lies in `install_dir`. They are kept
  // together so that both directories last as long as the case that runs with them.
  platform::temp_dir home;
  platform::temp_dir install_dir;
  fs::path copy;
};

// The install directory comes before the copy, which goes into it, and before the manifest, which
// holds its path. When this returns, the home is ready for a hand-off and nothing has been run
// yet.
pending_handoff prepare_trampoline(std::source_location where = std::source_location::current()) {
  pending_handoff p;
  p.home = fixtures::setup_home();
  p.install_dir = make_install_dir(where);
  p.copy = fixtures::copy_cli_into(p.install_dir.path());
  write_manifest(p.home.path(), fixtures::manifest_for_install_path(p.install_dir.path()), where);
  return p;
}

void trampoline_forwards_to_new_binary() {
  pending_handoff p = prepare_trampoline();
  run_texts run = run_cli(fixtures::cli_command(p.home.path()).arg("whoami"), "failed to run vesk whoami");
  check_msg(contains(run.err, "HANDOFF: trampoline ->"),
            "expected 'HANDOFF: trampoline ->' marker proving exec happened; got stderr='" + excerpt(run.err) +
                "' stdout='" + excerpt(run.out) + "'");
  const std::string file_name = fixtures::lossy_text(platform::path_to_utf8(p.copy.filename()));
  const std::string directory = fixtures::lossy_text(platform::path_to_utf8(p.copy.parent_path()));
  check_msg(contains(run.err, file_name) || contains(run.err, directory),
            "HANDOFF marker should reference binary_b's path; got stderr='" + excerpt(run.err) + "'");
  check_msg(!contains(run.err, "trampoline exec failed"), "trampoline should succeed, stderr: " + excerpt(run.err));
  check_msg(!contains(run.err, "trampoline spawn failed"), "trampoline should succeed, stderr: " + excerpt(run.err));
  check_msg(run.code == 0 || run.code == 1, "exit code " + std::to_string(run.code) + " unexpected; stderr: " +
                                                excerpt(run.err) + "; stdout: " + excerpt(run.out));
}

void trampoline_guard_breaks_infinite_loop() {
  pending_handoff p = prepare_trampoline();
  run_texts run = run_cli(fixtures::cli_command(p.home.path()).env("ZOL_TRAMPOLINE_GUARD", "1").arg("--help"),
                          "failed to run vesk --help");
  check_eq(run.code, 0);
  // The banner holds no line break, so finding it in either stream is finding it in both
  // joined by one, without copying them.
  check_msg(contains(run.out, "Zaredid vesk messaging") || contains(run.err, "Zaredid vesk messaging"),
            "expected help banner, got stdout='" + excerpt(run.out) + "' stderr='" + excerpt(run.err) + "'");
  check_msg(!contains(run.err, "HANDOFF: trampoline ->"),
            "HANDOFF marker must not appear when guard is set, got stderr: " + excerpt(run.err));
  check_msg(!contains(run.err, "trampoline"), "trampoline should be guarded, got stderr: " + excerpt(run.err));
}

// ---- hand-off child ----

void handoff_child_env_bypasses_duplicate_guard() {
  constexpr std::string_view id = "dup-bypass-test";

  platform::temp_dir home_a = fixtures::setup_home();
  fixtures::register_listener(home_a.path(), id);
  run_texts control = run_cli(poll_command(home_a.path(), id, "2"), "failed to run control vesk poll");
  check_msg(contains(control.err, "DUPLICATE:"),
            "control run must emit DUPLICATE (validates guard works); got: " + excerpt(control.err));
  check_eq(control.code, 1, "control run must exit 1 on DUPLICATE");

  platform::temp_dir home_b = fixtures::setup_home();
  fixtures::register_listener(home_b.path(), id);
  run_texts fix =
      run_cli(poll_command(home_b.path(), id, "2").env("VESK_HANDOFF_CHILD", "1"), "failed to run fix vesk poll");
  check_msg(!contains(fix.err, "DUPLICATE:"),
            "with VESK_HANDOFF_CHILD=1, DUPLICATE must NOT appear; got: " + excerpt(fix.err));
  check_ne(fix.code, 1,
           "with bypass, exit must not be 1 (DUPLICATE); got code=" + std::to_string(fix.code) +
               " stderr=" + excerpt(fix.err));
}

void handoff_child_does_not_wipe_inbox() {
  constexpr std::string_view id = "inbox-preserve-test";
  platform::temp_dir home = fixtures::setup_home();
  const fs::path inbox = fixtures::register_listener(home.path(), id) / "inbox";
  std::error_code ec;
  platform::write_file(inbox / "foo.msg", "hello from foo", ec);
  runner::check_ok(ec);
  platform::write_file(inbox / "bar.msg", "hello from bar", ec);
  runner::check_ok(ec);

  run_texts run = run_cli(poll_command(home.path(), id, "2").env("VESK_HANDOFF_CHILD", "1"), "failed to run vesk poll");
  check_ne(run.code, 1, "exit code must not be 1 \xE2\x80\x94 bypass may have failed; stderr: " + excerpt(run.err));
  check_msg(fs::exists(inbox / "foo.msg", ec), "inbox/foo.msg must survive handoff child spawn (no --setup in argv)");
  check_msg(fs::exists(inbox / "bar.msg", ec), "inbox/bar.msg must survive handoff child spawn (no --setup in argv)");
}

void handoff_child_defers_via_sentinel_exit_code() {
  constexpr std::string_view id = "fix-d-defer-test";
  platform::temp_dir install_dir = make_install_dir();
  fixtures::copy_cli_into(install_dir.path());
  const std::string manifest = fixtures::manifest_for_install_path(install_dir.path());
  platform::temp_dir home = fixtures::setup_home(manifest);
  fixtures::register_listener(home.path(), id);

  fixtures::cli_invocation invocation = poll_command(home.path(), id, "10");
  invocation.env("VESK_HANDOFF_CHILD", "1").env("ZOL_TRAMPOLINE_GUARD", "1").time_limit(std::chrono::seconds(20));
  run_texts run = run_cli(invocation, "failed to run vesk poll");
  check_eq(run.code, 42,
           "Fix D: handoff-child must exit with HANDOFF_DEFER_EXIT_CODE (42), got code=" + std::to_string(run.code) +
               " stderr=" + excerpt(run.err) + " stdout=" + excerpt(run.out));
  const std::string marker = "HANDOFF_BUBBLE:" + std::string(id);
  check_msg(contains(run.err, marker), "Fix D: stderr must contain '" + marker + "'; got: " + excerpt(run.err));
  const std::string relay = "HANDOFF:" + std::string(id) + " target=";
  check_msg(!contains(run.err, relay), "Fix D: stderr MUST NOT contain stdio-relay '" + relay +
                                           "'; that would indicate the handoff-child wrongly spawned its own relay "
                                           "child. Got: " +
                                           excerpt(run.err));
}

void chain_root_still_uses_stdio_relay() {}

// ---- under a wrapper ----

void under_wrapper_env_causes_exit_2_and_defer_tag() {
  constexpr std::string_view id = "under-wrap-defer-test";
  platform::temp_dir install_dir = make_install_dir();
  fixtures::copy_cli_into(install_dir.path());
  const std::string manifest = fixtures::manifest_for_install_path(install_dir.path());
  platform::temp_dir home = fixtures::setup_home(manifest);

  fixtures::cli_invocation invocation = poll_command(home.path(), id, "5", true);
  invocation.env("VESK_UNDER_WRAPPER", "1").env("ZOL_TRAMPOLINE_GUARD", "1");
  run_texts run = run_cli(invocation, "failed to run vesk poll");
  check_eq(
      run.code, 2,
      "exit code must be 2 for HANDOFF_DEFER; stderr='" + excerpt(run.err) + "' stdout='" + excerpt(run.out) + "'");
  const std::string marker = "HANDOFF_DEFER:" + std::string(id);
  check_msg(contains(run.err, marker), "stderr must contain '" + marker + "'; got: " + excerpt(run.err));
  check_msg(!contains(run.err, "HANDOFF:" + std::string(id) + " target="),
            "stderr must NOT contain stdio-relay 'HANDOFF:" + std::string(id) + " target='; got: " + excerpt(run.err));
}

void under_wrapper_env_without_handoff_polls_normally() {
  constexpr std::string_view id = "under-wrap-no-handoff-test";
  platform::temp_dir home = fixtures::setup_home();
  fixtures::cli_invocation invocation = poll_command(home.path(), id, "2", true);
  invocation.env("VESK_UNDER_WRAPPER", "1");
  run_texts run = run_cli(invocation, "failed to run vesk poll");
  check_eq(run.code, 0,
           "without handoff, poll must exit 0 on PULSE_TRIGGER; stderr='" + excerpt(run.err) + "' stdout='" +
               excerpt(run.out) + "'");
  check_msg(contains(run.out, "PULSE_TRIGGER"), "stdout must contain PULSE_TRIGGER; got: " + excerpt(run.out));
  check_msg(!contains(run.err, "HANDOFF_DEFER:"),
            "stderr must NOT contain HANDOFF_DEFER when no handoff is pending; got: " + excerpt(run.err));
}

// (cmake/extra_case.cmake adds an example case's function here.)

}  // namespace

#ifdef _WIN32
#define VESK_CASE_FILE "tests\\handoff_integration.cpp"
#else
#define VESK_CASE_FILE "tests/handoff_integration.cpp"
#endif

// Each entry takes its position from where its function's name stands in this file, as read at
// build time; a name without a function, or a function without an entry, fails the build. A new
// case is a function above and its entry below, where its name sorts (docs/adding-a-case.md).
consteval case_positions::position position_of(std::string_view name) {
  for (const auto& p : case_positions::all) {
    if (p.name == name) return p;
  }
  // A consteval function runs during compilation, and reaching a throw there is not a constant
  // expression. A misspelt name therefore stops the build.
  throw "a case entry names no case function of this file";
}

// `#name` turns the function's name into text, so the reported name, the position lookup and the
// function called cannot drift apart. `sizeof` counts the terminating null, hence the minus one: a
// 27-character name at column 6 ends at 6 + 27 = 33, one past its last character.
#define VESK_ENTRY(name, ignored, reason)                                                                     \
  runner::case_entry {                                                                                        \
#name, ignored, reason, VESK_CASE_FILE, position_of(#name).line, position_of(#name).column,               \
        position_of(#name).line, position_of(#name).column + static_cast < std::uint32_t>(sizeof(#name) - 1), \
        runner::expected_outcome::pass, runner::case_kind::integration, name                                  \
  }
#define VESK_CASE(name) VESK_ENTRY(name, false, {})
#define VESK_IGNORED_CASE(name, reason) VESK_ENTRY(name, true, reason)

// `to_array` takes the size from the entries written here. An array declared with the expected
// size would quietly fill a missing entry with an empty one, and the size check below could not
// notice. The entries are in alphabetical order.
constexpr auto listed_cases = std::to_array<runner::case_entry>({
    VESK_IGNORED_CASE(chain_root_still_uses_stdio_relay,
                      "negative-control: long-running subprocess fixture deferred; positive assertion in "
                      "handoff_child_defers_via_sentinel_exit_code"),
    // (cmake/extra_case.cmake adds the example case's entry here, where its name sorts.)
    VESK_CASE(extract_from_missing_plugin),
    VESK_CASE(extract_from_valid_manifest),
    VESK_CASE(handoff_child_defers_via_sentinel_exit_code),
    VESK_CASE(handoff_child_does_not_wipe_inbox),
    VESK_CASE(handoff_child_env_bypasses_duplicate_guard),
    VESK_CASE(handoff_none_when_installpath_has_no_binary),
    VESK_CASE(handoff_none_when_installpath_points_to_same_binary),
    VESK_CASE(handoff_none_when_manifest_malformed_passes_through),
    VESK_CASE(handoff_none_when_manifest_missing_passes_through),
    VESK_CASE(handoff_none_when_zol_bazrow_missing),
    VESK_CASE(is_same_file_literal_path_equality),
    VESK_CASE(is_same_file_nonexistent_pair_returns_false),
    VESK_CASE(trampoline_forwards_to_new_binary),
    VESK_CASE(trampoline_guard_breaks_infinite_loop),
    VESK_CASE(under_wrapper_env_causes_exit_2_and_defer_tag),
    VESK_CASE(under_wrapper_env_without_handoff_polls_normally),
});
// `position_of` catches an entry without a function; this comparison catches the reverse, since a
// function left out of the table makes it one shorter than the generated list.
static_assert(listed_cases.size() == case_positions::all.size(),
              "every case function of this file needs an entry in the table");

// A const object at namespace scope is private to its source file by default. Declaring it extern
// first lets other source files link to the table.
extern const std::array<runner::case_entry, case_positions::all.size()> handoff_cases;
const std::array<runner::case_entry, case_positions::all.size()> handoff_cases = listed_cases;

#ifndef VESK_CASES_NO_MAIN
// With VESK_CASES_NO_MAIN defined, the table can be linked into a program that has its own `main`.
int main(int argc, char** argv) { return runner::run_main(argc, argv, handoff_cases); }
#endif
