// The environment settings a run reads: their names, and the readers of those that are not
// options of the command line too.
#pragma once

#include "runner/run_options.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace runner {

// How settings are looked up (the process's environment, or a test's table): the value, or
// nothing when the name is unset.
using env_lookup = std::optional<std::string> (*)(std::string_view name);

// A bad environment setting: the runner stops with this message.
struct setting_error {
  std::string message;
};

namespace setting {
// The runner's own.
inline constexpr std::string_view threads = "VESK_TEST_THREADS";
inline constexpr std::string_view nocapture = "VESK_TEST_NOCAPTURE";
inline constexpr std::string_view shuffle = "VESK_TEST_SHUFFLE";
inline constexpr std::string_view shuffle_seed = "VESK_TEST_SHUFFLE_SEED";
inline constexpr std::string_view time_unit = "VESK_TEST_TIME_UNIT";
inline constexpr std::string_view time_integration = "VESK_TEST_TIME_INTEGRATION";
inline constexpr std::string_view time_doc = "VESK_TEST_TIME_DOC";
inline constexpr std::string_view experimental = "VESK_TEST_EXPERIMENTAL";
inline constexpr std::string_view backtrace = "VESK_TEST_BACKTRACE";
inline constexpr std::string_view keep_scratch = "VESK_TEST_KEEP_SCRATCH";
inline constexpr std::string_view strays = "VESK_TEST_STRAYS";
// Every one of the runner's own, for whoever starts the runner and must keep its own shell's
// settings away.
inline constexpr std::array all = {threads,  nocapture,    shuffle,   shuffle_seed, time_unit, time_integration,
                                   time_doc, experimental, backtrace, keep_scratch, strays};

// Those that test engines pass to every test they run (see engine_protocol.hpp).
inline constexpr std::string_view total_shards = "TEST_TOTAL_SHARDS";
inline constexpr std::string_view shard_index = "TEST_SHARD_INDEX";
inline constexpr std::string_view shard_status_file = "TEST_SHARD_STATUS_FILE";
inline constexpr std::string_view xml_output_file = "XML_OUTPUT_FILE";
inline constexpr std::string_view test_only = "TESTBRIDGE_TEST_ONLY";
inline constexpr std::string_view premature_exit_file = "TEST_PREMATURE_EXIT_FILE";
}  // namespace setting

// How a bad setting is refused: "NAME is `value`, should be WHAT."
std::string setting_should_be(std::string_view name, std::string_view value, std::string_view what);

// --test-threads, else the thread-count setting, else the processors available, else 1.
// A bad setting yields setting_error.
std::variant<std::size_t, setting_error> worker_threads(const run_options& options, env_lookup getenv);

// Which cases leave their scratch directories behind when they end.
enum class keep_scratch { none, failed, all };

// The keep-scratch setting, read when a run begins: unset or "" -> none, "failed", "all"; any
// other value yields setting_error.
std::variant<keep_scratch, setting_error> scratch_to_keep(env_lookup getenv);

// What a case whose runs of the CLI left processes behind comes to: it is named (a note in its
// output, a warning after the report), or it also fails.
enum class strays_policy { name, fail };

// The strays setting, read when a run begins: unset or "" -> name, "fail"; any other value
// yields setting_error.
std::variant<strays_policy, setting_error> strays_to_fail(env_lookup getenv);

}  // namespace runner
