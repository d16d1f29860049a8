// Text for the wide Windows API: UTF-8 <-> UTF-16, the system's split of the command line and
// its error descriptions. Windows only; no system header here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// What a conversion does with input that is not well-formed: invalid UTF-8, or in UTF-16 a
// surrogate without its partner.
enum class invalid_text {
  replace,  // each ill-formed sequence becomes U+FFFD: text that is shown or passed on
  refuse,   // the conversion fails: names that must mean exactly one thing (a file, a setting)
};

// UTF-8 => UTF-16 and back; nullopt only with invalid_text::refuse and ill-formed input.
//   ("", either)            => ""
//   ("a\xc3\xa9", either)   => L"a\u00e9"
//   ("a\xff", replace)      => L"a\uFFFD"     ("a\xff", refuse)    => nullopt
//   (L"a\xD800", replace)   => "a\uFFFD"      (L"a\xD800", refuse) => nullopt
std::optional<std::wstring> to_utf16(std::string_view utf8, invalid_text invalid);
std::optional<std::string> to_utf8(std::wstring_view utf16, invalid_text invalid);

// The lossy forms, which cannot fail: to_utf16 / to_utf8 with invalid_text::replace.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The process's arguments as the system splits its wide command line (the program name first),
// as UTF-8 with invalid_text::replace; nullopt when the system cannot split it.
std::optional<std::vector<std::string>> wide_command_line_arguments();

// The system's description of a GetLastError() value as UTF-8, without the line break it ends
// in; empty when the system has none.
std::string system_message(unsigned long code);

}  // namespace platform
