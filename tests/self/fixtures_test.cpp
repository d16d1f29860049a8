// Fixture files byte for byte, manifest text, listener registrations and lossy text.
#include "fixtures/cli_command.hpp"
#include "fixtures/cli_path.hpp"
#include "fixtures/install_dir.hpp"
#include "fixtures/listener.hpp"
#include "fixtures/scratch_home.hpp"
#include "fixtures/text.hpp"
#include "handoff/handoff.hpp"
#include "platform/system.hpp"
#include "platform/utf8.hpp"
#include "runner/check.hpp"

#include "tests/self/support/test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <set>

namespace fs = std::filesystem;

namespace {

using test_support::read_file;

// Lists one level, without descending. A set makes the comparison independent of the order in
// which the system lists a directory, and comparing whole sets shows an extra entry as well as a
// missing one. A directory that does not exist makes the iterator throw, which fails the test.
std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

TEST(fixtures_test, home_holds_exactly_the_host_files) {
  fs::path where;
  {
    // The handle lives in a block of its own so that its destructor has run by the time the last
    // check looks for the directory.
    platform::temp_dir home = fixtures::setup_home();
    where = home.path();
    const fs::path claude = home.path() / ".claude";
    EXPECT_EQ(entries(home.path()), std::set<std::string>{".claude"});
    EXPECT_EQ(entries(claude), (std::set<std::string>{"plugins", "settings.json", "LIVE_AGENT_IDS.json"}));
    // No manifest text was passed to setup_home, so there is no manifest here, not even an empty
    // one.
    EXPECT_TRUE(entries(claude / "plugins").empty());
    EXPECT_EQ(read_file(claude / "LIVE_AGENT_IDS.json"), R"({"ids":[],"last_used":""})");
    const std::string p(fixtures::cli_path_forward());
    // The path is pasted into the expected JSON without escaping. That holds only while it
    // contains no backslash, which the last check of this block makes sure of.
    EXPECT_EQ(read_file(claude / "settings.json"),
              R"({"env":{"VESK":")" + p + R"(","LIVE":")" + p + R"( live"},"hooks":{}})");
    EXPECT_EQ(p.find('\\'), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(where)) << "the scratch home outlived its handle";
}

TEST(fixtures_test, manifest_text_is_written_unchanged) {
  // The empty text matters: it must give a manifest of zero bytes, which is a different situation
  // from having no manifest at all.
  for (std::string_view text : {std::string_view("NOT JSON"), std::string_view("")}) {
    platform::temp_dir home = fixtures::setup_home(text);
    const fs::path manifest = fixtures::manifest_path(home.path());
    ASSERT_TRUE(fs::exists(manifest)) << text;
    EXPECT_EQ(read_file(manifest), text);
  }
}

TEST(fixtures_test, home_is_released_when_the_case_fails) {
  fs::path where;
  try {
    platform::temp_dir home = fixtures::setup_home();
    where = home.path();
    // The failed check throws, and unwinding destroys the home before the handler is entered. The
    // path was copied beforehand because the handle is gone by then.
    runner::check(false, "x");
  } catch (const runner::check_failure&) {
  }
  // Without this, a setup that failed before the path was copied would pass, since an empty path
  // does not exist either.
  EXPECT_FALSE(where.empty());
  EXPECT_FALSE(fs::exists(where));
}

TEST(fixtures_test, invocation_points_homes_at_the_scratch_home) {
  const fs::path home = fs::path("scratch") / "home";
  fixtures::cli_invocation invocation = fixtures::cli_command(home);
  // A later change is appended and does not replace the first entry, so HOME stands in the list
  // twice: at index 0 with the scratch home and at index 3 with this value.
  invocation.env("HOME", "elsewhere");
  const auto& r = invocation.request();
  EXPECT_EQ(r.program, fixtures::cli_path_native());
  EXPECT_TRUE(r.args.empty());
  EXPECT_FALSE(r.time_limit);
  // An ASSERT, because the lines below index the list up to 3.
  ASSERT_EQ(r.env.size(), 4u);
  EXPECT_EQ(r.env[0], std::make_pair(std::string("HOME"), platform::path_to_utf8(home)));
  EXPECT_EQ(r.env[1], std::make_pair(std::string("USERPROFILE"), platform::path_to_utf8(home)));
  EXPECT_EQ(r.env[2], std::make_pair(std::string("ZOL_HOME"), platform::path_to_utf8(home / ".zol")));
  EXPECT_EQ(r.env[3].second, "elsewhere");  // the later change wins when merged
  // The caller's shell never sets the CLI's control variables for it.
  EXPECT_EQ(r.env_unset,
            (std::vector<std::string>{"VESK_HANDOFF_CHILD", "ZOL_TRAMPOLINE_GUARD", "VESK_UNDER_WRAPPER"}));
}

TEST(fixtures_test, manifest_names_exactly_the_directory_as_a_json_string) {
  // Head and tail are fixed text, so the escaped path between them is the one part that differs
  // from row to row.
  const std::string head = R"({"version":2,"plugins":{"zol@bazrow":[{"installPath":")";
  const std::string tail = R"(","version":"test-bin-b","scope":"user"}]}})";
  struct row {
    std::string dir, escaped;
  };
  // The second Windows row ends in a backslash: written raw, it would escape the closing quote and
  // the string would run on into the version field.
  const std::vector<row> rows = {
      {"/tmp/.tmpAbc123", "/tmp/.tmpAbc123"},
#ifdef _WIN32
      {"C:\\a\\b\\c", "C:\\\\a\\\\b\\\\c"},
      {"C:\\a\\", "C:\\\\a\\\\"},
#else
      // A quote must not end the string: here it would add an install path of its own.
      {R"(/tmp/x","installPath":"/evil)", R"(/tmp/x\",\"installPath\":\"/evil)"},
      {"/tmp/a\tb\x01", "/tmp/a\\tb\\u0001"},
      {"/tmp/d\\e", "/tmp/d\\\\e"},
#endif
  };
  for (const auto& r : rows) {
    const std::string text = fixtures::manifest_for_install_path(platform::path_from_utf8(r.dir));
    EXPECT_EQ(text, head + r.escaped + tail);
    const auto parsed = nlohmann::json::parse(text);
    // The comparison above pins the bytes. Reading the path back shows that the escaping also
    // undoes itself: a tab written as \t comes out as a tab again.
    const auto path = handoff::extract_install_path(parsed);
    ASSERT_TRUE(path) << text;
    EXPECT_EQ(*path, r.dir);
  }
}

