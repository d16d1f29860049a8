// The CLI path a suite is built against, as given.
#include "harness.hpp"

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

}  // namespace
}  // namespace blackbox
