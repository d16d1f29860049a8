// Tests of the hand-off functions: install-path lookup, path equality and the same-file check.
#include "handoff/handoff.hpp"

#include "tests/self/support/test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;
using handoff::path_style;

// ---- install-path lookup -------------------------------------------------------------

struct lookup_case {
  std::string_view manifest;
  std::optional<std::string_view> expected;
};

TEST(handoff_install_path, reads_only_the_first_record_of_zol_at_bazrow) {
  const lookup_case cases[] = {
      {R"({"version":2,"plugins":{"zol@bazrow":[{"installPath":"/path/to/zol","version":"1.8.5"}]}})", "/path/to/zol"},
      // Another plugin's path is never taken.
      {R"({"version":2,"plugins":{"other@mp":[{"installPath":"/x"}]}})", std::nullopt},
      {R"({"plugins":{"other@mp":[{"installPath":"/x"}],"zol@bazrow":[{"installPath":"/z"}]}})", "/z"},
      // Version fields play no part.
      {R"({"plugins":{"zol@bazrow":[{"installPath":"/p"}]}})", "/p"},
      {R"({"version":"weird","plugins":{"zol@bazrow":[{"installPath":"/p","version":7}]}})", "/p"},
      // An empty path is a path; the text is returned as decoded, untrimmed.
      {R"({"plugins":{"zol@bazrow":[{"installPath":""}]}})", ""},
      {R"({"plugins":{"zol@bazrow":[{"installPath":" C:\\a\\b\/ "}]}})", " C:\\a\\b/ "},
      {R"({"plugins":{"zol@bazrow":[{"installPath":"/first"},{"installPath":"/second"}]}})", "/first"},
      // The first record decides, even when a later one has a path.
      {R"({"plugins":{"zol@bazrow":[{"version":"1"},{"installPath":"/later"}]}})", std::nullopt},
      {R"({"plugins":{"zol@bazrow":["/str",{"installPath":"/later"}]}})", std::nullopt},
      {R"({"plugins":{"zol@bazrow":[]}})", std::nullopt},
      {R"({"plugins":{"zol@bazrow":{"installPath":"/single"}}})", std::nullopt},
      {R"({"plugins":{"zol@bazrow":"/str"}})", std::nullopt},
      {R"({"plugins":{"zol@bazrow":null}})", std::nullopt},
      {R"({"plugins":{"zol@bazrow":[{"installPath":42}]}})", std::nullopt},
      {R"({"plugins":{"zol@bazrow":[{"installPath":null}]}})", std::nullopt},
      {R"({"plugins":{"zol@bazrow":[{"installPath":["/a"]}]}})", std::nullopt},
      {R"({"plugins":{"zol@bazrow":[{"installPath":{"p":"/a"}}]}})", std::nullopt},
      {R"({"plugins":[{"zol@bazrow":[{"installPath":"/a"}]}]})", std::nullopt},
      {R"({"plugins":"zol@bazrow"})", std::nullopt},
      {R"({"plugins":null})", std::nullopt},
      {R"({"version":2})", std::nullopt},
      {R"([{"plugins":{"zol@bazrow":[{"installPath":"/a"}]}}])", std::nullopt},
      {R"("plugins")", std::nullopt},
      {R"(null)", std::nullopt},
      {R"(2)", std::nullopt},
      // Names match exactly: letter case and surrounding blanks count.
      {R"({"Plugins":{"zol@bazrow":[{"installPath":"/a"}]}})", std::nullopt},
      {R"({"plugins":{"Zol@Bazrow":[{"installPath":"/a"}]}})", std::nullopt},
      {R"({"plugins":{"zol@bazrow ":[{"installPath":"/a"}]}})", std::nullopt},
      {R"({"plugins":{"zol@bazrow":[{"installpath":"/a"}]}})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    const auto manifest = nlohmann::json::parse(c.manifest);
    EXPECT_EQ(handoff::extract_install_path(manifest), c.expected);
  }
}

TEST(handoff_install_path, returns_a_view_into_the_manifest) {
  const auto manifest = nlohmann::json::parse(R"({"plugins":{"zol@bazrow":[{"installPath":"/path/to/zol"}]}})");
  const auto path = handoff::extract_install_path(manifest);
  ASSERT_TRUE(path);
  const auto& stored = manifest["plugins"]["zol@bazrow"][0]["installPath"].get_ref<const std::string&>();
  EXPECT_EQ(path->data(), stored.data());
}

// ---- path equality -------------------------------------------------------------------

struct path_case {
  std::string_view a;
  std::string_view b;
  path_style style;
  bool equal;
};

constexpr auto win = path_style::windows;
constexpr auto posix = path_style::posix;

TEST(handoff_paths_equal, follows_the_component_rules_of_each_style) {
  const path_case cases[] = {
      // Separators, repeated and trailing separators, "." pieces.
      {"a/b", "a\\b", win, true},
      {"a/b", "a//b", win, true},
      {"a/b", "a/b/", win, true},
      {"a/b", "a/./b", win, true},
      {"a/b", "a/b/.", win, true},
      {"a/b", "a\\.\\\\b\\", win, true},
      // A leading "." is a component of its own; ".." is never resolved.
      {"./a", "a", win, false},
      {"./a", ".\\a", win, true},
      {".", "./", win, true},
      {".", "", win, false},
      {"./../a", "../a", win, false},
      {"a/../b", "b", win, false},
      {"a/..", "", win, false},
      {"a/../b", "a\\..\\b", win, true},
      // Component counts must match, also when one path ends like the other.
      {"a/b/c", "b/c", win, false},
      {"x/a/b", "y/a/b", win, false},
      {"a/b", "a/B", win, false},
      // Roots.
      {"\\a", "/a", win, true},
      {"/a", "a", win, false},
      // Disks: the letter compares upper-cased, and a root is a component.
      {"C:\\x", "c:\\x", win, true},
      {"C:/x", "c:\\x\\", win, true},
      {"C:\\X", "C:\\x", win, false},
      {"C:x", "C:\\x", win, false},
      {"C:x", "c:x", win, true},
      {"C:", "C:\\", win, false},
      {"C:\\x", "D:\\x", win, false},
      // Verbatim disk: a prefix of its own kind; "." stays; '/' is an ordinary character.
      {"\\\\?\\C:\\x", "\\\\?\\c:\\x", win, true},
      {"\\\\?\\C:\\x", "C:\\x", win, false},
      {"\\\\?\\C:\\a\\.\\b", "\\\\?\\C:\\a\\b", win, false},
      {"C:\\a\\.\\b", "C:\\a\\b", win, true},
      {"\\\\?\\C:\\a/b", "\\\\?\\C:\\a\\b", win, false},
      {"\\\\?\\C:\\a\\\\b\\", "\\\\?\\C:\\a\\b", win, true},
      {"\\\\?\\C:", "\\\\?\\C:\\", win, false},
      // Verbatim: its text compares exactly.
      {"\\\\?\\server\\x", "\\\\?\\SERVER\\x", win, false},
      {"\\\\?\\Volume{1}\\x", "\\\\?\\Volume{1}\\x\\", win, true},
      // Verbatim UNC, distinct from plain UNC.
      {"\\\\?\\UNC\\srv\\share\\f", "\\\\srv\\share\\f", win, false},
      {"\\\\?\\UNC\\srv\\share\\f", "\\\\?\\UNC\\srv\\share\\\\f\\", win, true},
      {"\\\\?\\UNC\\srv\\share\\f", "\\\\?\\UNC\\srv\\Share\\f", win, false},
      // Verbatim needs "\\?\" with backslashes; with a '/' it is UNC with server "?".
      {"\\\\?/a\\b", "//?/a/b", win, true},
      {"//?/UNC/s/sh", "\\\\?\\UNC\\s\\sh", win, false},
      // UNC: written with either separator; root implied; server and share exact.
      {"\\\\srv\\share\\f", "//srv/share/f", win, true},
      {"\\\\srv\\share", "\\\\srv\\share\\", win, true},
      {"\\\\SRV\\share", "\\\\srv\\share", win, false},
      {"\\\\srv\\share\\f", "\\srv\\share\\f", win, false},
      // Without both server and share there is no UNC prefix, just a root.
      {"\\\\srv", "\\srv", win, true},
      {"\\\\srv\\", "/srv", win, true},
      // Device: root implied, text exact.
      {"\\\\.\\COM1", "//./COM1", win, true},
      {"\\\\.\\COM1", "\\\\.\\COM1\\", win, true},
      {"\\\\.\\COM1", "\\\\.\\com1", win, false},
      {"\\\\.\\pipe\\x", "\\\\srv\\pipe\\x", win, false},

      // POSIX: only '/' separates; no prefixes.
      {"a/b", "a//b", posix, true},
      {"a/b", "a/b/", posix, true},
      {"a/b", "a/./b", posix, true},
      {"a/b", "a/b/.", posix, true},
      {"a/b", "a\\b", posix, false},
      {"./a", "a", posix, false},
      {"./a", ".//a", posix, true},
      {"a/../b", "b", posix, false},
      {"a/b/c", "b/c", posix, false},
      {"/a", "a", posix, false},
      {"//a", "/a", posix, true},
      {"C:/x", "c:/x", posix, false},
      {"/x/y", "/x/Y", posix, false},
      {"", "", posix, true},
      {"", ".", posix, false},
      {"/some/path/vesk.exe", "/some/path/vesk.exe", posix, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.a << "\" vs \"" << c.b << "\" as "
                                    << (c.style == win ? "windows" : "posix"));
    EXPECT_EQ(handoff::paths_equal(c.a, c.b, c.style), c.equal);
    EXPECT_EQ(handoff::paths_equal(c.b, c.a, c.style), c.equal);
  }
}

TEST(handoff_paths_equal, native_style_is_the_platform_one) {
#ifdef _WIN32
  EXPECT_TRUE(handoff::paths_equal("a\\b", "a/b"));
#else
  EXPECT_FALSE(handoff::paths_equal("a\\b", "a/b"));
#endif
}

// ---- same-file check -----------------------------------------------------------------

using test_support::text_of;

class handoff_same_file_test : public testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    dir_ = fs::temp_directory_path() / ("handoff_test_" + std::to_string(random()));
    fs::create_directories(dir_ / "sub");
    std::ofstream(dir_ / "one.txt") << "one";
    std::ofstream(dir_ / "two.txt") << "two";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string at(std::string_view relative) const { return text_of(dir_ / relative); }

  fs::path dir_;
};