#ifndef _WIN32
TEST(fixtures_test, manifest_for_a_path_that_is_not_utf8_fails_the_case_saying_so) {
  try {
    // The byte 0xFF occurs nowhere in valid UTF-8, yet a POSIX file name may contain it. JSON text
    // cannot carry such a path, so the case has to fail with a message.
    fixtures::manifest_for_install_path("/tmp/\xff");
    FAIL() << "no failure";
  } catch (const runner::check_failure& f) {
    EXPECT_NE(f.message.find("not valid UTF-8"), std::string::npos) << f.message;
  }
}
#endif

TEST(fixtures_test, output_in_a_message_is_whole_up_to_the_limit_then_head_and_tail) {
  constexpr std::size_t limit = fixtures::excerpt_limit;
  const std::string at_limit(limit, 'a');
  EXPECT_EQ(fixtures::excerpt(at_limit), at_limit);
  EXPECT_EQ(fixtures::excerpt("short"), "short");

  const std::string flood = std::string(limit, 'h') + std::string(1000, 'm') + std::string(limit, 't');
  const std::string cut = fixtures::excerpt(flood);
  const std::string gap = "\n[... " + std::to_string(flood.size() - limit) + " bytes left out ...]\n";
  EXPECT_EQ(cut, std::string(limit / 2, 'h') + gap + std::string(limit / 2, 't'));

  // A cut never splits a character: "\u00e9" is two bytes, so the halves move to its start.
  std::string wide;
  while (wide.size() < 3 * limit) wide += "\xC3\xA9";
  wide = "x" + wide;  // every character now starts at an odd offset
  const std::string shown = fixtures::excerpt(wide);
  EXPECT_TRUE(platform::is_valid_utf8(shown));
  EXPECT_LE(shown.size(), limit + 64);
}

