// Tests of the script that reruns the CLI: quoting for each shell, the script's text, and a real
// shell running it.
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "runner/reproduce.hpp"

#include "tests/self/support/golden.hpp"
#include "tests/self/support/test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef _WIN32
#include "platform/win32.hpp"
#endif

namespace {

namespace fs = std::filesystem;
using runner::recorded_run;

struct quoting_case {
  std::string text;
  std::string sh;   // as one word of a POSIX shell
  std::string cmd;  // as a line of a batch file
};

TEST(reproduce_test, values_are_quoted_for_each_shell) {
  const quoting_case cases[] = {
      {"plain/path.exe", "plain/path.exe", "plain/path.exe"},
      {"key=a,b:c@d+e%f", "key=a,b:c@d+e%f", "key=a,b:c@d+e%%f"},
      {"", "''", ""},
      {"two words", "'two words'", "two words"},
      {"it's", "'it'\\''s'", "it's"},
      {"''", "''\\'''\\'''", "''"},
      {"$HOME `id` $(id)", "'$HOME `id` $(id)'", "$HOME `id` $^(id^)"},
      {"%PATH% %% %~dp0", "'%PATH% %% %~dp0'", "%%PATH%% %%%% %%~dp0"},
      {"!PATH! a&b|c<d>e^f", "'!PATH! a&b|c<d>e^f'", "!PATH! a^&b^|c^<d^>e^^f"},
      // cmd opens and closes quoting at every quote, escapes or not.
      {"\"a&b\" c&d", "'\"a&b\" c&d'", "\"a&b\" c^&d"},
      {"a\\\"b&c\"&", "'a\\\"b&c\"&'", "a\\\"b&c\"^&"},
      {"\"^", "'\"^'", "\"^"},
      {"back\\slash\\", "'back\\slash\\'", "back\\slash\\"},
      {"*?[a]~#;", "'*?[a]~#;'", "*?[a]~#;"},
      {"\xE6\x97\xA5\xE6\x9C\xAC \xC3\xA9", "'\xE6\x97\xA5\xE6\x9C\xAC \xC3\xA9'", "\xE6\x97\xA5\xE6\x9C\xAC \xC3\xA9"},
      {"line\nbreak\ttab", "'line\nbreak\ttab'", "line\nbreak\ttab"},
  };
  for (const quoting_case& c : cases) {
    EXPECT_EQ(runner::sh_word(c.text), c.sh) << c.text;
    EXPECT_EQ(runner::cmd_line(c.text), c.cmd) << c.text;
  }
}

// Two copies of the CLI, one failed; runs with a changed and a removed variable, a time limit
// not reached and one reached, a failed start and a value with a line break, which a batch file
// cannot pass on.
runner::case_record sample_record(bool windows) {
  const std::string home = windows ? "C:\\Temp\\.tmpAbc123" : "/tmp/.tmpAbc123";
  const std::string cli = windows ? "C:\\build\\vesk.exe" : "/build/vesk.exe";
  const std::string cwd = windows ? "C:\\work dir" : "/work dir";
  const std::string install = windows ? "C:\\Temp\\.tmpXyz789\\vesk.exe" : "/tmp/.tmpXyz789/vesk.exe";
  runner::case_record record;
  record.copies = {{cli, install, ""}, {cli, install, "No space left on device"}};
  std::vector<recorded_run>& runs = record.runs;
  runs.resize(4);
  runs[0].request.program = cli;
  runs[0].request.args = {"list"};
  runs[0].request.env = {{"HOME", home}, {"ZOL_HOME", home + (windows ? "\\.zol" : "/.zol")}};
  runs[0].request.env_unset = {"VESK_HANDOFF_CHILD", "ZOL_TRAMPOLINE_GUARD"};
  runs[0].working_dir = cwd;
  runs[0].exit_code = 0;
  runs[1] = runs[0];
  runs[1].request.args = {"poll", "it's 100%", "--pulse-interval", "10"};
  runs[1].request.env.emplace_back("ZOL_TRAMPOLINE_GUARD", "1");
  runs[1].request.time_limit = std::chrono::seconds(20);
  runs[1].exit_code = -1073741819;
  runs[2] = runs[0];
  runs[2].request.args = {"two\nlines"};
  runs[2].exit_code.reset();
  runs[2].error = "No such file or directory";
  runs[3] = runs[1];
  runs[3].exit_code = 1;
  runs[3].limit_reached = true;
  return record;
}

TEST(reproduce_test, script_texts_match_golden) {
  test_support::expect_golden(platform::path_from_utf8(VESK_GOLDEN_DIR "/reproduce.sh.txt"),
                              runner::reproduce_script("some_case", sample_record(false), runner::script_shell::sh));
  test_support::expect_golden(platform::path_from_utf8(VESK_GOLDEN_DIR "/reproduce.cmd.txt"),
                              runner::reproduce_script("some_case", sample_record(true), runner::script_shell::cmd));
  EXPECT_EQ(runner::reproduce_script("quiet_case", {}, runner::script_shell::sh),
            "#!/bin/sh\n"
            "# Reruns the CLI as the case quiet_case ran it: the same program, arguments and\n"
            "# working directory, in the same order, with no input. Each run has the environment of whoever\n"
            "# starts this script, with the variables the case set or removed changed as below; whatever\n"
            "# else the suite's environment held (a setting the CLI reads, say) must be set again here.\n"
            "# The case's folders stay as its runs left them, so each run here starts from what the runs\n"
            "# before it changed.\n"
            "\n"
            "# The case ran the CLI no time.\n");
}

#ifdef _WIN32
// wine's cmd (8.0) reads batch files in the OEM code page whatever chcp says; Windows reads the
// lines after `chcp 65001` as UTF-8.
bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }
#endif

