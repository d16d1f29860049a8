// Tests of the test-engine settings: reading them, dealing out shards, the marker files.
#include "runner/engine_protocol.hpp"
#include "tests/self/support/test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

namespace {

using test_support::env_map;
using test_support::fake_env;
using test_support::fake_getenv;

std::variant<runner::test_engine_settings, runner::setting_error> read(env_map env) {
  fake_env = std::move(env);
  return runner::read_test_engine_settings(fake_getenv);
}

TEST(engine_protocol_test, unset_or_empty_settings_change_nothing) {
  for (const env_map& env : {env_map{}, env_map{{"TEST_TOTAL_SHARDS", ""},
                                                {"TEST_SHARD_INDEX", ""},
                                                {"XML_OUTPUT_FILE", ""},
                                                {"TESTBRIDGE_TEST_ONLY", ""},
                                                {"TEST_SHARD_STATUS_FILE", ""},
                                                {"TEST_PREMATURE_EXIT_FILE", ""}}}) {
    const auto result = read(env);
    ASSERT_TRUE(std::holds_alternative<runner::test_engine_settings>(result));
    const auto& s = std::get<runner::test_engine_settings>(result);
    EXPECT_FALSE(s.sharding || s.shard_status_file || s.xml_output_file || s.test_only || s.premature_exit_file);
  }
}

TEST(engine_protocol_test, reads_every_setting) {
  const auto result = read({{"TEST_TOTAL_SHARDS", "+3"},
                            {"TEST_SHARD_INDEX", "2"},
                            {"XML_OUTPUT_FILE", "out.xml"},
                            {"TESTBRIDGE_TEST_ONLY", "extract"},
                            {"TEST_SHARD_STATUS_FILE", "status"},
                            {"TEST_PREMATURE_EXIT_FILE", "marker"}});
  ASSERT_TRUE(std::holds_alternative<runner::test_engine_settings>(result));
  const auto& s = std::get<runner::test_engine_settings>(result);
  ASSERT_TRUE(s.sharding);
  EXPECT_EQ(s.sharding->index, 2u);
  EXPECT_EQ(s.sharding->total, 3u);
  EXPECT_EQ(s.xml_output_file, "out.xml");
  EXPECT_EQ(s.test_only, "extract");
  EXPECT_EQ(s.shard_status_file, "status");
  EXPECT_EQ(s.premature_exit_file, "marker");

  runner::run_options options;
  options.filters = {"given"};
  runner::apply_test_engine_filter(options, s);
  EXPECT_EQ(options.filters, (std::vector<std::string>{"given", "extract"}));
}

TEST(engine_protocol_test, malformed_shards_stop_with_a_message) {
  struct row {
    env_map env;
    std::string message;
  };
  const std::vector<row> rows = {
      {{{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "3"}},
       "TEST_SHARD_INDEX is `3`, should be below TEST_TOTAL_SHARDS (3)."},
      {{{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "-1"}}, "TEST_SHARD_INDEX is `-1`, should be a number."},
      {{{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "one"}}, "TEST_SHARD_INDEX is `one`, should be a number."},
      {{{"TEST_TOTAL_SHARDS", "0"}, {"TEST_SHARD_INDEX", "0"}},
       "TEST_TOTAL_SHARDS is `0`, should be a positive integer."},
      {{{"TEST_TOTAL_SHARDS", "3 "}, {"TEST_SHARD_INDEX", "0"}},
       "TEST_TOTAL_SHARDS is `3 `, should be a positive integer."},
      {{{"TEST_TOTAL_SHARDS", "99999999999999999999"}, {"TEST_SHARD_INDEX", "0"}},
       "TEST_TOTAL_SHARDS is `99999999999999999999`, should be a positive integer."},
      {{{"TEST_TOTAL_SHARDS", "3"}},
       "TEST_TOTAL_SHARDS is set but TEST_SHARD_INDEX is not; an engine that shards sets both."},
      {{{"TEST_SHARD_INDEX", "0"}},
       "TEST_SHARD_INDEX is set but TEST_TOTAL_SHARDS is not; an engine that shards sets both."},
  };
  for (const row& r : rows) {
    const auto result = read(r.env);
    ASSERT_TRUE(std::holds_alternative<runner::setting_error>(result)) << r.message;
    EXPECT_EQ(std::get<runner::setting_error>(result).message, r.message);
  }
}

TEST(engine_protocol_test, shards_are_disjoint_and_cover_the_selection) {
  std::vector<runner::case_entry> entries(17);
  std::vector<runner::selected_case> selected;
  for (auto& e : entries) selected.push_back({&e, false});
  for (std::size_t total : {1u, 2u, 3u, 17u, 20u}) {
    std::multiset<const runner::case_entry*> seen;
    for (std::size_t index = 0; index < total; ++index) {
      const auto mine = runner::cases_of_shard(selected, {index, total});
      EXPECT_LE(mine.size(), (selected.size() + total - 1) / total);
      EXPECT_GE(mine.size(), selected.size() / total);
      for (const auto& c : mine) seen.insert(c.entry);
    }
    EXPECT_EQ(seen.size(), selected.size()) << total << " shards";
    EXPECT_EQ(std::set<const runner::case_entry*>(seen.begin(), seen.end()).size(), selected.size());
  }
}

TEST(engine_protocol_test, the_marker_exists_until_a_normal_end) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("vesk_test_engine_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::create_directories(dir);
  runner::test_engine_settings settings;
  settings.premature_exit_file = (dir / "marker").string();
  settings.shard_status_file = (dir / "status").string();
  {
    runner::test_engine_session session(settings);
    ASSERT_FALSE(session.start());
    EXPECT_TRUE(std::filesystem::exists(dir / "marker"));
    EXPECT_TRUE(std::filesystem::exists(dir / "status"));
    session.finish();
    EXPECT_FALSE(std::filesystem::exists(dir / "marker"));
    EXPECT_TRUE(std::filesystem::exists(dir / "status"));
  }

  settings.premature_exit_file = (dir / "no such folder" / "marker").string();
  runner::test_engine_session session(settings);
  const auto error = session.start();
  ASSERT_TRUE(error);
  EXPECT_NE(error->message.find("cannot write TEST_PREMATURE_EXIT_FILE"), std::string::npos) << error->message;
  std::filesystem::remove_all(dir);
}

}  // namespace
