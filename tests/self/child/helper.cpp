// The helper programs' parts that are the same on every system (see helper.hpp).
#include "tests/self/child/helper.hpp"

#include "tests/self/child/patterns.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace helper {

std::string setting(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

void flood(std::size_t total, bool stdout_too, flood_bytes bytes) {
  constexpr std::size_t chunk = 65536;
  constexpr std::size_t out_period = 251;
  constexpr std::size_t err_period = 241;
  // One period longer than a chunk, so that every chunk is a slice at its start's phase: a
  // flood of gigabytes costs no work per byte.
  std::string out(chunk + out_period, '\0');
  std::string err(chunk + err_period, '\0');
  const auto byte = [bytes](char pattern) {
    return bytes == flood_bytes::text ? 'x' : bytes == flood_bytes::invalid ? '\xFF' : pattern;
  };
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = byte(child_patterns::out_byte(i));
  for (std::size_t i = 0; i < err.size(); ++i) err[i] = byte(child_patterns::err_byte(i));
  for (std::size_t start = 0; start < total; start += chunk) {
    const std::size_t n = std::min(chunk, total - start);
    if (stdout_too) put(1, std::string_view(out).substr(start % out_period, n));
    put(2, std::string_view(err).substr(start % err_period, n));
  }
}

void sleep_ms(long long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void sleep_for_ever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace helper
