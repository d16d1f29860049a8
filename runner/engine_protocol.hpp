// The protocol of the test engines that run the suite as one of their tests: the settings they
// pass (shards, a JUnit file, a filter) and the marker that tells them a crash from a result.
// Unset, the settings change nothing.
#pragma once

#include "runner/run_options.hpp"
#include "runner/selection.hpp"
#include "runner/settings.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace runner {

struct shard {
  std::size_t index = 0;  // 0 .. total - 1
  std::size_t total = 1;
};

struct test_engine_settings {
  std::optional<shard> sharding;                   // TEST_TOTAL_SHARDS, TEST_SHARD_INDEX
  std::optional<std::string> shard_status_file;    // TEST_SHARD_STATUS_FILE: touched
  std::optional<std::string> xml_output_file;      // XML_OUTPUT_FILE: the JUnit document
  std::optional<std::string> test_only;            // TESTBRIDGE_TEST_ONLY: one more name filter
  std::optional<std::string> premature_exit_file;  // TEST_PREMATURE_EXIT_FILE: there while running
};

// Reads the settings; a malformed shard count or index yields setting_error.
std::variant<test_engine_settings, setting_error> read_test_engine_settings(env_lookup getenv);

// The engine's filter joins the command line's, as if it had been given there.
void apply_test_engine_filter(run_options& options, const test_engine_settings& settings);

// The cases of one shard: the selected cases dealt out in turn, so that every case is in
// exactly one shard and the shards differ in size by at most one.
std::vector<selected_case> cases_of_shard(std::vector<selected_case> selected, shard which);

// Touches the shard status file (if set) and creates the premature-exit marker (if set);
// finish() removes the marker. A process that ends without finish() leaves the marker behind,
// which is how the engine tells a crash from a result.
class test_engine_session {
 public:
  explicit test_engine_session(const test_engine_settings& settings) : settings_(settings) {}
  // A file that cannot be written yields setting_error, before anything runs.
  std::optional<setting_error> start();
  void finish() noexcept;

 private:
  const test_engine_settings& settings_;
  bool marker_made_ = false;
};

}  // namespace runner
