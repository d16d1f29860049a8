// The bytes of one captured output stream: one buffer, grown in place.
#pragma once

#include <cstddef>
#include <ostream>
#include <span>
#include <string_view>

namespace platform {

// Holds an output once, however large: the buffer grows without copying what it holds (POSIX:
// realloc, which remaps a large block's pages; Windows: address space reserved once, committed
// as it fills), so a flood of output costs its own size in memory and no copy. Reads as a
// std::string_view.
class output_bytes {
 public:
  output_bytes() = default;
  explicit output_bytes(std::string_view bytes);
  output_bytes(output_bytes&& other) noexcept;
  output_bytes& operator=(output_bytes&& other) noexcept;
  output_bytes(const output_bytes& other) : output_bytes(other.view()) {}
  output_bytes& operator=(const output_bytes& other) { return *this = output_bytes(other.view()); }
  ~output_bytes();

  const char* data() const noexcept { return data_ != nullptr ? data_ : ""; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  char operator[](std::size_t i) const noexcept { return data_[i]; }
  std::string_view view() const noexcept { return {data(), size_}; }
  operator std::string_view() const noexcept { return view(); }

  // Free room of at least `at_least` bytes after the bytes held, where a read can land;
  // throws std::bad_alloc when there is no memory for it.
  std::span<char> room(std::size_t at_least);
  // Counts `n` bytes written into the room as held.
  void commit(std::size_t n) noexcept { size_ += n; }
  // Lets all the bytes go, and their memory.
  void release() noexcept;

  friend bool operator==(const output_bytes& a, std::string_view b) noexcept { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& out, const output_bytes& bytes) { return out << bytes.view(); }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

namespace detail {
// The platform's part: grows `data` (null at first; `capacity` bytes) to at least `wanted`
// bytes, keeping its content, and sets `capacity`; null when memory ran out (`data` stays).
char* grow_block(char* data, std::size_t& capacity, std::size_t wanted) noexcept;
void free_block(char* data, std::size_t capacity) noexcept;
}  // namespace detail

}  // namespace platform
