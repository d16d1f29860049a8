// Pure text conversions of the report formats.
#include "escape.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace runner {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD

std::string fixed(double value, int precision) {
  std::array<char, 400> buf{};  // DBL_MAX in fixed form needs 309 digits before the point
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, precision);
  if (ec != std::errc{}) return "0";
  return std::string(buf.data(), end);
}

bool in(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

}  // namespace

std::string json_escape(std::string_view bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  return out;
}

std::string json_time(double seconds) {
  if (!std::isfinite(seconds)) return "0";
  std::array<char, 400> buf{};
  // Fixed form without a precision gives the shortest round-trip digits and never an exponent.
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), seconds, std::chars_format::fixed);
  if (ec != std::errc{}) return "0";
  return std::string(buf.data(), end);
}

std::string seconds_3(double seconds) { return fixed(seconds, 3); }
std::string seconds_2(double seconds) { return fixed(seconds, 2); }

namespace {

// The length of the UTF-8 sequence at `i` when it is valid; otherwise 0, and `invalid` is set
// to the length of its maximal subpart (at least 1), which becomes one U+FFFD.
std::size_t sequence_at(std::string_view bytes, std::size_t i, std::size_t& invalid) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char c = at(i);
  if (c < 0x80) return 1;
  // Length of the sequence and the range its second byte must fall in.
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (in(c, 0xC2, 0xDF)) len = 2;
  else if (c == 0xE0) len = 3, lo = 0xA0;
  else if (c == 0xED) len = 3, hi = 0x9F;  // no surrogates
  else if (in(c, 0xE1, 0xEF)) len = 3;
  else if (c == 0xF0) len = 4, lo = 0x90;
  else if (c == 0xF4) len = 4, hi = 0x8F;  // nothing above U+10FFFF
  else if (in(c, 0xF1, 0xF3)) len = 4;
  if (len == 0) {
    invalid = 1;
    return 0;
  }
  // Take as many bytes as still form a valid prefix; a short prefix is one U+FFFD.
  std::size_t k = 1;
  while (k < len && i + k < bytes.size() && in(at(i + k), k == 1 ? lo : 0x80, k == 1 ? hi : 0xBF)) ++k;
  if (k == len) return len;
  invalid = k;
  return 0;
}

// Where the first invalid sequence starts, or the size when there is none.
std::size_t valid_prefix(std::string_view bytes, std::size_t from = 0) {
  std::size_t i = from;
  std::size_t invalid = 0;
  while (i < bytes.size()) {
    // Runs of ASCII, most of any output, are skipped eight bytes at a time without decoding.
    constexpr std::uint64_t high_bits = 0x8080808080808080ULL;
    std::uint64_t word = 0;
    while (i + sizeof word <= bytes.size() && (std::memcpy(&word, bytes.data() + i, sizeof word), (word & high_bits) == 0)) {
      i += sizeof word;
    }
    if (i == bytes.size()) break;
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = sequence_at(bytes, i, invalid);
    if (len == 0) return i;
    i += len;
  }
  return bytes.size();
}

}  // namespace

bool valid_utf8(std::string_view bytes) { return valid_prefix(bytes) == bytes.size(); }

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t end = valid_prefix(bytes, i);
    out.append(bytes.substr(i, end - i));
    if (end == bytes.size()) break;
    std::size_t invalid = 0;
    sequence_at(bytes, end, invalid);
    out += replacement;
    i = end + invalid;
  }
  return out;
}

std::string lossy_utf8(std::string&& bytes) {
  // Valid text, the usual case, is kept as it is: a large output is not copied.
  if (valid_utf8(bytes)) return std::move(bytes);
  return lossy_utf8(std::string_view(bytes));
}

std::string xml_mend(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      out += replacement;
    } else if (text.substr(i, 3) == "\xEF\xBF\xBE" || text.substr(i, 3) == "\xEF\xBF\xBF") {
      out += replacement;  // U+FFFE, U+FFFF
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string xml_attribute(std::string_view text) {
  const std::string mended = xml_mend(text);
  std::string out;
  out.reserve(mended.size());
  for (char c : mended) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\t': out += "&#x9;"; break;
      case '\n': out += "&#xA;"; break;
      case '\r': out += "&#xD;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string xml_cdata(std::string_view text) {
  const std::string mended = xml_mend(text);
  const std::string_view s = mended;
  std::string out = "<![CDATA[";
  out.reserve(s.size() + 32);
  for (std::size_t i = 0; i < s.size();) {
    if (s.substr(i, 3) == "]]>") {
      out += "]]]]><![CDATA[>";
      i += 3;
    } else if (s.substr(i, 2) == "<?") {
      out += "<]]><![CDATA[?";
      i += 2;
    } else if (s[i] == '\n' || s[i] == '\r') {
      // A run of line ends shares one close and one reopen: no empty sections between them.
      // A carriage return goes out as a reference too: raw, a reader would turn it into a line
      // feed and "\r\n" would read back as two line breaks.
      out += "]]>";
      while (i < s.size() && (s[i] == '\n' || s[i] == '\r')) {
        out += s[i] == '\n' ? "&#xA;" : "&#xD;";
        ++i;
      }
      out += "<![CDATA[";
    } else {
      out += s[i++];
    }
  }
  out += "]]>";
  return out;
}

}  // namespace runner
