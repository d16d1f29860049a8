// The suite as a subproject of a CLI's own tree (tests/self/parent): built once, it shows what the
// parent's developers rely on. Nothing of the subproject is built but the suite, against the
// parent's CLI, compiled with the parent's JSON target and without -Werror; each case is a CTest
// test under both discovery modes (the ignored one skipped; -j, -R and the JUnit output work);
// and `cmake --install` does what the suite's settings say, changed on the same tree: the CLI
// alone by default, a refusal that says what to set, or a suite built against the installed CLI
// that runs once the build tree is gone. The parent builds a copy of the tree with one more case,
// added as a user adds one (cmake/extra_case.cmake): every count here comes from the
// suite's own listing.
#include "tests/self/blackbox/harness.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string_view>

namespace blackbox {
namespace {

// The parent builds the suite from scratch; on two busy cores that takes minutes.
constexpr auto build_bound = 840s;

// A host tool run to its end in `cwd`, both outputs kept together as a log.
struct tool_run {
  int status;
  std::string log;
};

tool_run tool(std::vector<std::string> argv, const fs::path& cwd = {}, std::chrono::milliseconds bound = 300s) {
  command cmd;
  cmd.argv = std::move(argv);
  cmd.cwd = cwd;
  cmd.unset = runner_settings();
  const outcome result = run(cmd, bound);
  if (result.timed_out) return {-1, result.out + result.err + "\n(killed: it outlived its bound)"};
  return {result.status, result.out + result.err};
}

// Asserts that a tool run ended well; on failure the message carries its log.
#define ASSERT_RAN(run, what) ASSERT_EQ((run).status, 0) << (what) << ":\n" << (run).log

std::size_t count_lines(const std::string& text, const std::regex& pattern) {
  std::istringstream lines(text);
  std::size_t count = 0;
  for (std::string line; std::getline(lines, line);)
    if (std::regex_search(line, pattern)) ++count;
  return count;
}

std::string xpath(const fs::path& file, const std::string& expression) {
  tool_run result = tool({"xmllint", "--xpath", expression, file.string()});
  if (result.status != 0) return "(xmllint failed: " + result.log + ")";
  while (!result.log.empty() && result.log.back() == '\n') result.log.pop_back();
  return result.log;
}

// The case names a suite lists, those of its ignored cases apart.
struct listed_names {
  std::vector<std::string> run, ignored;
};

listed_names listed(const fs::path& suite) {
  listed_names names;
  for (const bool ignored : {false, true}) {
    std::vector<std::string> argv = {suite.string(), "--list"};
    if (ignored) argv.emplace_back("--ignored");
    std::istringstream lines(tool(argv).log);
    for (std::string line; std::getline(lines, line);) {
      if (!line.ends_with(": test")) continue;
      line.resize(line.size() - 6);
      if (ignored) {
        names.ignored.push_back(line);
        std::erase(names.run, line);
      } else {
        names.run.push_back(line);
      }
    }
  }
  return names;
}

TEST(parent, one_build_covers_both_discovery_modes_and_every_install_outcome) {
  const lane& lane = this_lane();
  if (lane.windows || !lane.sanitize.empty())
    GTEST_SKIP() << "the parent builds with the host's plain compiler: native release lane only";
  const scratch work;
  const fs::path build = work / "build";
  const fs::path json = work / "json";
  const fs::path src = work / "suite";

  // The tree as a user who added a case has it (its build folders left out).
  fs::create_directories(src);
  for (const auto& entry : fs::directory_iterator(lane.source_dir)) {
    const std::string name = entry.path().filename().string();
    if (name != "build" && !name.starts_with('.')) fs::copy(entry.path(), src / name, fs::copy_options::recursive);
  }
  ASSERT_RAN(tool({VESK_CMAKE, "-DSOURCE=" + (lane.source_dir / "tests/handoff_integration.cpp").string(),
                   "-DOUTPUT=" + (src / "tests/handoff_integration.cpp").string(), "-P",
                   (lane.source_dir / "cmake/extra_case.cmake").string()}),
             "add the example case");

  // The parent's own copy of the JSON header, in a folder of its own.
  fs::create_directories(json);
  fs::copy("/usr/include/nlohmann", json / "nlohmann", fs::copy_options::recursive);
  std::vector<std::string> configure = {VESK_CMAKE, "-S", (src / "tests/self/parent").string(), "-B", build.string()};
  for (std::string option : {"-G", "Ninja", "-DCMAKE_MAKE_PROGRAM=" VESK_NINJA, "-DCMAKE_BUILD_TYPE=Release"})
    configure.push_back(option);
  configure.push_back("-DSUITE_SOURCE=" + src.string());
  configure.push_back("-DOWN_JSON=" + json.string());
  configure.push_back("-DCMAKE_EXPORT_COMPILE_COMMANDS=ON");
  // Compiled objects come from the cache where there is one (a rerun takes seconds, not minutes).
  if (std::getenv("CMAKE_CXX_COMPILER_LAUNCHER") == nullptr && !find_program("ccache").empty())
    configure.push_back("-DCMAKE_CXX_COMPILER_LAUNCHER=ccache");
  ASSERT_RAN(tool(configure), "configure");

  // The subproject brings the suite and its libraries only.
  const tool_run targets = tool({VESK_CMAKE, "--build", build.string(), "--target", "help"});
  ASSERT_RAN(targets, "the target list");
  for (const char* unwanted : {"vesk_handoff_stand_in", "vesk_unit_tests", "vesk_bench", "vesk_fake"}) {
    EXPECT_EQ(count_lines(targets.log, std::regex("^" + std::string(unwanted) + ":")), 0u)
        << "the subproject defines " << unwanted;
  }

  // Building the suite alone builds the CLI it tests first, and the suite points at that CLI.
  ASSERT_RAN(tool({VESK_CMAKE, "--build", build.string(), "-j2", "--target", "handoff_integration"}, {}, build_bound),
             "build the suite");
  EXPECT_EQ(::access((build / "vesk.exe").c_str(), X_OK), 0)
      << "building the suite did not build the parent's vesk.exe";
  bool pointed = false;
  for (const auto& entry : fs::recursive_directory_iterator(build)) {
    if (entry.path().filename() == "vesk_cli_path.hpp" &&
        entry.path().parent_path().filename() == "vesk_handoff_cli_path")
      pointed = read_file(entry.path()).find("(" + (build / "vesk.exe").string() + ")") != std::string::npos;
  }
  EXPECT_TRUE(pointed) << "the suite is not built against " << (build / "vesk.exe");

  // The case file's compile line: the parent's JSON folder, nothing under /usr/include, no
  // -Werror; and the header the compiler read was the parent's copy.
  const auto commands = nlohmann::json::parse(read_file(build / "compile_commands.json"));
  const auto cases = std::find_if(commands.begin(), commands.end(), [&](const nlohmann::json& entry) {
    return entry.at("file").get<std::string>() == (src / "tests/handoff_integration.cpp").string();
  });
  ASSERT_NE(cases, commands.end()) << "no compile line for the case file";
  const std::string line = cases->at("command");
  // The generator quotes a folder whose path holds a space.
  EXPECT_TRUE(line.find("-I" + json.string() + ' ') != std::string::npos ||
              line.find("-I\"" + json.string() + "\" ") != std::string::npos)
      << "not compiled against the parent's JSON target: " << line;
  EXPECT_EQ(line.find("/usr/include"), std::string::npos) << "a path under /usr/include on the include line: " << line;
  EXPECT_EQ(line.find("-Werror"), std::string::npos) << "the subproject turns warnings into errors: " << line;
  std::smatch object;
  ASSERT_TRUE(std::regex_search(line, object, std::regex(" -o (\\S+) "))) << "no object file on the line: " << line;
  const tool_run deps = tool({VESK_NINJA, "-C", build.string(), "-t", "deps", object[1].str()});
  ASSERT_RAN(deps, "ninja -t deps");
  // (The compiler cache may write the paths under its base folder relative.)
  EXPECT_NE(deps.log.find("json/nlohmann/json.hpp"), std::string::npos)
      << "the case file did not read the parent's json.hpp";
  EXPECT_EQ(deps.log.find("/usr/include/nlohmann"), std::string::npos) << "the case file read the system's JSON header";

  // The rest: the listing that turns the cases into tests after the build.
  ASSERT_RAN(tool({VESK_CMAKE, "--build", build.string(), "-j2"}, {}, build_bound), "build");
  fs::path suite;
  for (const auto& entry : fs::recursive_directory_iterator(build))
    if (entry.path().filename() == "handoff_integration" && entry.is_regular_file()) suite = entry.path();
  ASSERT_FALSE(suite.empty()) << "no handoff_integration in " << build;
  const listed_names names = listed(suite);
  ASSERT_EQ(std::count(names.run.begin(), names.run.end(), "example_list_in_an_empty_home_exits_0"), 1)
      << "the suite does not list the added case";
  const std::string passing = std::to_string(names.run.size());
  const std::string tests = std::to_string(2 * (names.run.size() + names.ignored.size()));

  // Every case under both discovery modes, in parallel, with a JUnit file.
  const fs::path junit = work / "ctest.xml";
  const tool_run all = tool({VESK_CTEST, "-j2", "--output-junit", junit.string()}, build);
  ASSERT_RAN(all, "ctest -j2");
  EXPECT_NE(all.log.find("100% tests passed, 0 tests failed out of " + tests), std::string::npos) << all.log;
  for (const std::string prefix : {"", "pre_test\\."}) {
    for (const std::string& name : names.ignored) {
      EXPECT_EQ(count_lines(all.log, std::regex(": " + prefix + name + " .*Skipped")), 1u)
          << "the ignored case " << name << " is not skipped (" << prefix << "):\n"
          << all.log;
    }
    EXPECT_EQ(count_lines(all.log, std::regex(": " + prefix + "[a-z0-9_]+ \\.+ +Passed ")), names.run.size())
        << "not " << passing << " passed (" << prefix << "):\n"
        << all.log;
  }
  EXPECT_EQ(xpath(junit, "string(/testsuite/@tests)"), tests);
  EXPECT_EQ(xpath(junit, "string(/testsuite/@failures)"), "0");
  EXPECT_EQ(xpath(junit, "count(/testsuite/testcase[@status=\"notrun\"][skipped])"),
            std::to_string(2 * names.ignored.size()));
  for (const std::string& ignored : names.ignored) {
    for (const std::string& name : {ignored, "pre_test." + ignored}) {
      EXPECT_EQ(xpath(junit, "count(/testsuite/testcase[skipped][@name=\"" + name + "\"])"), "1") << name;
    }
  }

  // Selection by name: each test runs exactly its own case.
  const tool_run selected = tool({VESK_CTEST, "-R", "^extract_", "-V"}, build);
  ASSERT_RAN(selected, "ctest -R");
  EXPECT_NE(selected.log.find("100% tests passed, 0 tests failed out of 2"), std::string::npos) << selected.log;
  EXPECT_EQ(count_lines(selected.log, std::regex("running 1 test$")), 2u) << "a test ran more than one case";
  EXPECT_EQ(count_lines(selected.log, std::regex("--exact\"? \"?extract_from_valid_manifest")), 1u)
      << "the test does not use --exact:\n"
      << selected.log;

  // By default the subproject installs nothing: the parent's CLI goes alone.
  const fs::path alone = work / "alone";
  ASSERT_RAN(tool({VESK_CMAKE, "--install", build.string(), "--prefix", alone.string()}), "install");
  EXPECT_EQ(::access((alone / "bin/vesk.exe").c_str(), X_OK), 0) << "the parent's CLI was not installed";
  EXPECT_FALSE(fs::exists(alone / "bin/handoff_integration")) << "the subproject installed the suite unasked";

  // Asked for the suite without saying where the CLI goes: refused, saying what to set.
  const fs::path refused = work / "refused";
  ASSERT_RAN(tool({VESK_CMAKE, build.string(), "-DVESK_HANDOFF_INSTALL=ON"}), "configure to install the suite");
  const tool_run refusal = tool({VESK_CMAKE, "--install", build.string(), "--prefix", refused.string()});
  EXPECT_NE(refusal.status, 0) << "the suite against a CLI in the build tree installed";
  EXPECT_NE(refusal.log.find("Set VESK_HANDOFF_INSTALLED_CLI to the absolute path"), std::string::npos) << refusal.log;
  EXPECT_FALSE(fs::exists(refused / "bin/handoff_integration")) << "the refused suite was installed anyway";

  // Told where the CLI goes (which alone asks for the install): a suite built against that path
  // (one more file compiled) is installed, and runs every case that starts the CLI once the
  // build tree is gone.
  const fs::path prefix = work / "prefix";
  ASSERT_RAN(tool({VESK_CMAKE, build.string(), "-UVESK_HANDOFF_INSTALL",
                   "-DVESK_HANDOFF_INSTALLED_CLI=" + (prefix / "bin/vesk.exe").string()}),
             "configure with the installed CLI");
  ASSERT_RAN(tool({VESK_CMAKE, "--build", build.string(), "-j2"}, {}, build_bound), "build the installed suite");
  ASSERT_RAN(tool({VESK_CMAKE, "--install", build.string(), "--prefix", prefix.string()}), "install");
  fs::remove_all(build);
  const tool_run installed = tool({(prefix / "bin/handoff_integration").string()});
  ASSERT_RAN(installed, "the installed suite without the build tree");
  EXPECT_EQ(count_lines(installed.log, std::regex("^test result: ok\\. " + passing + " passed")), 1u) << installed.log;
}

}  // namespace
}  // namespace blackbox
