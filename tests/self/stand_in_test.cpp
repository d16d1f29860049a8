// Black-box runs of the stand-in vesk.exe: hand-off decisions, listener guard, bad input.
#include "platform/process.hpp"
#include "platform/system.hpp"

#include "tests/self/support/test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

using test_support::text_of;

void write_file(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The words of a command line written with single spaces.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < line.size()) {
    const std::size_t end = std::min(line.find(' ', start), line.size());
    out.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

struct run_result {
  int code = -1;
  std::string out;
  std::string err;
};

using env_list = std::vector<std::pair<const char*, std::string>>;

// A scratch home with the host's plugin folder, and a way to run the stand-in against it.
class handoff_stand_in : public testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    root_ = fs::temp_directory_path() / ("stand_in_test_" + std::to_string(random()));
    fs::create_directories(home() / ".claude" / "plugins");
    fs::create_directories(install_dir());
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path home() const { return root_ / "home"; }
  fs::path zol_home() const { return home() / ".zol"; }
  fs::path install_dir() const { return root_ / "install"; }
  static fs::path stand_in() { return platform::path_from_utf8(VESK_STAND_IN_EXE).make_preferred(); }

  void write_manifest_naming(const std::string& dir) const {
    const nlohmann::json manifest = {{"version", 2},
                                     {"plugins", {{"zol@bazrow", nlohmann::json::array({{{"installPath", dir}}})}}}};
    write_file(home() / ".claude" / "plugins" / "installed_plugins.json", manifest.dump());
  }
  fs::path install_copy() const {
    const fs::path copy = install_dir() / "vesk.exe";
    fs::copy_file(stand_in(), copy, fs::copy_options::overwrite_existing);
    return copy;
  }
  fs::path register_listener(const std::string& id, const std::string& pid) const {
    const fs::path dir = zol_home() / "veskery" / id;
    fs::create_directories(dir / "inbox");
    write_file(dir / "info.json",
               R"({"vesk_id":")" + id + R"(","mode":"listen","pid":)" + pid + R"(,"state":"listener"})");
    return dir;
  }

  // Runs the stand-in (or `program`) with `args` (words separated by single spaces), the home
  // variables pointing into the scratch home and the hand-off switches unset unless `env` sets
  // them; the fake CLI's switch is unset unless `env` sets it.
  run_result run(const std::string& args, const env_list& env = {}, const fs::path& program = stand_in()) const {
    platform::run_request request;
    request.program = text_of(program);
    request.args = words(args);
    request.env_unset = {"VESK_FAKE"};
    // An empty switch counts as unset, whatever the suite's own environment holds.
    for (const char* name : {"ZOL_TRAMPOLINE_GUARD", "VESK_HANDOFF_CHILD", "VESK_UNDER_WRAPPER"}) {
      request.env.emplace_back(name, "");
    }
    request.env.emplace_back("HOME", text_of(home()));
    request.env.emplace_back("USERPROFILE", text_of(home()));
    request.env.emplace_back("ZOL_HOME", text_of(zol_home()));
    for (const auto& [name, value] : env) request.env.emplace_back(name, value);
    std::error_code ec;
    platform::run_result result = platform::run(request, ec);
    EXPECT_FALSE(ec) << ec.message();
    return {result.exit_code, std::string(result.out), std::string(result.err)};
  }

  fs::path root_;
};

TEST_F(handoff_stand_in, passes_through_when_no_usable_copy_is_installed) {
  const std::string hint = "No online listeners. Pass --all to include offline.";
  const fs::path manifest = home() / ".claude" / "plugins" / "installed_plugins.json";
  struct situation {
    const char* name;
    std::function<void()> prepare;
  };
  const situation situations[] = {
      {"no manifest", [] {}},
      {"not JSON", [&] { write_file(manifest, "NOT JSON"); }},
      {"another plugin",
       [&] { write_file(manifest, R"({"version":2,"plugins":{"other@mp":[{"installPath":"/x"}]}})"); }},
      {"install folder without vesk.exe", [&] { write_manifest_naming(text_of(install_dir())); }},
      {"install folder of the running executable", [&] { write_manifest_naming(text_of(stand_in().parent_path())); }},
      // A relative folder would depend on the working directory; it names no install.
      {"relative install folder",
       [&] {
         install_copy();
         write_manifest_naming(text_of(fs::relative(install_dir())));
       }},
  };
  for (const auto& s : situations) {
    SCOPED_TRACE(s.name);
    s.prepare();
    const auto result = run("list");
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_TRUE(contains(result.err, hint)) << result.err;
    EXPECT_FALSE(contains(result.err, "trampoline")) << result.err;
    EXPECT_FALSE(contains(result.err, "HANDOFF")) << result.err;
  }
}

