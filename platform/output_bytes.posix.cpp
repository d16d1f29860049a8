// Captured output on POSIX: realloc.
#include "platform/output_bytes.hpp"

#include <cstdlib>

namespace platform::detail {

char* grow_block(char* data, std::size_t& capacity, std::size_t wanted) noexcept {
  // A large block lives in a mapping of its own, which realloc extends or moves without
  // copying a byte (mremap). Huge pages do not pay here: a moved block's are split again.
  auto* grown = static_cast<char*>(std::realloc(data, wanted));
  if (grown == nullptr) return nullptr;
  capacity = wanted;
  return grown;
}

void free_block(char* data, std::size_t) noexcept { std::free(data); }

}  // namespace platform::detail
