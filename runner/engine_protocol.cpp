// The protocol of external test engines: their settings read, their files written.
#include "runner/engine_protocol.hpp"

#include "runner/parse_number.hpp"

#include "platform/fs.hpp"

#include <filesystem>
#include <limits>
#include <system_error>

namespace runner {
namespace {

// An empty value says nothing: engines export some of these with no value.
std::optional<std::string> non_empty(env_lookup getenv, std::string_view name) {
  auto value = getenv(name);
  if (value && value->empty()) value.reset();
  return value;
}

std::string shard_count_not_positive(std::string_view value) {
  return setting_should_be(setting::total_shards, value, "a positive integer");
}

std::string shard_index_not_number(std::string_view value) {
  return setting_should_be(setting::shard_index, value, "a number");
}

std::string shard_index_out_of_range(std::string_view value, std::size_t total) {
  return setting_should_be(setting::shard_index, value,
                           "below " + std::string(setting::total_shards) + " (" + std::to_string(total) + ")");
}

std::string shard_setting_alone(std::string_view given, std::string_view missing) {
  return std::string(given) + " is set but " + std::string(missing) + " is not; an engine that shards sets both.";
}

std::string cannot_write(std::string_view name, const std::string& path, const std::error_code& ec) {
  return "cannot write " + std::string(name) + " `" + path + "`: " + ec.message();
}

}  // namespace

// Shard settings are read and checked first, so a malformed pair returns before the other settings
// are looked up. A null `getenv` yields the defaults: no sharding, no files, no filter.
std::variant<test_engine_settings, setting_error> read_test_engine_settings(env_lookup getenv) {
  test_engine_settings settings;
  if (getenv == nullptr) return settings;
  const auto total = non_empty(getenv, setting::total_shards);
  const auto index = non_empty(getenv, setting::shard_index);
  // One setting without the other is refused, not defaulted. An empty value counts as not set, so
  // a count of "3" with an empty index is refused too.
  if (total || index) {
    if (!total) return setting_error{shard_setting_alone(setting::shard_index, setting::total_shards)};
    if (!index) return setting_error{shard_setting_alone(setting::total_shards, setting::shard_index)};
    // The limit is that of std::size_t because the parsed values are cast to that type below.
    constexpr auto max = std::numeric_limits<std::size_t>::max();
    const parsed_number count = parse_number(*total, max);
    // Zero must not get through: cases_of_shard() steps by the total, and a step of 0 would never
    // end its loop.
    if (!count.error.empty() || count.value == 0) return setting_error{shard_count_not_positive(*total)};
    const parsed_number which = parse_number(*index, max);
    if (!which.error.empty()) return setting_error{shard_index_not_number(*index)};
    // Indexes start at 0: with a total of 3, the values 0 to 2 pass and 3 is refused.
    if (which.value >= count.value)
      return setting_error{shard_index_out_of_range(*index, static_cast<std::size_t>(count.value))};
    settings.sharding = shard{static_cast<std::size_t>(which.value), static_cast<std::size_t>(count.value)};
  }
  settings.shard_status_file = non_empty(getenv, setting::shard_status_file);
  settings.xml_output_file = non_empty(getenv, setting::xml_output_file);
  settings.test_only = non_empty(getenv, setting::test_only);
  settings.premature_exit_file = non_empty(getenv, setting::premature_exit_file);
  return settings;
}

void apply_test_engine_filter(run_options& options, const test_engine_settings& settings) {
  // Appended behind the filters already there. A case needs to match only one filter, so next to
  // others this one widens the selection; alone it narrows it.
  if (settings.test_only) options.filters.push_back(*settings.test_only);
}

std::vector<selected_case> cases_of_shard(std::vector<selected_case> selected, shard which) {
  std::vector<selected_case> mine;
  // Seven cases in three shards: index 0 takes positions 0, 3 and 6, index 1 takes 1 and 4, index
  // 2 takes 2 and 5. An index past the last case gives an empty shard. The shards fit together
  // only if every process passes the same cases in the same order.
  for (std::size_t i = which.index; i < selected.size(); i += which.total) mine.push_back(selected[i]);
  return mine;
}

// The status file comes first, so if it cannot be written no marker has been made yet.
std::optional<setting_error> test_engine_session::start() {
  std::error_code ec;
  // The engine checks the status file's presence to learn that the shards were honoured.
  if (const auto& file = settings_.shard_status_file) {
    platform::write_file(platform::path_from_utf8(*file), "", ec);
    if (ec) return setting_error{cannot_write(setting::shard_status_file, *file, ec)};
  }
  if (const auto& file = settings_.premature_exit_file) {
    platform::write_file(platform::path_from_utf8(*file), "", ec);
    if (ec) return setting_error{cannot_write(setting::premature_exit_file, *file, ec)};
    // Set only after the write succeeded; otherwise finish() has nothing to remove.
    marker_made_ = true;
  }
  return std::nullopt;
}

void test_engine_session::finish() noexcept {
  if (!marker_made_) return;
  // Cleared before the removal, so a second call does nothing and a failed removal is not tried
  // again.
  marker_made_ = false;
  // Building the path can throw, and an exception leaving a noexcept function would end the
  // process through std::terminate.
  try {
    std::error_code ignored;
    std::filesystem::remove(platform::path_from_utf8(*settings_.premature_exit_file), ignored);
  } catch (...) {
    // Out of memory at the very end: the marker stays, and the engine reports a crash.
  }
}

}  // namespace runner
