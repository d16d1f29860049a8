// The one rule for what counts as text: well-formed UTF-8.
#pragma once

#include <string_view>

namespace platform {

// Whether `bytes` is well-formed UTF-8: no stray continuation bytes, no truncated or overlong
// sequences, no surrogates (U+D800-U+DFFF), nothing above U+10FFFF.
//   "" => true   "a\u00e9" => true   "\xff" => false   "\xc0\x80" => false
//   "\xed\xa0\x80" => false   "\xf4\x90\x80\x80" => false   "\xe2\x82" => false
bool is_valid_utf8(std::string_view bytes) noexcept;

}  // namespace platform
