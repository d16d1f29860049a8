// What the suite's runs leave in the temporary directory: the scratch of a failed case kept on
// request, with a script that reruns its CLI; nothing otherwise, even short of descriptors.
#include "tests/self/blackbox/harness.hpp"
#include "tests/self/blackbox/report_checks.hpp"
#include "tests/self/blackbox/unruly.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <utility>

namespace blackbox {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.ends_with('\r')) line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool has_line_starting(const std::string& text, std::string_view start) {
  const auto lines = lines_of(text);
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(start); });
}

// The folders that the lines on standard error name, as paths of this machine.
std::vector<fs::path> named_folders(const std::string& err) {
  std::vector<fs::path> folders;
  for (std::string line : lines_of(err)) {
    const auto at = line.find(" kept in ");
    if (at == std::string::npos) continue;
    std::string path = line.substr(at + 9);
    if (path.starts_with("Z:")) {
      path.erase(0, 2);
      std::replace(path.begin(), path.end(), '\\', '/');
    }
    folders.emplace_back(path);
  }
  return folders;
}

// Numbers with a fraction (times) as T, and JUnit's whole-second times.
std::string without_times(const std::string& text) {
  const auto digit = [&](std::size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
  std::string masked;
  for (std::size_t at = 0; at < text.size();) {
    if (!digit(at)) {
      masked += text[at++];
      continue;
    }
    std::size_t end = at;
    while (digit(end)) ++end;
    const bool fraction = end < text.size() && text[end] == '.' && digit(end + 1);
    if (fraction) {
      ++end;
      while (digit(end)) ++end;
    }
    const bool junit_time = masked.ends_with("time=\"") && end < text.size() && text[end] == '"';
    masked += fraction || junit_time ? std::string("T") : text.substr(at, end - at);
    at = end;
  }
  return masked;
}

// The one line that names a kept folder: "scratch of CASE kept in PATH", the folder's name
// being vesk-CASE- and six letters or digits.
bool names_kept_folder(std::string line, const std::string& name) {
  if (line.ends_with('\n')) line.pop_back();
  if (line.ends_with('\r')) line.pop_back();
  const std::string start = "scratch of " + name + " kept in ", folder = "vesk-" + name + '-';
  if (!line.starts_with(start) || line.size() < start.size() + folder.size() + 6) return false;
  const std::string_view tail = std::string_view(line).substr(line.size() - folder.size() - 6);
  return tail.starts_with(folder) &&
         std::all_of(tail.begin() + static_cast<std::ptrdiff_t>(folder.size()), tail.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// VESK_TEST_KEEP_SCRATCH against the fake whose malformed-manifest case fails: with `failed`
// only that case's folder stays, named on standard error after the report, holding the manifest
// the case wrote and a script whose run prints what the failure message showed; a later run
// removes no kept folder; the reports do not change; with `all` every case that ran leaves its
// folder; unset, the temporary directory is empty after the run. Under wine the runs take the
// failing case and one passing case only, as whole runs cost seconds there. The number of cases
// comes from the suite's listing: the check runs as well against the fake's suite with one more
// case (fake_suite_extra_case, where the lane built it), as a user's added case would make it.
class scratch_kept : public ::testing::TestWithParam<std::string> {};

TEST_P(scratch_kept, on_request_with_a_script_that_reruns_the_cli) {
  const auto& lane = this_lane();
  const std::string suite_key = GetParam();
  if (std::none_of(lane.programs.begin(), lane.programs.end(), [&](const auto& p) { return p.first == suite_key; }))
    GTEST_SKIP() << "this lane has no " << suite_key;
  const scratch folder;
  const std::string fault = "handoff_on_malformed_manifest";
  const std::string failing = [&] {
    std::ifstream table(lane.golden_dir / "fault_messages.json");
    return nlohmann::json::parse(table).at(fault).at("case").get<std::string>();
  }();
  const std::string passing = "handoff_none_when_manifest_missing_passes_through";
  const std::string script = lane.windows ? "reproduce.cmd" : "reproduce.sh";
  // Under wine: the failing case and handoff_none_when_manifest_missing_passes_through.
  const std::string filter = lane.windows ? "handoff_none_when_manifest" : "";
  const std::vector<std::string> selection =
      filter.empty() ? std::vector<std::string>{} : std::vector<std::string>{filter};
  const auto table = case_table(lane, suite_key);
  const auto expected_cases = static_cast<std::size_t>(std::count_if(table.begin(), table.end(), [&](const auto& c) {
    return !c.ignored && c.name.find(filter) != std::string::npos;
  }));

  // The suite in the temporary directory `name`/tmp (kept from an earlier run of that name).
  const auto suite = [&](const std::string& name, const std::string& keep, std::vector<std::string> args,
                         std::vector<std::pair<std::string, std::string>> settings = {}) {
    fake_run run(folder / name, fault, std::move(args), suite_key);
    if (!keep.empty()) settings.emplace_back("VESK_TEST_KEEP_SCRATCH", keep);
    run.cmd.env.insert(run.cmd.env.end(), settings.begin(), settings.end());
    run.cmd.cwd = folder.path();
    return std::pair{run.tmp, blackbox::run(run.cmd)};
  };

  // ---- failed: only the failing case's folder stays
  const auto [failed_tmp, failed] = suite("failed", "failed", selection);
  ASSERT_EQ(failed.status, 101) << failed.out << failed.err;
  EXPECT_TRUE(has_line_starting(failed.out, "test " + failing + " ... FAILED")) << failed.out;
  ASSERT_EQ(std::count(failed.err.begin(), failed.err.end(), '\n'), 1) << "not one line:\n" << failed.err;
  EXPECT_TRUE(names_kept_folder(failed.err, failing)) << failed.err;
  const fs::path kept = named_folders(failed.err).front();
  EXPECT_EQ(kept.parent_path(), failed_tmp);
  // The passing cases left nothing.
  EXPECT_EQ(listing(failed_tmp), kept.filename().string());
  ASSERT_TRUE(fs::is_regular_file(kept / script)) << listing(kept);
  std::vector<fs::path> manifests;
  for (const auto& entry : fs::directory_iterator(kept)) {
    const fs::path manifest = entry.path() / ".claude/plugins/installed_plugins.json";
    if (entry.path().filename().string().starts_with(".tmp") && fs::exists(manifest)) manifests.push_back(manifest);
  }
  ASSERT_EQ(manifests.size(), 1U) << "the case's manifest is not in " << kept;
  EXPECT_EQ(read_file(manifests.front()), "NOT JSON");
  const std::string kept_script = read_file(kept / script);
  EXPECT_NE(kept_script.find("the case saw exit code 0"), std::string::npos) << kept_script;
  EXPECT_NE(kept_script.find("with the variables the case set or removed"), std::string::npos) << kept_script;

  // The script's run prints what the failure message showed the CLI print on standard error:
  // the message ends with it, and the report adds one line break and the backtrace hint.
  std::string shown = failed.out.substr(failed.out.find("got: ") + 5);
  shown = shown.substr(0, shown.find("\n\nnote: ")) + '\n';
  // Wine's `cmd` reads a batch file in the OEM code page whatever it says: under wine a script
  // that names a path beyond ASCII cannot rerun (docs/windows.md, the rerun batch file).
  const auto ascii = [](const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  };
  if (lane.windows && !ascii(kept_script)) {
    std::cout << "note: the script names a path beyond ASCII, which wine's cmd cannot read: not rerun\n";
  } else {
    command rerun =
        lane.windows ? lane.start("cmd", {"/c", lane.native(kept / script)}) : lane.start("sh", {kept / script});
    rerun.env.emplace_back("VESK_FAKE", fault);  // the fake's own setting, which the script leaves as it finds it
    rerun.cwd = folder.path();
    const outcome again = run(rerun);
    EXPECT_EQ(again.status, 0) << "not the exit code 0 the case saw";
    EXPECT_EQ(again.err, shown) << "the script's standard error differs from the failure message's";
  }

  // ---- the reports do not change; a later run removes no kept folder
  for (const std::string format : {"pretty", "terse", "json", "junit"}) {
    SCOPED_TRACE(format);
    std::vector<std::string> args = {"--exact", failing};
    if (format != "pretty") args.insert(args.end(), {"-Z", "unstable-options", "--format", format});
    const auto [plain_tmp, plain] = suite("plain_" + format, "", args);
    const auto [tmp, keeping] = suite("failed", "failed", args);
    EXPECT_EQ(keeping.status, 101);
    EXPECT_EQ(without_times(plain.out), without_times(keeping.out)) << "the report differs with the setting";
    EXPECT_EQ(plain.err, "") << "standard error without the setting";
    EXPECT_EQ(listing(plain_tmp), "") << "left without the setting";
    EXPECT_TRUE(fs::is_regular_file(kept / script)) << "a later run removed the kept folder " << kept;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(failed_tmp), fs::directory_iterator()), 5)
      << "not one folder per failed run: " << listing(failed_tmp);

  // A case that fails on time under --ensure-time failed too.
  const auto [on_time_tmp, on_time] =
      suite("on_time", "failed", {"-Z", "unstable-options", "--ensure-time", "--exact", passing},
            {{"VESK_TEST_TIME_INTEGRATION", "0,0"}});
  EXPECT_EQ(on_time.status, 101);
  EXPECT_TRUE(has_line_starting(on_time.err, "scratch of " + passing + " kept in "))
      << "the case that failed on time kept nothing: " << on_time.err;

  // ---- all: every case that ran keeps its folder, named in case order
  const auto [all_tmp, all] = suite("all", "all", selection);
  const auto all_lines = lines_of(all.err);
  EXPECT_EQ(all_lines.size(), expected_cases) << all.err;
  for (const auto& named : named_folders(all.err)) EXPECT_TRUE(fs::is_regular_file(named / script)) << named;
  EXPECT_EQ(std::distance(fs::directory_iterator(all_tmp), fs::directory_iterator()), expected_cases)
      << listing(all_tmp);
  std::vector<std::string> names;
  for (const auto& line : all_lines) names.push_back(line.substr(0, line.find(" kept in ")));
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << all.err;

  // ---- unset: nothing is left
  const auto [unset_tmp, unset] = suite("unset", "", selection);
  EXPECT_EQ(unset.status, 101);
  EXPECT_EQ(unset.err, "") << "standard error without the setting";
  EXPECT_EQ(listing(unset_tmp), "") << "left without the setting";
}

INSTANTIATE_TEST_SUITE_P(, scratch_kept, ::testing::Values("fake_suite", "fake_suite_extra_case"),
                         [](const auto& test) { return test.param; });

// With only 12 or 16 descriptors cases may fail for lack of them, but the run ends with its
// summary, a failure says so in the system's words, and no scratch directory is left behind.
TEST(scratch, too_few_descriptors_leave_no_directory) {
  const auto& lane = this_lane();
  if (lane.windows) GTEST_SKIP() << "POSIX only";
  if (!lane.hosts_descriptor_limits()) GTEST_SKIP() << "the sanitizer's own checks need descriptors";
  const scratch folder;
  for (const unsigned long descriptors : {12UL, 16UL}) {
    SCOPED_TRACE(std::to_string(descriptors) + " descriptors");
    const fs::path tmp = folder / std::to_string(descriptors);
    fs::create_directories(tmp);
    command cmd = lane.in_temp_dir(lane.suite(), tmp);
    cmd.max_descriptors = descriptors;
    const outcome result = run(cmd, 120s);
    ASSERT_FALSE(result.timed_out);
    EXPECT_TRUE(result.status == 0 || result.status == 101) << result.status << '\n' << result.out << result.err;
    EXPECT_TRUE(has_line_starting(result.out, "test result: ")) << "no summary:\n" << result.out << result.err;
    if (result.status == 101) {
      EXPECT_NE(result.out.find("Too many open files"), std::string::npos) << result.out;
    }
    EXPECT_EQ(result.out.find("Bad file descriptor"), std::string::npos) << result.out;
    EXPECT_EQ(listing(tmp), "") << "left in the temporary directory";
  }
}

// The report's reader goes away mid-run, as `| head -2` does: the run ends with the I/O error,
// and every folder it keeps is named on standard error all the same. The cases' CLI floods its
// outputs, which their failure reports show: the report outgrows the pipe, so it can never have
// been written whole before the reader went, however the run and the reader are scheduled.
TEST(scratch, kept_folders_named_when_the_report_breaks) {
  const auto& lane = this_lane();
  const scratch folder;
  // No ignored case: its line, written before any case starts, would find the reader gone.
  fake_run run(folder / "run", "flood",
               lane.windows ? std::vector<std::string>{"handoff_none_when_manifest"}
                            : std::vector<std::string>{"--test-threads", "2", "--skip", "chain_root"});
  run.cmd.env.insert(run.cmd.env.end(), {{"VESK_TEST_KEEP_SCRATCH", "all"}, {"VESK_FAKE_BYTES", "400000"}});
  const fs::path pipe = folder / "report";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << std::strerror(errno);
  // Open first, so that the suite's side opens at once; closed below, or on the way out.
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0) << std::strerror(errno);
  std::unique_ptr<int, void (*)(int*)> closing(new int(reader), [](int* fd) {
    if (*fd >= 0) ::close(*fd);
    delete fd;
  });
  run.cmd.out = pipe;
  process started(run.cmd);
  // The report's first piece arrives; then the reader is gone.
  ::pollfd ready{reader, POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 120000), 1) << "no report within 120 s";
  char first[8];
  ASSERT_GT(::read(reader, first, sizeof first), 0) << "the report ended before it began";
  ::close(std::exchange(*closing, -1));

  const outcome result = started.wait(240s);
  ASSERT_FALSE(result.timed_out) << "not ended within 240 s";
  EXPECT_EQ(result.status, 101) << result.err;
  EXPECT_TRUE(has_line_starting(result.err, "error: io error when writing the test report: ")) << result.err;
  // Each folder the run left, named once; the error comes last.
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(run.tmp))
    if (!sanitizer_file(entry.path())) left.push_back(entry.path());
  auto named = named_folders(result.err);
  std::sort(left.begin(), left.end());
  std::sort(named.begin(), named.end());
  EXPECT_FALSE(left.empty()) << "no folder was kept";
  EXPECT_EQ(named, left) << result.err;
  EXPECT_TRUE(lines_of(result.err).back().starts_with("error: ")) << result.err;
}

