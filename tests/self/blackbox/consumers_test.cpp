// The JUnit report of a run with passes, one failure and the ignored case, read by real
// consumers as CI servers read it: xmllint against a consumer's schema, and two independent JUnit
// libraries (junitparser from Python, junit2json from JavaScript).
#include "tests/self/blackbox/harness.hpp"
#include "tests/self/blackbox/report_checks.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace blackbox {
namespace {

// The report of the run whose failing case captured hostile output, written to `document`.
void write_report(const lane& lane, const fault& fault, const fs::path& document) {
  command cmd = fault_suite(lane, fault, {"-Z", "unstable-options", "--format", "junit"});
  cmd.env.emplace_back("VESK_TEST_EXPERIMENTAL", "1");
  cmd.out = document;
  const auto result = run(cmd);
  ASSERT_EQ(result.status, 101) << "the run with a failing case must end with status 101\n" << result.err;
  ASSERT_EQ(result.err, "");
}

std::size_t ignored_count(const std::vector<listed_case>& table) {
  return static_cast<std::size_t>(std::count_if(table.begin(), table.end(), [](const auto& c) { return c.ignored; }));
}

TEST(consumers, junit_schema) {
  const fs::path program = find_program("xmllint");
  if (program.empty()) GTEST_SKIP() << "xmllint is not installed";
  const auto& lane = this_lane();
  scratch work;
  const fault fault = fault_named("hostile_help_output");
  const fs::path document = work / "report.xml";
  ASSERT_NO_FATAL_FAILURE(write_report(lane, fault, document));

  // One line: the declaration, the root element, one line break.
  const std::string text = read_file(document);
  EXPECT_EQ(text.find('\n'), text.size() - 1) << "the document is not one line ending in a line break";

  // What xmllint answers on the document, without the line break it ends a result with.
  auto xmllint = [&](const std::vector<std::string>& args) {
    command cmd{.argv = {program.string()}};
    cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
    cmd.argv.push_back(document.string());
    auto result = run(cmd, 120s);
    EXPECT_EQ(result.status, 0) << "xmllint " << args.back() << ":\n" << result.out << result.err;
    if (result.out.ends_with('\n')) result.out.pop_back();
    return result.out;
  };
  xmllint({"--noout"});  // well-formed
  xmllint({"--noout", "--schema", (lane.source_dir / "tests/self/junit/jenkins-xunit-junit-10.xsd").string()});

  const auto table = case_table(lane);
  const std::size_t skipped = ignored_count(table);
  const std::string suite = "/testsuites/testsuite";
  auto xpath = [&](const std::string& expression) { return xmllint({"--xpath", expression}); };
  EXPECT_EQ(xpath("string(" + suite + "/@tests)"), std::to_string(table.size()));
  EXPECT_EQ(xpath("string(" + suite + "/@failures)"), "1");
  EXPECT_EQ(xpath("string(" + suite + "/@skipped)"), std::to_string(skipped));
  // The ignored case has no element; every other case has one.
  EXPECT_EQ(xpath("count(" + suite + "/testcase)"), std::to_string(table.size() - skipped));
  EXPECT_EQ(xpath("count(" + suite + "/testcase[failure])"), "1");
  EXPECT_EQ(xpath("string(" + suite + "/testcase[failure]/@name)"), fault.case_name);
  // The failed case's output as a reader gets it: the split CDATA sections and the line-break
  // references joined again.
  const std::string output = xpath("string(" + suite + "/testcase[@name='" + fault.case_name + "']/system-out)");
  EXPECT_EQ(check_junit_output(output, fault, case_source_path(lane)), "");
}

// A number as the document wrote it, whether a reader gives it as a number or as text.
std::string attribute(const nlohmann::json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// What one reader found in the document (tests/self/junit/readers), against the table:
//   {"suites": [{"name", "tests", "failures", "errors", "skipped",
//                "cases": [{"classname", "name", "results": [{"kind", "type", "message"}], "system_out"}]}]}
void check_reader(const nlohmann::json& found, const std::vector<listed_case>& table, const fault& fault,
                  const lane& lane) {
  ASSERT_EQ(found.at("suites").size(), 1u) << "number of testsuite elements";
  const auto& suite = found.at("suites").at(0);
  const std::size_t skipped = ignored_count(table);
  EXPECT_EQ(attribute(suite.at("tests")), std::to_string(table.size()));
  EXPECT_EQ(attribute(suite.at("failures")), "1");
  EXPECT_EQ(attribute(suite.at("errors")), "0");
  EXPECT_EQ(attribute(suite.at("skipped")), std::to_string(skipped));

  std::vector<std::string> names, run;
  for (const auto& entry : table)
    if (!entry.ignored) run.push_back(entry.name);
  const nlohmann::json* failed = nullptr;
  for (const auto& element : suite.at("cases")) {
    const std::string name = element.at("name");
    names.push_back(name);
    EXPECT_EQ(element.at("classname"), "integration") << name;
    if (name == fault.case_name) {
      failed = &element;
      EXPECT_EQ(element.at("results"),
                nlohmann::json::parse(R"([{"kind": "failure", "type": "assert", "message": null}])"))
          << name;
    } else {
      EXPECT_EQ(element.at("results"), nlohmann::json::array()) << name;
      // Passed cases show no output without --show-output.
      const auto& out = element.at("system_out");
      EXPECT_TRUE(out.is_null() || out == "") << name << " has a system-out: " << out;
    }
  }
  std::sort(names.begin(), names.end());
  std::sort(run.begin(), run.end());
  EXPECT_EQ(names, run) << "the case elements are not the cases that ran";

  ASSERT_NE(failed, nullptr) << fault.case_name << " has no element";
  ASSERT_TRUE(failed->at("system_out").is_string()) << fault.case_name << " has no system-out";
  const std::string output = failed->at("system_out");
  // CR LF kept, each ESC and the CLI's invalid byte as U+FFFD, markup and CDATA delimiters as text.
  for (const char* piece : {"second line\r\nbad byte \xEF\xBF\xBD end\n", "\xEF\xBF\xBD[31mred\xEF\xBF\xBD[0m",
                            "]]> <?pi?> & <b> <![CDATA[\n"})
    EXPECT_NE(output.find(piece), std::string::npos) << "missing " << piece << " in " << output;
  EXPECT_EQ(output.find('\x1b'), std::string::npos) << "an ESC in " << output;
  EXPECT_EQ(check_junit_output(output, fault, case_source_path(lane)), "");
}

TEST(consumers, junit_readers) {
  const fs::path node = find_program("node"), npm = find_program("npm");
  if (node.empty() || npm.empty() || !fs::exists("/usr/bin/python3"))
    GTEST_SKIP() << "node, npm or /usr/bin/python3 is not installed";
  const auto& lane = this_lane();
  const fs::path readers = lane.source_dir / "tests/self/junit/readers";

  // Debian's python3 (not a python on PATH that lacks the distribution's packages), in an
  // environment that sees the system's site packages, where python3-junitparser lives; and
  // junit2json from npm. Both are kept in the build tree for later runs.
  const fs::path venv = lane.work_root / "python_readers";
  if (!fs::exists(venv / "bin/python")) {
    ASSERT_EQ(run({.argv = {"/usr/bin/python3", "-m", "venv", "--system-site-packages", venv.string()}}).status, 0);
  }
  const fs::path python = venv / "bin/python";
  ASSERT_EQ(run({.argv = {python.string(), "-c", "import junitparser"}}).status, 0)
      << "junitparser is missing: apt-get install python3-junitparser (scripts/deps.sh installs it)";
  const fs::path modules = lane.work_root / "npm_readers";
  if (!fs::exists(modules / "node_modules/junit2json/package.json")) {
    const auto installed = run({.argv = {npm.string(), "install", "--prefix", modules.string(), "--no-audit",
                                         "--no-fund", "--no-save", "--silent", "junit2json@4.0.0"}});
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  }

  scratch work;
  const fault fault = fault_named("hostile_help_output");
  const fs::path document = work / "report.xml";
  ASSERT_NO_FATAL_FAILURE(write_report(lane, fault, document));
  const auto table = case_table(lane);

  const std::vector<std::pair<std::string, std::vector<std::string>>> reader_commands = {
      {"junitparser", {python.string(), (readers / "junitparser_read.py").string(), document.string()}},
      {"junit2json",
       {node.string(), (readers / "junit2json_read.mjs").string(), (modules / "node_modules").string(),
        document.string()}},
  };
  for (const auto& [reader, argv] : reader_commands) {
    SCOPED_TRACE(reader);
    const auto result = run({.argv = argv}, 120s);
    ASSERT_EQ(result.status, 0) << result.err;
    const auto found = nlohmann::json::parse(result.out, nullptr, false);
    ASSERT_FALSE(found.is_discarded()) << "not JSON: " << result.out;
    check_reader(found, table, fault, lane);
  }
}

}  // namespace
}  // namespace blackbox