TEST_F(handoff_same_file_test, answers_by_text_first_then_by_canonical_path) {
  EXPECT_TRUE(handoff::is_same_file(at("one.txt"), at("one.txt")));
  // Different texts for one file and for one directory.
  EXPECT_TRUE(handoff::is_same_file(at("sub/../one.txt"), at("one.txt")));
  EXPECT_TRUE(handoff::is_same_file(at("sub/.."), text_of(dir_)));
  EXPECT_FALSE(handoff::is_same_file(at("one.txt"), at("two.txt")));
  EXPECT_FALSE(handoff::is_same_file(at("one.txt"), at("missing.txt")));
  EXPECT_FALSE(handoff::is_same_file(at("missing.txt"), at("one.txt")));
}

// Symbolic links need a privilege on Windows.
#ifndef _WIN32
TEST_F(handoff_same_file_test, a_link_is_the_file_it_points_to) {
  fs::create_symlink(dir_ / "one.txt", dir_ / "link.txt");
  EXPECT_TRUE(handoff::is_same_file(at("link.txt"), at("one.txt")));
  EXPECT_FALSE(handoff::is_same_file(at("link.txt"), at("two.txt")));
  // A dangling link names no file.
  fs::create_symlink(dir_ / "gone.txt", dir_ / "dangling.txt");
  EXPECT_FALSE(handoff::is_same_file(at("dangling.txt"), at("gone.txt")));
}
#endif

TEST(handoff_same_file, missing_paths_are_the_same_only_when_equal_as_paths) {
  EXPECT_TRUE(handoff::is_same_file("/some/path/vesk.exe", "/some/path/vesk.exe"));
  EXPECT_TRUE(handoff::is_same_file("/nonexistent/a//vesk.exe", "/nonexistent/a/./vesk.exe"));
  EXPECT_FALSE(handoff::is_same_file("/nonexistent/a/vesk.exe", "/nonexistent/b/vesk.exe"));
  EXPECT_FALSE(handoff::is_same_file("", "/nonexistent/a"));
}

}  // namespace
