// The well-formedness rule of UTF-8, what counts as text for settings, paths and outputs, and
// the lossy conversion that shows any bytes as text.
#include "platform/utf8.hpp"

#include <cstdint>
#include <cstring>
#include <utility>

namespace platform {
namespace {

bool in(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

// The length of the sequence that starts at `i` (a byte of 0x80 or more) when it is
// well-formed; otherwise 0, with `ill_formed` set to the length of its maximal subpart.
std::size_t sequence_at(std::string_view bytes, std::size_t i, std::size_t& ill_formed) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char c = at(i);
  // Length of the sequence and the range its second byte must fall in; the narrowed ranges
  // shut out overlong forms, surrogates and code points above U+10FFFF.
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (in(c, 0xC2, 0xDF))
    len = 2;
  else if (c == 0xE0)
    len = 3, lo = 0xA0;
  else if (c == 0xED)
    len = 3, hi = 0x9F;
  else if (in(c, 0xE1, 0xEF))
    len = 3;
  else if (c == 0xF0)
    len = 4, lo = 0x90;
  else if (c == 0xF4)
    len = 4, hi = 0x8F;
  else if (in(c, 0xF1, 0xF3))
    len = 4;
  if (len == 0) {
    ill_formed = 1;
    return 0;
  }
  // As many bytes as still form a valid prefix; a short prefix is one maximal subpart.
  std::size_t k = 1;
  while (k < len && i + k < bytes.size() && in(at(i + k), k == 1 ? lo : 0x80, k == 1 ? hi : 0xBF)) ++k;
  if (k == len) return len;
  ill_formed = k;
  return 0;
}

}  // namespace

std::size_t valid_utf8_prefix(std::string_view bytes, std::size_t from, std::size_t& ill_formed) noexcept {
  std::size_t i = from;
  while (i < bytes.size()) {
    // Runs of ASCII, most of any output, are skipped eight bytes at a time without decoding.
    constexpr std::uint64_t high_bits = 0x8080808080808080ULL;
    std::uint64_t word = 0;
    while (i + sizeof word <= bytes.size()) {
      std::memcpy(&word, bytes.data() + i, sizeof word);
      if ((word & high_bits) != 0) break;
      i += sizeof word;
    }
    if (i == bytes.size()) break;
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = sequence_at(bytes, i, ill_formed);
    if (len == 0) return i;
    i += len;
  }
  return bytes.size();
}

bool is_valid_utf8(std::string_view bytes) noexcept {
  std::size_t ill_formed = 0;
  return valid_utf8_prefix(bytes, 0, ill_formed) == bytes.size();
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t ill_formed = 0;
    const std::size_t end = valid_utf8_prefix(bytes, i, ill_formed);
    out.append(bytes.substr(i, end - i));
    if (end == bytes.size()) break;
    out += replacement_character;
    i = end + ill_formed;
  }
  return out;
}

std::string lossy_utf8(std::string&& bytes) {
  // Valid text, the usual case, is kept as it is: a large output is not copied.
  if (is_valid_utf8(bytes)) return std::move(bytes);
  return lossy_utf8(std::string_view(bytes));
}

}  // namespace platform