// The nasty values of the table above that this platform's shell can pass on.
std::vector<std::string> round_trip_values() {
  std::vector<std::string> values = {
      "two words",
      " lead and trail ",
      "it's",
      "say \"hi\"",
      "$HOME `id` $(id)",
      "%PATH% %% %~dp0",
      "!PATH! a&b|c<d>e^f ( ) ;,=",
      "a\\\"b&c\"&",
      "\"",
      "back\\slash\\",
      "*?[a]~#",
      "-dash",
      "tab\there",
  };
#ifdef _WIN32
  if (!under_wine()) values.emplace_back("\xE6\x97\xA5\xE6\x9C\xAC \xC3\xA9");
#else
  values.emplace_back("\xE6\x97\xA5\xE6\x9C\xAC \xC3\xA9");
  values.emplace_back("line\nbreak");
#endif
  return values;
}

// The script is run by the platform's own shell: every value reaches the child unchanged, a
// variable of the shell's environment that the run removes is gone, each run starts in its
// working directory, and the script ends with the last run's exit code.
TEST(reproduce_test, the_shell_passes_every_value_on_unchanged) {
  std::error_code ec;
  const platform::temp_dir dir = platform::make_temp_dir(ec);
  ASSERT_FALSE(ec) << ec.message();
  const std::vector<std::string> values = round_trip_values();
#ifdef _WIN32
  const fs::path work = dir.path() / platform::path_from_utf8("work %PATH% & ^ !x! '$");
#else
  const fs::path work = dir.path() / platform::path_from_utf8("work %PATH% & ^ !x! '$\" \xC3\xA9");
#endif
  fs::create_directory(work);
  // The child runs from a copy in the temporary folder: under wine the script's paths must stay
  // within ASCII (above), and the build folder's may not.
  const fs::path child = dir.path() / platform::path_from_utf8(VESK_TEST_CHILD).filename();
  platform::copy_executable(platform::path_from_utf8(VESK_TEST_CHILD), child, ec);
  ASSERT_FALSE(ec) << ec.message();

  runner::case_record record;
  std::vector<recorded_run>& runs = record.runs;
  runs.resize(4);
  for (recorded_run& run : runs) {
    run.request.program = platform::path_to_utf8(child);
    run.working_dir = platform::path_to_utf8(dir.path());
    run.exit_code = 0;
  }
  runs[0].request.args = {"args", ""};
  runs[0].request.args.insert(runs[0].request.args.end(), values.begin(), values.end());
  std::string expected = "[]\n";
  for (const std::string& value : values) expected += "[" + value + "]\n";

  runs[1].request.args = {"env", "REPRODUCE_GONE"};
  runs[1].request.env_unset = {"REPRODUCE_GONE"};
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string name = "REPRODUCE_" + std::to_string(i);
    runs[1].request.args.push_back(name);
    runs[1].request.env.emplace_back(name, values[i]);
    expected += name + "=" + values[i] + "\n";
  }
  runs[2].request.args = {"cwd"};
  runs[2].working_dir = platform::path_to_utf8(work);
  expected += platform::path_to_utf8(work) + "\n";
  runs[3].request.args = {"exit", "7"};

  const fs::path script = dir.path() / runner::script_name(runner::native_shell);
  platform::write_file(script, runner::reproduce_script("a_case", record, runner::native_shell), ec);
  ASSERT_FALSE(ec) << ec.message();
  // Set where the script runs: the run that removes it must not pass it on.
  const test_support::scoped_env gone("REPRODUCE_GONE", "still here");
  platform::run_request shell;
#ifdef _WIN32
  shell.program = platform::get_env("ComSpec").value_or("C:\\windows\\system32\\cmd.exe");
  shell.args = {"/c", platform::path_to_utf8(script)};
#else
  shell.program = "/bin/sh";
  shell.args = {platform::path_to_utf8(script)};
#endif
  shell.time_limit = std::chrono::seconds(60);
  const platform::run_result result = platform::run(shell, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(result.exit_code, 7);
}

}  // namespace
