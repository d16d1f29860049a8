// Each fake CLI breaks one rule: the case made for it must fail with the message that
// fault_messages.json records, and the JSON event stream must read as a consumer expects it.
#include "tests/self/blackbox/harness.hpp"
#include "tests/self/blackbox/report_checks.hpp"

#include <gtest/gtest.h>

namespace blackbox {
namespace {

class faults : public ::testing::TestWithParam<fault> {};

TEST_P(faults, fail_their_case) {
  const fault& fault = GetParam();
  const auto& lane = this_lane();
  // The consumers' run: its CLI writes quotes, a backslash, a tab, an ESC, markup, "]]>",
  // "<![CDATA[", "<?", a CR LF of its own and an invalid byte, and the whole run is read back.
  const bool consumers_run = fault.key == "hostile_help_output";
  // Natively the whole run shows that every other case still passes. Under wine a whole run
  // costs seconds and the normal runs show the other cases passing, so there only the fault's
  // own case runs; a missing CLI fails every case that starts it.
  const bool whole_run = consumers_run || (!lane.windows && fault.key != "missing_cli");
  std::vector<std::string> args = {"-Z", "unstable-options", "--format", "json"};
  if (!whole_run) args.insert(args.end(), {"--exact", fault.case_name});
  command cmd = fault_suite(lane, fault, args);
  cmd.env.emplace_back("VESK_TEST_EXPERIMENTAL", "1");
  const auto result = run(cmd);

  EXPECT_EQ(result.status, 101) << result.err;
  EXPECT_EQ(result.err, "");
  // The Windows fake writes its texts in text mode (CR LF), except the consumers' bytes.
  const bool crlf = lane.windows && fault.key != "missing_cli" && !consumers_run;
  // Every suite is built of the one case table.
  EXPECT_EQ(check_events(result.out, case_table(lane).size(), &fault, case_source_path(lane), crlf), "");
}

// With stack traces on, a failed check's trace names the case's function (natively from the
// symbol table, and in the lanes built with line information its file and line too); under wine
// each of the suite's frames names its module and the offset in it.
TEST(stack_trace, names_the_case_function) {
  const auto& lane = this_lane();
  const fault fault = fault_named("child_defer_exit_43");
  command cmd = fault_suite(lane, fault, {"--exact", fault.case_name});
  cmd.env.emplace_back("VESK_TEST_BACKTRACE", "1");
  const auto result = run(cmd);
  EXPECT_EQ(result.status, 101) << result.err;
  const auto trace = result.out.find("stack backtrace:\n");
  ASSERT_NE(trace, std::string::npos) << result.out;
  const std::string frames = result.out.substr(trace);
  if (lane.windows) {
    EXPECT_NE(frames.find(": vesk_fake_suite.exe+0x"), std::string::npos) << frames;
    return;
  }
  const auto frame = frames.find(": (anonymous namespace)::" + fault.case_name + "()\n");
  ASSERT_NE(frame, std::string::npos) << frames;
  if (!lane.sanitize.empty()) {
    const std::string place =
        "             at " + (lane.source_dir / "tests" / "handoff_integration.cpp").string() + ':';
    EXPECT_EQ(frames.find(place, frame), frames.find('\n', frame) + 1) << frames;
  }
}

INSTANTIATE_TEST_SUITE_P(, faults, ::testing::ValuesIn(fault_table()), [](const auto& test) { return test.param.key; });

}  // namespace
}  // namespace blackbox
