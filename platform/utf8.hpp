// The one rule for what counts as text, well-formed UTF-8, and any bytes shown as such text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// U+FFFD REPLACEMENT CHARACTER in UTF-8: what stands for bytes that are not text.
inline constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// Whether `bytes` is well-formed UTF-8: no stray continuation bytes, no truncated or overlong
// sequences, no surrogates (U+D800-U+DFFF), nothing above U+10FFFF.
//   "" => true   "a\u00e9" => true   "\xff" => false   "\xc0\x80" => false
//   "\xed\xa0\x80" => false   "\xf4\x90\x80\x80" => false   "\xe2\x82" => false
bool is_valid_utf8(std::string_view bytes) noexcept;

// Where the first ill-formed sequence at or after `from` starts, or bytes.size() when there is
// none; `ill_formed` is then set to the length of its maximal subpart (at least 1): the bytes
// that one U+FFFD stands for in a lossy conversion.
//   ("ab\xffc", 0) => 2, 1    ("a\xe2\x82", 0) => 1, 2    ("abc", 1) => 3
std::size_t valid_utf8_prefix(std::string_view bytes, std::size_t from, std::size_t& ill_formed) noexcept;

// Text for display: every invalid UTF-8 sequence (maximal subpart) becomes U+FFFD.
//   "a\xff" => "a\uFFFD"    "\xe2\x82" => "\uFFFD"    "\xed\xa0\x80" (surrogate) => three U+FFFD
std::string lossy_utf8(std::string_view bytes);
// The same; valid text is moved, not copied.
std::string lossy_utf8(std::string&& bytes);

}  // namespace platform
