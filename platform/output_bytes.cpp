// One buffer per captured output; each platform grows it in place (output_bytes.*.cpp).
#include "platform/output_bytes.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace platform {

output_bytes::output_bytes(std::string_view bytes) {
  if (bytes.empty()) return;
  const std::span<char> into = room(bytes.size());
  std::memcpy(into.data(), bytes.data(), bytes.size());
  commit(bytes.size());
}

// The source is left empty with a null block, so its destructor frees nothing.
output_bytes::output_bytes(output_bytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

output_bytes& output_bytes::operator=(output_bytes&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

output_bytes::~output_bytes() { release(); }

std::span<char> output_bytes::room(std::size_t at_least) {
  // With 100 bytes held of 128, asking for 20 returns the 28 free ones; asking for 50 grows to
  // max(150, 256) = 256 and returns 156.
  if (capacity_ - size_ < at_least) {
    if (at_least > static_cast<std::size_t>(-1) / 4 - size_) throw std::bad_alloc();
    // Doubling: few calls, and the room not yet written takes address space, not memory.
    char* grown = detail::grow_block(data_, capacity_, std::max(size_ + at_least, capacity_ * 2));
    // data_ still points to the old block here, so the bytes held survive the throw.
    if (grown == nullptr) throw std::bad_alloc();
    data_ = grown;
  }
  // A later call may move the block, which leaves this span dangling.
  return {data_ + size_, capacity_ - size_};
}

// Resetting all three members makes a second call harmless and lets room start again from a null
// block.
void output_bytes::release() noexcept {
  if (data_ != nullptr) detail::free_block(data_, capacity_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

}  // namespace platform
