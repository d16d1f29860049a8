// The suite run as a test engine runs it: shards, each with its JUnit file, shard status file
// and premature-exit marker; the engine's filter; a malformed shard index.
#include "tests/self/blackbox/harness.hpp"
#include "tests/self/blackbox/report_checks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <regex>

namespace blackbox {
namespace {

std::string without_times(const std::string& document) {
  return std::regex_replace(document, std::regex(R"( time="[0-9.]*")"), R"( time="T")");
}

// The cases a console report shows as run: "test {name} ... ok" or "... ignored, {reason}".
std::vector<std::string> cases_run(const std::string& report) {
  static const std::regex case_line(R"(^test (.*) \.\.\. (ok|ignored.*)$)");
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < report.size()) {
    auto end = report.find('\n', start);
    if (end == std::string::npos) end = report.size();
    std::smatch match;
    const std::string line = report.substr(start, end - start);
    if (std::regex_match(line, match, case_line)) names.push_back(match[1]);
    start = end + 1;
  }
  return names;
}

TEST(test_engine, shards_are_the_whole_selection) {
  const auto& lane = this_lane();
  scratch work;
  constexpr int shards = 3;
  // One thread, so that both documents of a shard list the cases in the same (completion) order.
  auto shard = [&](int index, std::vector<std::string> args) {
    command cmd = lane.suite(std::move(args));
    cmd.env.insert(cmd.env.end(),
                   {{"TEST_TOTAL_SHARDS", std::to_string(shards)}, {"TEST_SHARD_INDEX", std::to_string(index)}});
    return cmd;
  };
  // The shards run at the same time, as an engine runs them; then the same with --format junit.
  std::vector<std::unique_ptr<process>> runs, junit_runs;
  for (int index = 0; index < shards; ++index) {
    const std::string n = std::to_string(index);
    command cmd = shard(index, {"--test-threads", "1"});
    cmd.env.insert(cmd.env.end(), {{"XML_OUTPUT_FILE", lane.native(work / ("shard" + n + ".xml"))},
                                   {"TEST_SHARD_STATUS_FILE", lane.native(work / ("status" + n))},
                                   {"TEST_PREMATURE_EXIT_FILE", lane.native(work / ("marker" + n))}});
    runs.push_back(std::make_unique<process>(cmd));
  }
  std::vector<outcome> results;
  for (auto& started : runs) results.push_back(started->wait(300s));
  for (int index = 0; index < shards; ++index) {
    command cmd = shard(index, {"--test-threads", "1", "-Z", "unstable-options", "--format", "junit"});
    cmd.env.emplace_back("VESK_TEST_EXPERIMENTAL", "1");
    junit_runs.push_back(std::make_unique<process>(cmd));
  }

  std::vector<std::string> all_run;
  for (int index = 0; index < shards; ++index) {
    SCOPED_TRACE("shard " + std::to_string(index));
    const std::string n = std::to_string(index);
    const auto& result = results[static_cast<std::size_t>(index)];
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(fs::exists(work / ("status" + n))) << "the shard status file was not touched";
    EXPECT_FALSE(fs::exists(work / ("marker" + n))) << "the premature-exit marker stayed after a normal end";
    // The console report stays on standard output.
    EXPECT_NE(result.out.find("\ntest result: ok."), std::string::npos) << "no console report:\n" << result.out;
    const auto names = cases_run(result.out);
    EXPECT_FALSE(names.empty()) << "the shard ran nothing";
    all_run.insert(all_run.end(), names.begin(), names.end());

    const auto junit = junit_runs[static_cast<std::size_t>(index)]->wait(300s);
    EXPECT_EQ(junit.status, 0) << junit.err;
    EXPECT_EQ(without_times(read_file(work / ("shard" + n + ".xml"))), without_times(junit.out))
        << "XML_OUTPUT_FILE differs from --format junit";
  }
  // Disjoint, and together the whole selection: every case of the table.
  std::vector<std::string> table;
  for (const auto& entry : case_table(lane)) table.push_back(entry.name);
  std::sort(table.begin(), table.end());
  std::sort(all_run.begin(), all_run.end());
  EXPECT_EQ(std::adjacent_find(all_run.begin(), all_run.end()), all_run.end()) << "a case ran in more than one shard";
  EXPECT_EQ(all_run, table) << "the shards together are not the whole selection";
}

TEST(test_engine, filter_and_malformed_index) {
  const auto& lane = this_lane();
  // The engine's filter, as if given on the command line.
  command filtered = lane.suite();
  filtered.env.emplace_back("TESTBRIDGE_TEST_ONLY", "extract_from");
  process filter_run(filtered);
  // A malformed index stops the runner before anything runs.
  command malformed = lane.suite();
  malformed.env.insert(malformed.env.end(), {{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "3"}});
  const auto refused = run(malformed, 120s);
  EXPECT_EQ(refused.status, 101);
  EXPECT_NE(refused.err.find("TEST_SHARD_INDEX is `3`, should be below TEST_TOTAL_SHARDS (3)."), std::string::npos)
      << "no clear message: " << refused.err;
  EXPECT_EQ(refused.out, "") << "a malformed setting still ran cases";

  const auto table = case_table(lane);
  const auto selected = std::count_if(table.begin(), table.end(), [](const auto& entry) {
    return entry.name.find("extract_from") != std::string::npos;
  });
  const auto result = filter_run.wait(300s);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("\nrunning " + std::to_string(selected) + " tests\n"), std::string::npos)
      << "TESTBRIDGE_TEST_ONLY did not select the extract_from cases:\n"
      << result.out;
}

}  // namespace
}  // namespace blackbox
