// The bytes the child's "flood" mode writes, so the tests can check every one of them.
#pragma once

#include <cstddef>

namespace child_patterns {

// Periods 251 and 241 (primes, not dividing the chunk size): a lost or repeated chunk shows.
inline char out_byte(std::size_t i) { return static_cast<char>(i % 251); }
inline char err_byte(std::size_t i) { return static_cast<char>((i % 241) ^ 0x5a); }

// What "bytes" writes: invalid UTF-8, a NUL, and line ends that must arrive untranslated.
inline constexpr char bytes_out[] = "out \xff\xfe\x00\x80 MARK\n";
inline constexpr char bytes_err[] = "err \xc3\x28 \xed\xa0\x80 MARK\r\n";

}  // namespace child_patterns
