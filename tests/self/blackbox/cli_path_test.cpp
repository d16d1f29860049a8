// The CLI path a suite is built against, as given.
#include "tests/self/blackbox/harness.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace blackbox {
namespace {

// A CLI path that holds a backslash (an ordinary character in a POSIX file name), quotes and a
// dollar sign is run at exactly that path: the stand-in lies there, and a CLI that fails every
// case lies at the decoy, the path the characters would make if they were taken as separators
// or dropped.
TEST(cli_path, kept_as_given) {
  const auto& lane = this_lane();
  if (lane.windows) GTEST_SKIP() << "a backslash separates folders on Windows";
  scratch work;
  const fs::path cli = lane.program("odd_path_cli"), decoy = lane.program("odd_path_decoy");
  for (const auto& [from, to] : {std::pair{lane.program("stand_in"), cli}, std::pair{lane.program("fake"), decoy}}) {
    fs::remove_all(to.parent_path());
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to);
  }
  fs::create_directory(work / "tmp");
  command cmd = lane.in_temp_dir(lane.suite({}, "odd_path_suite"), work / "tmp");
  // The fake fails on a name it does not know; the stand-in reads no such setting.
  cmd.env.emplace_back("VESK_FAKE", "decoy");
  const auto result = run(cmd);
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_TRUE(fs::is_empty(work / "tmp")) << "left in the temporary directory";
  for (const auto& placed : {cli, decoy}) fs::remove_all(placed.parent_path());
}

// A CLI path with a line break is refused when configuring, with a message that names it.
TEST(cli_path, line_break_refused) {
  scratch work;
  const fs::path script = work / "line_break.cmake";
  std::ofstream(script) << "include(\"" << (this_lane().source_dir / "cmake/cli_path.cmake").string() << "\")\n"
                        << "vesk_cli_path_definitions(no_target \"/opt/vesk\\nbuild/vesk.exe\")\n"
                        << "message(FATAL_ERROR \"not refused\")\n";
  const auto result = run({.argv = {VESK_CMAKE, "-P", script.string()}}, 120s);
  EXPECT_NE(result.status, 0);
  EXPECT_TRUE(std::regex_search(result.err, std::regex("VESK_CLI_PATH holds a line break, [^\n]*: /opt/vesk")))
      << result.err;
}

// Text with each run of white space as one space: CMake wraps its messages.
std::string one_line(const std::string& text) { return std::regex_replace(text, std::regex("\\s+"), " "); }

// A CLI that the suite cannot test stops configuring, with a message that names VESK_CLI_PATH
// and the path: a relative path that names no target, a path where nothing lies, a file not
// called vesk.exe, and (VESK_CLI_PATH empty) a parent's target vesk whose file is not vesk.exe;
// nor may the CLI be installed under another name. Configured as a parent's subproject, the way
// the fourth one happens.
TEST(cli_path, a_cli_the_cases_cannot_use_is_refused_when_configuring) {
  const auto& lane = this_lane();
  if (lane.windows || !lane.sanitize.empty()) GTEST_SKIP() << "the project's CMake code: native release lane only";
  scratch work;
  std::ofstream(work / "CMakeLists.txt") << "cmake_minimum_required(VERSION 3.25)\n"
                                         << "project(parent LANGUAGES CXX)\n"
                                         << "add_executable(vesk main.cpp)\n"
                                         << "add_subdirectory(\"" << lane.source_dir.string() << "\" suite)\n";
  std::ofstream(work / "main.cpp") << "int main() {}\n";
  std::ofstream(work / "vesk") << "not vesk.exe\n";
  std::ofstream(work / "vesk.exe") << "a vesk.exe\n";
  const std::string missing = (work / "none/vesk.exe").string(), misnamed = (work / "vesk").string();
  const struct {
    std::string cli_path;
    std::string message;
    std::string installed_cli = "";  // last: the cache keeps it
  } rows[] = {
      {"",
       "VESK_CLI_PATH is empty, so the suite tests the target vesk, whose file is vesk, not vesk.exe: the cases "
       "copy the CLI by its file name and expect vesk.exe in its folder. Name the target's file so: "
       "set_target_properties(vesk PROPERTIES OUTPUT_NAME vesk SUFFIX \".exe\")"},
      {"bad/vesk.exe",
       "VESK_CLI_PATH is bad/vesk.exe, but this build has no target of that name, and it is no "
       "absolute path."},
      {missing, "VESK_CLI_PATH names " + missing + ", where no file exists."},
      {misnamed, "VESK_CLI_PATH names " + misnamed + ", whose file name is vesk, not vesk.exe"},
      {(work / "vesk.exe").string(),
       "VESK_HANDOFF_INSTALLED_CLI names /opt/bin/vesk, whose file name is vesk, not vesk.exe", "/opt/bin/vesk"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.cli_path);
    command configure{.argv = {VESK_CMAKE, "-S", work.path().string(), "-B", (work / "build").string(), "-G", "Ninja",
                               "-DVESK_CLI_PATH=" + row.cli_path}};
    // (The install's default follows the setting only while the cache holds no choice of its own.)
    if (!row.installed_cli.empty())
      configure.argv.insert(configure.argv.end(),
                            {"-UVESK_HANDOFF_INSTALL", "-DVESK_HANDOFF_INSTALLED_CLI=" + row.installed_cli});
    const auto result = run(configure, 120s);
    EXPECT_NE(result.status, 0) << "configured";
    EXPECT_NE(one_line(result.err).find(row.message), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace blackbox
