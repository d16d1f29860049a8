// Escaping for the report formats, as pure functions: JSON strings, XML attribute values and
// character data.
#pragma once

#include <string>
#include <string_view>

namespace runner {

// Contents of a JSON string (without the quotes), byte by byte:
//   quote, backslash          => \" and \\ (a backslash before each)
//   0x08 0x09 0x0A 0x0C 0x0D  => \b \t \n \f \r
//   other 0x00-0x1F, 0x7F     => \u00xx (lower-case hex)
//   anything else (UTF-8 included) unchanged
std::string json_escape(std::string_view bytes);

// Characters XML 1.0 forbids even inside CDATA become U+FFFD: U+0000-U+001F other than tab,
// line feed and carriage return, and U+FFFE / U+FFFF. Expects valid UTF-8 (see platform::lossy_utf8).
std::string xml_mend(std::string_view text);

// An XML attribute value (mended first): & < > " => &amp; &lt; &gt; &quot;
// tab, LF, CR => &#x9; &#xA; &#xD; (so attribute normalisation keeps them).
std::string xml_attribute(std::string_view text);

// Captured text as XML character data (mended first), in this order: "]]>" => "]]]]><![CDATA[>",
// "<?" => "<]]><![CDATA[?", LF => "]]>&#xA;<![CDATA[", "<![CDATA[]]>" removed, then the whole
// wrapped in "<![CDATA[" ... "]]>". Only the empty sections this conversion makes between
// consecutive line feeds are dropped; a literal "<![CDATA[" before a line feed is kept.
// A carriage return is written as "&#xD;" like a line feed, so "\r\n" reads back unchanged.
//   "a]]>b\n" => "<![CDATA[a]]]]><![CDATA[>b]]>&#xA;<![CDATA[]]>"
//   "a\n\nb" => "<![CDATA[a]]>&#xA;&#xA;<![CDATA[b]]>"
//   "a\r\nb" => "<![CDATA[a]]>&#xD;&#xA;<![CDATA[b]]>"
std::string xml_cdata(std::string_view text);

}  // namespace runner
