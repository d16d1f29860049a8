// The one way a run's environment changes apply to a list of NAME=value entries.
#pragma once

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::detail {

// Applies `changes` to a copy of `base`: every entry named in `removed` goes, then a change
// replaces every entry of its name in place, or is appended; a later change wins. `same_name`
// compares two names as the platform does. Works on narrow and on wide entries alike, so that
// each platform merges the entries it has without converting them.
template <typename String, typename SameName>
std::vector<String> merge_entries(std::vector<String> base, const std::vector<std::pair<String, String>>& changes,
                                  const std::vector<String>& removed, SameName same_name) {
  using view = std::basic_string_view<typename String::value_type>;
  // Hidden Windows entries such as "=C:=C:\work" start with '='; their name runs to the second.
  const auto name_of = [](view entry) { return entry.substr(0, entry.find('=', 1)); };
  std::erase_if(base, [&](const String& entry) {
    return std::any_of(removed.begin(), removed.end(),
                       [&](const String& name) { return same_name(name_of(entry), view(name)); });
  });
  for (const auto& [name, value] : changes) {
    String entry = name;
    entry += '=';
    entry += value;
    bool replaced = false;
    for (String& existing : base) {
      if (same_name(name_of(existing), view(name))) {
        existing = entry;
        replaced = true;
      }
    }
    if (!replaced) base.push_back(std::move(entry));
  }
  return base;
}

}  // namespace platform::detail
