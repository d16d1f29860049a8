// The settings a run reads besides its command line.
#include "runner/settings.hpp"

#include "platform/system.hpp"
#include "runner/parse_number.hpp"

#include <limits>
#include <string>

namespace runner {
// Turns environment settings into typed answers for a run: a worker count, which scratch
// directories stay, and how strays count. Each reader gets its lookup function as a parameter,
// takes a null one as nothing set, and answers either a value or a setting_error whose text
// setting_should_be builds. They keep no state between calls.
std::string setting_should_be(std::string_view name, std::string_view value, std::string_view what) {
  return std::string(name) + " is `" + std::string(value) + "`, should be " + std::string(what) + '.';
}

namespace {

setting_error should_be(std::string_view name, std::string_view value, std::string_view what) {
  return {setting_should_be(name, value, what)};
}

}  // namespace

std::variant<std::size_t, setting_error> worker_threads(const run_options& options, env_lookup getenv) {
  if (options.test_threads) return *options.test_threads;
  if (getenv != nullptr) {
    if (const auto value = getenv(setting::threads)) {
      const parsed_number number = parse_number(*value, std::numeric_limits<std::size_t>::max());
      // Zero is refused like unparsable text, so `0` gives "VESK_TEST_THREADS is `0`, should be a
      // positive integer."
      if (!number.error.empty() || number.value == 0) return should_be(setting::threads, *value, "a positive integer");
      return static_cast<std::size_t>(number.value);
    }
  }
  const unsigned processors = platform::available_processors();
  // A processor count of 0 becomes 1, so this fallback yields at least one worker.
  return processors != 0 ? std::size_t{processors} : std::size_t{1};
}

std::variant<keep_scratch, setting_error> scratch_to_keep(env_lookup getenv) {
  const auto value = getenv == nullptr ? std::nullopt : getenv(setting::keep_scratch);
  if (!value || value->empty()) return keep_scratch::none;
  if (*value == "failed") return keep_scratch::failed;
  if (*value == "all") return keep_scratch::all;
  // The comparisons are exact, so "Failed" ends up here too.
  return should_be(setting::keep_scratch, *value, "`failed` or `all`");
}

std::variant<strays_policy, setting_error> strays_to_fail(env_lookup getenv) {
  const auto value = getenv == nullptr ? std::nullopt : getenv(setting::strays);
  if (!value || value->empty()) return strays_policy::name;
  if (*value == "fail") return strays_policy::fail;
  return should_be(setting::strays, *value, "`fail`");
}

}  // namespace runner
