// Tests of the process facts: the text rules for settings and the reserved standard streams.
#include "platform/system.hpp"
#include "platform/utf8.hpp"
#ifdef _WIN32
#include "platform/wide_text.hpp"
#endif

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

TEST(system_test, only_well_formed_utf8_is_text) {
  struct utf8_case {
    std::string_view bytes;
    bool valid;
  };
  const utf8_case cases[] = {
      {"", true},
      {"plain", true},
      {"\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80", true},  // two, three and four bytes
      {"\xef\xbf\xbf\xf4\x8f\xbf\xbf", true},                        // U+FFFF, U+10FFFF
      {std::string_view("a\0b", 3), true},
      {"\xff", false},
      {"\x80", false},              // a continuation byte alone
      {"\xc0\x80", false},          // overlong NUL
      {"\xe0\x9f\xbf", false},      // overlong three-byte form
      {"\xf0\x8f\xbf\xbf", false},  // overlong four-byte form
      {"\xed\xa0\x80", false},      // a surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xe6\x97", false},          // cut short
      {"ok \xe6\x97", false},       // cut short at the end
      {"\xc3\xa9\xc3", false},
      {"\xe6\x41\x41", false},  // the second byte is no continuation
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::is_valid_utf8(c.bytes), c.valid) << ::testing::PrintToString(std::string(c.bytes));
  }
}

#ifndef _WIN32
// Each standard descriptor in turn is closed, reserved, probed and given back.
TEST(system_test, a_closed_standard_descriptor_is_taken_yet_unusable) {
  for (int fd = 0; fd <= 2; ++fd) {
    const int saved = ::dup(fd);
    ASSERT_GE(saved, 0);
    ::close(fd);
    const std::error_code ec = platform::reserve_standard_streams();
    const bool taken = ::fcntl(fd, F_GETFD) != -1;
    char byte = 'x';
    errno = 0;
    const ssize_t used = fd == 0 ? ::read(fd, &byte, 1) : ::write(fd, &byte, 1);
    const int use_error = errno;
    const int other = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    ::close(other);
    ::dup2(saved, fd);
    ::close(saved);

    EXPECT_FALSE(ec) << fd << ": " << ec.message();
    EXPECT_TRUE(taken) << fd;
    EXPECT_EQ(used, -1) << fd;
    EXPECT_EQ(use_error, EBADF) << fd;
    EXPECT_NE(other, fd) << "a file opened later became descriptor " << fd;
  }
}

TEST(system_test, open_standard_descriptors_are_left_alone) {
  const int before = ::fcntl(1, F_GETFL);
  EXPECT_FALSE(platform::reserve_standard_streams());
  EXPECT_EQ(::fcntl(1, F_GETFL), before);
}
#endif

#ifdef _WIN32
// Both directions, both choices: well-formed text round-trips; ill-formed text becomes U+FFFD
// or no text at all, never something else.
TEST(system_test, wide_text_replaces_or_refuses_what_is_ill_formed) {
  using platform::invalid_text;
  struct well_formed_case {
    std::string_view utf8;
    std::wstring utf16;
  };
  const well_formed_case well_formed[] = {
      {"", L""}, {"a\xc3\xa9\xe6\xbc\xa2\xf0\x9f\x98\x80", L"a\u00e9\u6f22\U0001F600"},  // two, three, four bytes
  };
  for (const auto& c : well_formed) {
    EXPECT_EQ(platform::to_utf16(c.utf8, invalid_text::refuse), c.utf16) << c.utf8;
    EXPECT_EQ(platform::widen(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(platform::to_utf8(c.utf16, invalid_text::refuse), std::string(c.utf8)) << c.utf8;
  }
  // A stray byte, a surrogate, a sequence cut short: no text, or U+FFFD in place of the bad part.
  for (const std::string_view ill_formed : {"a\xff", "a\xed\xa0\x80", "a\xe6\x97"}) {
    EXPECT_EQ(platform::to_utf16(ill_formed, invalid_text::refuse), std::nullopt) << ill_formed;
    const std::wstring replaced = platform::widen(ill_formed);
    EXPECT_GT(replaced.size(), 1u) << ill_formed;
    EXPECT_EQ(replaced.substr(0, 1), L"a") << ill_formed;
    EXPECT_EQ(replaced.find_first_not_of(L'\uFFFD', 1), std::wstring::npos) << ill_formed;
  }

  const std::wstring lone_high = L"a" + std::wstring(1, static_cast<wchar_t>(0xD800));
  const std::wstring lone_low = std::wstring(1, static_cast<wchar_t>(0xDC00)) + L"b";
  EXPECT_EQ(platform::to_utf8(lone_high, invalid_text::refuse), std::nullopt);
  EXPECT_EQ(platform::to_utf8(lone_low, invalid_text::refuse), std::nullopt);
  EXPECT_EQ(platform::narrow(lone_high), "a\xef\xbf\xbd");
  EXPECT_EQ(platform::narrow(lone_low),
            "\xef\xbf\xbd"
            "b");
}
#endif

[[gnu::noinline]] std::string trace_from_a_named_function() {
  std::string trace = platform::stack_trace();
  asm volatile("");  // keeps the call from becoming a jump, which would leave this frame out
  return trace;
}

// Release builds keep the symbol table, so a frame shows its function; on Windows every frame
// shows at least its module and the offset in it.
TEST(system_test, stack_trace_names_its_frames) {
  const std::string trace = trace_from_a_named_function();
  ASSERT_TRUE(trace.starts_with("  0: ")) << trace;
#ifdef _WIN32
  EXPECT_NE(trace.find("vesk_unit_tests.exe+0x"), std::string::npos) << trace;
#else
  EXPECT_NE(trace.find("  0: (anonymous namespace)::trace_from_a_named_function()"), std::string::npos) << trace;
#endif
}

}  // namespace
