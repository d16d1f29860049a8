// Which cases run, and in which order.
#include "runner/selection.hpp"

#include <algorithm>
#include <chrono>

namespace runner {
namespace {

// FNV-1a over every name and a terminating zero byte, so ["ab", "c"] and ["a", "bc"] differ.
std::uint64_t hash_names(const std::vector<selected_case>& cases) {
  // Order counts as well as content: the same names listed in another order give another hash, and
  // an empty list gives the starting value.
  std::uint64_t hash = 0xcbf29ce484222325u;
  auto mix = [&hash](unsigned char byte) {
    hash ^= byte;
    hash *= 0x100000001b3u;
  };
  for (const selected_case& c : cases) {
    for (const char ch : c.entry->name) mix(static_cast<unsigned char>(ch));
    mix(0);
  }
  return hash;
}

// A fixed generator rather than the standard distributions, whose results differ between
// standard libraries: the same seed must give the same order on every platform.
class splitmix64 {
 public:
  explicit splitmix64(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    // The state is a plain counter that wraps at 64 bits; only the copy in z is scrambled. As the
    // step is odd, the counter passes through every 64-bit value before it repeats.
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  }

 private:
  std::uint64_t state_;
};

}  // namespace

std::vector<selected_case> select_cases(const run_options& options, case_table table) {
  // Without `exact` a filter matches anywhere in the name, so an empty one matches every case.
  auto matches = [&options](std::string_view name, const std::string& filter) {
    return options.exact ? name == filter : name.find(filter) != std::string_view::npos;
  };
  auto matches_any = [&matches](std::string_view name, const std::vector<std::string>& filters) {
    return std::any_of(filters.begin(), filters.end(), [&](const std::string& f) { return matches(name, f); });
  };

  std::vector<selected_case> selected;
  for (const case_entry& entry : table) {
    // Filters are alternatives, and having none lets every case through. A skip match wins over a
    // filter match: with filter `io` and skip `io_slow`, `io_read` stays and `io_slow_copy` goes.
    if (!options.filters.empty() && !matches_any(entry.name, options.filters)) continue;
    if (matches_any(entry.name, options.skip)) continue;
    if (options.exclude_should_fail && entry.expected == expected_outcome::fail) continue;
    bool ignored = entry.ignored;
    switch (options.ignored) {
      case ignored_selection::normal: break;
      case ignored_selection::include_ignored: ignored = false; break;
      case ignored_selection::only_ignored:
        // This `continue` belongs to the loop, not the switch: the case is dropped altogether
        // rather than listed as ignored.
        if (!entry.ignored) continue;
        ignored = false;
        break;
    }
    selected.push_back(selected_case{&entry, ignored});
  }
  return selected;
}

void shuffle_cases(std::vector<selected_case>& cases, std::uint64_t seed) {
  // The hash is taken before the first swap, over the cases in the order given. A seed therefore
  // repeats an order only for the same selection, shard included.
  splitmix64 random(seed ^ hash_names(cases));
  // Fisher-Yates from the back; the modulo keeps the arithmetic exact on every platform.
  for (std::size_t i = cases.size(); i > 1; --i) {
    // j lies in 0 to i - 1, so an element may stay where it is. With i = 5 and a random value of
    // 13, j is 3 and cases[4] trades places with cases[3].
    const auto j = static_cast<std::size_t>(random.next() % static_cast<std::uint64_t>(i));
    std::swap(cases[i - 1], cases[j]);
  }
}

// A given seed turns shuffling on by itself, even where `shuffle` is false. No value means the
// cases keep their table order.
std::optional<std::uint64_t> effective_seed(const run_options& options) {
  if (options.shuffle_seed) return options.shuffle_seed;
  if (!options.shuffle) return std::nullopt;
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
}

}  // namespace runner
