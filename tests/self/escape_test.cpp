// Tables for the pure text conversions of the reports.
#include "platform/utf8.hpp"
#include "runner/escape.hpp"
#include "runner/seconds_text.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <string>

namespace {

using namespace std::string_literals;
using platform::lossy_utf8;
using runner::json_escape;
using runner::json_time;
using runner::seconds_2;
using runner::seconds_3;
using runner::xml_attribute;
using runner::xml_cdata;
using runner::xml_mend;

const std::string fffd = "\xEF\xBF\xBD";

struct text_case {
  std::string input;
  std::string expected;
};

TEST(escape_test, json_escape_by_byte) {
  const text_case cases[] = {
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
      {"\0"s, "\\u0000"},
      {"\x01\x0b\x0e\x1f", "\\u0001\\u000b\\u000e\\u001f"},
      {"\x1b[31m", "\\u001b[31m"},
      {"\x7f", "\\u007f"},
      {" /'<>&~", " /'<>&~"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"\x80\xFF", "\x80\xFF"},  // bytes, not characters: left to the caller's lossy conversion
      {"C:\\tests\\a.cpp", "C:\\\\tests\\\\a.cpp"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_escape(c.input), c.expected) << c.input;
}

TEST(escape_test, json_time_is_shortest_fixed_form) {
  const struct {
    double value;
    std::string_view expected;
  } cases[] = {
      {0, "0"},
      {1, "1"},
      {12.5, "12.5"},
      {0.503219, "0.503219"},
      {1e-7, "0.0000001"},
      {1e21, "1000000000000000000000"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456.789, "123456.789"},
  };
  for (const auto& c : cases) {
    const std::string text = json_time(c.value);
    EXPECT_EQ(text, c.expected);
    double back = -1;
    std::from_chars(text.data(), text.data() + text.size(), back);
    EXPECT_EQ(back, c.value) << text;
  }
}

TEST(escape_test, seconds_with_fixed_decimals) {
  const struct {
    double value;
    std::string_view three, two;
  } cases[] = {
      {0, "0.000", "0.00"},       {0.5124, "0.512", "0.51"}, {1.9996, "2.000", "2.00"},
      {61.25, "61.250", "61.25"}, {1e-9, "0.000", "0.00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(seconds_3(c.value), c.three);
    EXPECT_EQ(seconds_2(c.value), c.two);
  }
}

TEST(escape_test, lossy_utf8_replaces_each_invalid_sequence) {
  const text_case cases[] = {
      {"plain text\n", "plain text\n"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + fffd + "b"},
      {"\x80", fffd},
      {"\x80\x80", fffd + fffd},  // each stray continuation on its own
      // Past runs of ASCII long enough to be skipped in words.
      {"0123456789abcdef\xFF"
       "0123456789",
       "0123456789abcdef" + fffd + "0123456789"},
      {"abcdefgh\xC3\xA9ijklmnop\xE2\x82", "abcdefgh\xC3\xA9ijklmnop" + fffd},
      {"\xE2\x82", fffd},         // truncated at the end: one replacement
      {"\xE2\x82x", fffd + "x"},  // cut short by an ASCII byte
      {"\xF0\x9F\x98", fffd},
      {"\xC0\xAF", fffd + fffd},  // overlong lead, then a lone continuation
      {"\xE0\x80\x80", fffd + fffd + fffd},
      {"\xED\xA0\x80", fffd + fffd + fffd},             // a surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xF5\xBF", fffd + fffd},
      {"\0"s, "\0"s},
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.input), c.expected) << c.input;
}

TEST(escape_test, xml_forms_mend_forbidden_characters) {
  const text_case mend[] = {
      {"\x1b[31mred\x1b[0m", fffd + "[31mred" + fffd + "[0m"},
      {"\0\x01\x08\x0b\x0c\x1f"s, fffd + fffd + fffd + fffd + fffd + fffd},
      {"\t\n\r\x7f", "\t\n\r\x7f"},
      {"\xEF\xBF\xBE \xEF\xBF\xBF", fffd + " " + fffd},  // U+FFFE, U+FFFF
      {"\xEF\xBF\xBD \xEF\xBF\xBC", "\xEF\xBF\xBD \xEF\xBF\xBC"},
  };
  for (const auto& c : mend) EXPECT_EQ(xml_mend(c.input), c.expected) << c.input;

  const text_case attribute[] = {
      {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e'f"},
      {"one\ttwo\nthree\r", "one&#x9;two&#xA;three&#xD;"},
      {"&amp;", "&amp;amp;"},
      {"\x1b[0m", fffd + "[0m"},
  };
  for (const auto& c : attribute) EXPECT_EQ(xml_attribute(c.input), c.expected) << c.input;

  const text_case cdata[] = {
      {"a]]>b\n", "<![CDATA[a]]]]><![CDATA[>b]]>&#xA;<![CDATA[]]>"},
      {"", "<![CDATA[]]>"},
      {"\n", "<![CDATA[]]>&#xA;<![CDATA[]]>"},
      {"a\n\n\nb", "<![CDATA[a]]>&#xA;&#xA;&#xA;<![CDATA[b]]>"},
      {"<?xml?>", "<![CDATA[<]]><![CDATA[?xml?>]]>"},
      {"]]]>", "<![CDATA[]]]]]><![CDATA[>]]>"},
      {"<![CDATA[]]>", "<![CDATA[<![CDATA[]]]]><![CDATA[>]]>"},
      // A literal section start before a line feed is text, not an empty section to drop.
      {"x<![CDATA[\ny", "<![CDATA[x<![CDATA[]]>&#xA;<![CDATA[y]]>"},
      // A raw carriage return would read back as a line feed: "\r\n" would become two.
      {"a & <b>\r\n", "<![CDATA[a & <b>]]>&#xD;&#xA;<![CDATA[]]>"},
      {"a\rb", "<![CDATA[a]]>&#xD;<![CDATA[b]]>"},
      {"\x1b[1m", "<![CDATA[" + fffd + "[1m]]>"},
  };
  for (const auto& c : cdata) EXPECT_EQ(xml_cdata(c.input), c.expected) << c.input;
}

}  // namespace