// A temporary directory where no directory can be made: the failure of each case that needs one
// names it, and so does the line for each folder that was to be kept. A read-only one (root
// without the privileges that let it write anyway) and a file in its place.
TEST(scratch, unusable_temporary_directory_is_named) {
  const auto& lane = this_lane();
  for (const bool read_only : {true, false}) {
    SCOPED_TRACE(read_only ? "read-only" : "a file");
    if (read_only && lane.windows) continue;  // the mode bits are POSIX's
    const scratch folder;
    const std::string name = "handoff_none_when_manifest_missing_passes_through";
    fake_run run(folder.path(), "", {"--exact", name});
    run.cmd.env.emplace_back("VESK_TEST_KEEP_SCRATCH", "all");
    if (read_only) {
      if (const auto why_not = without_root_privileges(run)) {
        std::cout << "read-only not checked: " << *why_not << '\n';
        continue;
      }
      fs::permissions(run.tmp, fs::perms::owner_read | fs::perms::owner_exec);
    } else {
      fs::remove(run.tmp);
      std::ofstream(run.tmp) << "not a directory";
    }
    const outcome result = blackbox::run(run.cmd);
    if (read_only) fs::permissions(run.tmp, fs::perms::owner_all);
    EXPECT_EQ(result.status, 101) << result.out << result.err;
    const std::string named = "cannot create a directory in " + lane.native(run.tmp);
    EXPECT_NE(result.out.find("unexpected error result: " + named), std::string::npos) << result.out;
    EXPECT_TRUE(has_line_starting(result.err, "scratch of " + name + " not kept: " + named)) << result.err;
  }
}

}  // namespace
}  // namespace blackbox
