// Captured output on Windows: address space reserved once, committed as the output fills it.
#include "platform/output_bytes.hpp"

#include "platform/win32.hpp"

namespace platform::detail {
namespace {

// Far more than any output: reserving takes address space only, and the block never moves.
constexpr std::size_t reserved = sizeof(void*) >= 8 ? std::size_t{1} << 36 : std::size_t{1} << 30;

}  // namespace

char* grow_block(char* data, std::size_t& capacity, std::size_t wanted) noexcept {
  if (wanted > reserved) return nullptr;
  if (data == nullptr) {
    data = static_cast<char*>(VirtualAlloc(nullptr, reserved, MEM_RESERVE, PAGE_NOACCESS));
    if (data == nullptr) return nullptr;
    capacity = 0;
  }
  if (VirtualAlloc(data + capacity, wanted - capacity, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
    if (capacity == 0) VirtualFree(data, 0, MEM_RELEASE);
    return nullptr;
  }
  capacity = wanted;
  return data;
}

void free_block(char* data, std::size_t) noexcept { VirtualFree(data, 0, MEM_RELEASE); }

}  // namespace platform::detail