TEST(fixtures_test, valid_text_is_moved_not_copied) {
  // 65,536 bytes are far more than a string keeps inside its own object, so the text lies on the
  // heap and an equal data pointer proves that the buffer itself was handed on.
  std::string output(1 << 16, 'v');
  const char* bytes = output.data();
  const std::string text = fixtures::lossy_text(std::move(output));
  EXPECT_EQ(text.data(), bytes);
  // An invalid byte becomes U+FFFD, which is the three bytes EF BF BD in UTF-8.
  EXPECT_EQ(fixtures::lossy_text(std::string("a\xff")), "a\xEF\xBF\xBD");
}

// An output read as lossy text without being converted: the checks find what they would find
// in the converted text, and a failure message shows the same text, for any bytes.
TEST(fixtures_test, an_output_reads_as_its_lossy_text_without_converting_it) {
  constexpr std::size_t limit = fixtures::excerpt_limit;
  const std::string marker = "HANDOFF: trampoline ->";
  std::string mixed;
  while (mixed.size() < 3 * limit) mixed += "\xC3\xA9 ok \xE2\x82 \xF0\x9F\x98\x80\xFF";
  const std::vector<std::string> outputs = {
      "",
      "plain text " + marker,
      "\xff\xfe" + marker + "\xc3",
      std::string(limit, '\xff'),  // a third of it is shown as text three times its bytes
      std::string(2 * limit, '\xff') + marker + std::string(limit, '\xff'),
      "x" + mixed + marker + mixed,
      std::string(limit / 2 - 1, 'a') + "\xE2\x82\xAC" + std::string(limit, '\x80') + "\xE2\x82\xAC" + "tail",
  };
  const std::vector<std::string> needles = {"",     marker,  "ok \xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD",
                                            "tail", "absent"};
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    SCOPED_TRACE("output " + std::to_string(i));
    const std::string converted = platform::lossy_utf8(outputs[i]);
    const fixtures::output_text text = fixtures::lossy_text(platform::output_bytes(outputs[i]));
    EXPECT_EQ(text.bytes(), outputs[i]);  // held as captured
    for (const std::string& needle : needles) {
      EXPECT_EQ(fixtures::contains(text, needle), fixtures::contains(converted, needle)) << needle;
    }
    EXPECT_EQ(fixtures::excerpt(text), fixtures::excerpt(converted));
  }
}

TEST(fixtures_test, copy_into_a_missing_directory_fails_with_its_message) {
  try {
    fixtures::copy_cli_into(fs::path("no-such-directory-here") / "x");
    FAIL() << "copy succeeded";
  } catch (const runner::check_failure& f) {
    // rfind from position 0 tests for a prefix. The reason after it comes from the system and
    // differs between platforms.
    EXPECT_EQ(f.message.rfind("failed to copy test binary: ", 0), 0u) << f.message;
  }
}

TEST(fixtures_test, listener_registration_files) {
  platform::temp_dir home = fixtures::setup_home();
  const fs::path folder = fixtures::register_listener(home.path(), "dup-bypass-test");
  EXPECT_EQ(folder, home.path() / ".zol" / "veskery" / "dup-bypass-test");
  EXPECT_EQ(entries(folder), (std::set<std::string>{"inbox", "ready", "info.json"}));
  EXPECT_TRUE(entries(folder / "inbox").empty());
  EXPECT_EQ(read_file(folder / "ready"), "");
  // The pid is that of the test process, so the registration names a process that is alive while
  // the test runs.
  EXPECT_EQ(read_file(folder / "info.json"),
            R"({"vesk_id":"dup-bypass-test","started":"2026-04-19T00:00:00Z","mode":"listen","pid":)" +
                std::to_string(platform::process_id()) + R"(,"session_id":"test","state":"listener"})");
  EXPECT_EQ(entries(home.path()), (std::set<std::string>{".claude", ".zol"}));

  // Registering again keeps what the inbox holds.
  std::error_code ec;
  platform::write_file(folder / "inbox" / "foo.msg", "hello from foo", ec);
  // A registration that recreated the folder would lose the message written just before.
  fixtures::register_listener(home.path(), "dup-bypass-test");
  EXPECT_EQ(read_file(folder / "inbox" / "foo.msg"), "hello from foo");
}

}  // namespace