TEST_F(handoff_stand_in, hands_off_to_the_installed_copy_unless_guarded) {
  const fs::path copy = install_copy();
  write_manifest_naming(text_of(install_dir()));

  const auto forwarded = run("whoami");
  EXPECT_EQ(forwarded.code, 0) << forwarded.err;
  EXPECT_TRUE(contains(forwarded.err, "HANDOFF: trampoline -> " + text_of(copy))) << forwarded.err;
  EXPECT_FALSE(contains(forwarded.err, "failed")) << forwarded.err;
  // The copy answered, not the program that was started.
  EXPECT_TRUE(contains(forwarded.out, text_of(copy))) << forwarded.out;

  const env_list guard = {{"ZOL_TRAMPOLINE_GUARD", "1"}};
  const auto help = run("--help", guard);
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(contains(help.out, "Zaredid vesk messaging")) << help.out;
  EXPECT_FALSE(contains(help.err, "trampoline")) << help.err;

  struct deferral {
    env_list env;
    int code;
    std::string marker;
  };
  const deferral deferrals[] = {
      {{{"ZOL_TRAMPOLINE_GUARD", "1"}, {"VESK_HANDOFF_CHILD", "1"}}, 42, "HANDOFF_BUBBLE:defer-id"},
      {{{"ZOL_TRAMPOLINE_GUARD", "1"}, {"VESK_UNDER_WRAPPER", "1"}}, 2, "HANDOFF_DEFER:defer-id"},
      // Guarded but neither a hand-off child nor under a wrapper: poll as usual.
      {{{"ZOL_TRAMPOLINE_GUARD", "1"}}, 0, ""},
  };
  for (const auto& d : deferrals) {
    SCOPED_TRACE(d.marker);
    const auto result = run("poll defer-id listen --once --psyche --pulse-interval 0", d.env);
    EXPECT_EQ(result.code, d.code) << result.err;
    EXPECT_TRUE(contains(result.err, d.marker)) << result.err;
    EXPECT_FALSE(contains(result.err, "HANDOFF:")) << result.err;
    EXPECT_EQ(contains(result.out, "PULSE_TRIGGER"), d.code == 0) << result.out;
  }
}

TEST_F(handoff_stand_in, duplicate_guard_refuses_a_live_listener_except_for_a_handoff_child) {
  const fs::path listener = register_listener("dup-id", std::to_string(platform::process_id()));
  write_file(listener / "inbox" / "foo.msg", "hello from foo");
  const std::string poll = "poll dup-id listen --once --pulse-interval 0";

  const auto refused = run(poll);
  EXPECT_EQ(refused.code, 1);
  EXPECT_TRUE(contains(refused.err, "DUPLICATE:")) << refused.err;

  const auto child = run(poll, {{"VESK_HANDOFF_CHILD", "1"}});
  EXPECT_EQ(child.code, 0) << child.err;
  EXPECT_FALSE(contains(child.err, "DUPLICATE:")) << child.err;
  EXPECT_TRUE(contains(child.out, "hello from foo")) << child.out;
  EXPECT_TRUE(fs::exists(listener / "inbox" / "foo.msg"));

  const auto listed = run("list");
  EXPECT_TRUE(contains(listed.out, "dup-id")) << listed.out;
  EXPECT_FALSE(contains(listed.err, "No online listeners")) << listed.err;

  // Ids no process can have never look alive (kill() would read -1 as "every process").
  for (const char* pid : {"0", "-1", "1.5", "\"123\""}) {
    SCOPED_TRACE(pid);
    register_listener("dup-id", pid);
    const auto result = run(poll);
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_FALSE(contains(result.err, "DUPLICATE:")) << result.err;
  }
}

TEST_F(handoff_stand_in, refuses_bad_input_with_one_line) {
  const char* const cases[] = {
      "",
      "frobnicate",
      "list --bogus",
      "poll",
      "poll some-id",
      "poll some-id listen --once --pulse-interval soon",
      "poll some-id listen --once --pulse-interval -1",
      "poll some-id listen --once --pulse-interval",
      "poll ../escape listen --once --pulse-interval 0",
      "poll some-id listen --once --bogus",
  };
  for (const char* args : cases) {
    SCOPED_TRACE(args);
    const auto result = run(args);
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.err.rfind("error: ", 0), 0u) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
  }
}

// The fake CLI of the black-box tests must be the stand-in until its switch names a fault or a
// misbehaviour, and must refuse a name it does not know: else a typo would let a black-box test
// pass against the stand-in.
TEST_F(handoff_stand_in, fake_is_the_stand_in_unless_its_switch_names_a_fault) {
  const fs::path fake = platform::path_from_utf8(VESK_FAKE_EXE).make_preferred();
  for (const char* args : {"--help", "list", "poll ../up listen"}) {
    SCOPED_TRACE(args);
    const run_result expected = run(args);
    for (const env_list& env : {env_list{}, env_list{{"VESK_FAKE", ""}}}) {
      const run_result fake_run = run(args, env, fake);
      EXPECT_EQ(fake_run.code, expected.code);
      EXPECT_EQ(fake_run.out, expected.out);
      EXPECT_EQ(fake_run.err, expected.err);
    }
  }
  const run_result typo = run("--help", {{"VESK_FAKE", "no_duplicate_gaurd"}}, fake);
  EXPECT_EQ(typo.code, 125);
  EXPECT_EQ(typo.out, "");
  EXPECT_TRUE(contains(typo.err, "'no_duplicate_gaurd'")) << typo.err;
}

}  // namespace
