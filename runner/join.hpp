// Text pieces joined in one string, sized once.
#pragma once

#include <string>
#include <string_view>

namespace runner {

// join("a", std::string("b"), sv) => "ab..." (chains of std::string operator+ trip a false
// -Wrestrict warning in GCC 12 at -O3).
template <typename... Pieces>
std::string join(const Pieces&... pieces) {
  std::string out;
  out.reserve((std::string_view(pieces).size() + ... + 0));
  (out.append(std::string_view(pieces)), ...);
  return out;
}

}  // namespace runner
