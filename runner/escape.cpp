// Escaping for the report formats: JSON strings, XML attribute values and character data.
#include "runner/escape.hpp"

#include "platform/utf8.hpp"

#include <cstdint>

namespace runner {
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

std::string xml_mend(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      out += platform::replacement_character;
    } else if (text.substr(i, 3) == "\xEF\xBF\xBE" || text.substr(i, 3) == "\xEF\xBF\xBF") {
      out += platform::replacement_character;  // U+FFFE, U+FFFF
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
