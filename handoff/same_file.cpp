// Whether two paths name the same file: by their text first, then by the file system.
#include "handoff/canonical.hpp"
#include "handoff/handoff.hpp"

namespace handoff {

bool is_same_file(std::string_view a, std::string_view b) noexcept {
  // Equal paths need no file system: they are the same file even when it does not exist.
  if (paths_equal(a, b)) return true;
  // Both are asked for, even when the first already failed.
  const auto canonical_a = detail::canonical_path(a);
  const auto canonical_b = detail::canonical_path(b);
  if (!canonical_a || !canonical_b) return false;
  return paths_equal(*canonical_a, *canonical_b);
}

}  // namespace handoff
