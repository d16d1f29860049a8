// Reads the suite's machine-readable reports the way a consumer would, and checks them.
//
//   report_check events [--expect TABLE KEY] [--crlf]   < JSON event stream of a run
//   report_check listing --source FILE                  < JSON event stream of a listing
//   report_check junit-output --expect TABLE KEY        < one case's system-out, as xmllint prints it
//
// TABLE is a JSON object whose member KEY is { "case": name, "message": text }: that case must
// fail with that message, and in a run every other case must pass or be ignored. A run that
// ends interrupted may have cases that started and have no result (those it cut off), and
// cases that never started. In the message,
// "{*}" stands for any non-empty text without a line break (a temporary path, a system's error
// description). --crlf reads CR LF in a failure message as LF, for a CLI that writes text mode.
// Exit status 0 when every check holds; otherwise each problem is one line on stderr, status 1.
#include <nlohmann/json.hpp>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using json = nlohmann::ordered_json;  // member order is part of the format

constexpr std::size_t table_size = 17;  // entries of the case table: selected + filtered out
#ifdef _WIN32
constexpr std::string_view source_path = "tests\\handoff_integration.cpp";
#else
constexpr std::string_view source_path = "tests/handoff_integration.cpp";
#endif

int problems = 0;

void problem(const std::string& text) {
  ++problems;
  std::cerr << "report_check: " << text << '\n';
}

// A text as a JSON string, so that control bytes show in a problem line.
std::string shown(std::string_view text) {
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string read_stdin() {
#ifdef _WIN32
  // Byte for byte: text mode would drop carriage returns and stop at a ^Z.
  ::_setmode(::_fileno(stdin), _O_BINARY);
#endif
  return {std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> keys_of(const json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

std::string joined(const std::vector<std::string>& keys) {
  std::string text;
  for (const auto& key : keys) text += (text.empty() ? "" : ",") + key;
  return text;
}

// A member, or null when the object has none (operator[] on a const object must not miss).
const json& at(const json& object, const std::string& key) {
  static const json none;
  const auto found = object.find(key);
  return found == object.end() ? none : *found;
}

bool is_count(const json& value) { return value.is_number_unsigned() || (value.is_number_integer() && value >= 0); }

// ---- expected failure messages -----------------------------------------------------------

struct expectation {
  std::string case_name;
  std::string message;  // with "{*}" wildcards
};

std::optional<expectation> load_expectation(const std::string& table_path, const std::string& key) {
  const auto text = read_file(table_path);
  if (!text) {
    problem("cannot read " + table_path);
    return std::nullopt;
  }
  const json table = json::parse(*text, nullptr, false);
  if (!table.is_object() || !table.contains(key) || !table[key].is_object() ||
      !table[key].value("case", json()).is_string() || !table[key].value("message", json()).is_string()) {
    problem("no entry " + shown(key) + " with a case and a message in " + table_path);
    return std::nullopt;
  }
  return expectation{table[key]["case"].get<std::string>(), table[key]["message"].get<std::string>()};
}

// Whether `text` matches `pattern`, where "{*}" is a non-empty run of characters other than LF.
bool matches(std::string_view pattern, std::string_view text) {
  constexpr std::string_view wildcard = "{*}";
  const std::size_t at = pattern.find(wildcard);
  if (at == std::string_view::npos) return pattern == text;
  if (text.substr(0, at) != pattern.substr(0, at)) return false;
  const std::string_view rest = pattern.substr(at + wildcard.size());
  for (std::size_t end = at + 1; end <= text.size() && text[end - 1] != '\n'; ++end) {
    if (matches(rest, text.substr(end))) return true;
  }
  return false;
}

// The check message inside a case's captured output, which must be just the failure report:
// a line break, "thread '{case}' ({n}) failed at {file}:{line}:{column}:", the message, a line
// break, and after the first failure of the process a one-line note on getting a stack trace.
std::optional<std::string> failure_message(std::string_view output, const std::string& case_name) {
  const std::string head = "\nthread '" + case_name + "' (";
  auto complain = [&](const std::string& what) {
    problem("captured output of " + case_name + " " + what + ": " + shown(output));
    return std::nullopt;
  };
  if (!output.starts_with(head)) return complain("does not start with the failure report's thread line");
  std::size_t pos = head.size();
  auto digits = [&] {
    const std::size_t from = pos;
    while (pos < output.size() && output[pos] >= '0' && output[pos] <= '9') ++pos;
    return pos > from;
  };
  auto literal = [&](std::string_view text) {
    if (output.substr(pos, text.size()) != text) return false;
    pos += text.size();
    return true;
  };
  const std::string at = ") failed at " + std::string(source_path) + ":";
  if (!digits() || !literal(at) || !digits() || !literal(":") || !digits() || !literal(":\n"))
    return complain("has no thread line naming the case's source position");
  std::string_view rest = output.substr(pos);
  if (rest.ends_with("\n")) {
    const std::size_t last_line = rest.substr(0, rest.size() - 1).rfind('\n');
    const std::string_view line = last_line == std::string_view::npos ? "" : rest.substr(last_line + 1);
    if (line.starts_with("note: ") && line.find("VESK_TEST_BACKTRACE") != std::string_view::npos)
      rest = rest.substr(0, last_line + 1);
  }
  if (!rest.ends_with("\n")) return complain("does not end the report with a line break");
  return std::string(rest.substr(0, rest.size() - 1));
}

std::string without_cr_before_lf(std::string text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

void check_message(const std::string& message, const expectation& expected) {
  if (!matches(expected.message, message))
    problem(expected.case_name + " failed with " + shown(message) + "; expected " + shown(expected.message));
}

// ---- run events --------------------------------------------------------------------------

struct case_result {
  bool ended = false;
  std::string event;
  json line;
};

int check_events(const std::optional<expectation>& expected, bool crlf) {
  const std::string text = read_stdin();
  if (!text.ends_with("\n")) problem("the stream does not end with a line break");
  const auto lines = split_lines(text);
  if (lines.size() < 2) {
    problem("fewer than two lines");
    return 1;
  }
  std::vector<json> events;
  for (const auto& line : lines) {
    json event = json::parse(line, nullptr, false);
    if (!event.is_object()) {
      problem("not a JSON object: " + shown(line));
      return 1;
    }
    events.push_back(std::move(event));
  }

  const json& first = events.front();
  const auto first_keys = joined(keys_of(first));
  if ((first_keys != "type,event,test_count" && first_keys != "type,event,test_count,shuffle_seed") ||
      at(first, "type") != "suite" || at(first, "event") != "started" || !is_count(at(first, "test_count")))
    problem("first line is not the suite's start: " + first.dump());
  const std::size_t test_count = is_count(at(first, "test_count")) ? at(first, "test_count").get<std::size_t>() : 0;

  const bool interrupted = at(events.back(), "event") == "interrupted";
  std::map<std::string, case_result> cases;
  std::size_t started = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    const json& event = events[i];
    const auto keys = keys_of(event);
    if (at(event, "type") != "test" || keys.size() < 3 || !at(event, "name").is_string()) {
      problem("line " + std::to_string(i + 1) + " is not a case event: " + event.dump());
      continue;
    }
    const std::string name = at(event, "name");
    case_result& state = cases[name];
    if (keys[1] == "event") {
      if (joined(keys) != "type,event,name") problem("members out of order: " + event.dump());
      if (at(event, "event") == "started") {
        if (state.ended || state.line.is_object()) problem(name + " started twice");
        state.line = event;
        ++started;
      } else if (at(event, "event") != "timeout" || !state.line.is_object() || state.ended) {
        problem("unexpected case event: " + event.dump());
      }
      continue;
    }
    // A result: type, name, event, then exec_time, stdout and reason or message, each optional.
    static const std::vector<std::string> order = {"type", "name", "event", "exec_time", "stdout", "reason", "message"};
    std::size_t next = 0;
    for (const auto& key : keys) {
      while (next < order.size() && order[next] != key) ++next;
      if (next == order.size()) {
        problem("members out of order or unknown: " + event.dump());
        break;
      }
      ++next;
    }
    if (keys[1] != "name" || keys[2] != "event" || (event.contains("reason") && event.contains("message")))
      problem("malformed result: " + event.dump());
    if (!state.line.is_object()) problem(name + " has a result but did not start");
    if (state.ended) problem(name + " has two results");
    state.ended = true;
    state.event = at(event, "event").is_string() ? at(event, "event").get<std::string>() : "";
    state.line = event;
    if (state.event != "ok" && state.event != "failed" && state.event != "ignored")
      problem("unknown result: " + event.dump());
    if (state.event == "ignored" && event.contains("exec_time")) problem("an ignored case was timed: " + event.dump());
    if (state.event == "failed" && !at(event, "stdout").is_string())
      problem(name + " failed without its captured output: " + event.dump());
  }

  std::size_t passed = 0, failed = 0, ignored = 0;
  for (const auto& [name, state] : cases) {
    if (!state.ended && !interrupted) problem(name + " started but has no result");
    passed += state.event == "ok";
    failed += state.event == "failed";
    ignored += state.event == "ignored";
    const bool is_expected = expected && name == expected->case_name;
    if (is_expected) continue;
    if (state.event == "failed") problem(name + " failed: " + state.line.dump());
  }
  if (interrupted ? started > test_count : started != test_count)
    problem(std::to_string(started) + " cases started, the suite announced " + std::to_string(test_count));

  if (expected) {
    const auto found = cases.find(expected->case_name);
    if (found == cases.end() || found->second.event != "failed") {
      problem(expected->case_name + " did not fail");
    } else if (auto message =
                   failure_message(at(found->second.line, "stdout").get<std::string>(), expected->case_name)) {
      check_message(crlf ? without_cr_before_lf(*message) : *message, *expected);
    }
  }

  const json& last = events.back();
  if (joined(keys_of(last)) != "type,event,passed,failed,ignored,measured,filtered_out,exec_time" ||
      at(last, "type") != "suite") {
    problem("last line is not the suite's end: " + last.dump());
  } else {
    const json counts = {{"passed", passed},
                         {"failed", failed},
                         {"ignored", ignored},
                         {"measured", 0},
                         {"filtered_out", table_size - test_count}};
    for (const auto& [key, value] : counts.items()) {
      if (at(last, key) != value)
        problem("suite end says " + key + " " + at(last, key).dump() + ", counted " + value.dump());
    }
    if (!interrupted && at(last, "event") != (failed == 0 ? "ok" : "failed")) problem("suite end event is " + at(last, "event").dump());
    if (!at(last, "exec_time").is_number() || at(last, "exec_time") < 0) problem("bad exec_time: " + last.dump());
  }
  return problems == 0 ? 0 : 1;
}

// ---- listing events ----------------------------------------------------------------------

int check_listing(const std::string& source_file) {
  const auto source = read_file(source_file);
  if (!source) {
    problem("cannot read " + source_file);
    return 1;
  }
  std::vector<std::string> source_lines = split_lines(*source);
  for (auto& line : source_lines) {
    if (line.ends_with("\r")) line.pop_back();
  }

  const auto lines = split_lines(read_stdin());
  if (lines.size() < 2) {
    problem("fewer than two lines");
    return 1;
  }
  std::vector<json> events;
  for (const auto& line : lines) events.push_back(json::parse(line, nullptr, false));

  if (joined(keys_of(events.front())) != "type,event" || at(events.front(), "type") != "suite" ||
      at(events.front(), "event") != "discovery")
    problem("first line is not the listing's start: " + events.front().dump());

  std::size_t listed = 0, ignored = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    const json& event = events[i];
    if (joined(keys_of(event)) !=
            "type,event,name,ignore,ignore_message,source_path,start_line,start_col,end_line,end_col" ||
        at(event, "type") != "test" || at(event, "event") != "discovered" || !at(event, "name").is_string() ||
        !at(event, "ignore").is_boolean() || !at(event, "ignore_message").is_string()) {
      problem("not a listed case: " + event.dump());
      continue;
    }
    ++listed;
    const std::string name = at(event, "name");
    if (at(event, "ignore") == true) ++ignored;
    if ((at(event, "ignore") == true) == at(event, "ignore_message").get<std::string>().empty())
      problem(name + ": an ignored case needs its reason, any other an empty one: " + event.dump());
    if (at(event, "source_path") != std::string(source_path))
      problem(name + ": source path " + at(event, "source_path").dump());
    bool positioned = true;
    for (const char* key : {"start_line", "start_col", "end_line", "end_col"}) {
      if (is_count(at(event, key)) && at(event, key) != 0) continue;
      problem(name + ": bad " + key + ": " + event.dump());
      positioned = false;
    }
    if (!positioned) continue;
    const auto line = at(event, "start_line").get<std::size_t>();
    const auto column = at(event, "start_col").get<std::size_t>();
    if (at(event, "end_line") != line || at(event, "end_col") != column + name.size())
      problem(name + ": the end is not the end of the name on the start line: " + event.dump());
    // The position is where the case function's name stands in its definition.
    const std::string text = line <= source_lines.size() ? source_lines[line - 1] : std::string();
    if (column - 1 > text.size() || text.substr(0, column - 1) != "void " ||
        text.substr(column - 1, name.size() + 1) != name + "(")
      problem(name + ": line " + std::to_string(line) + " column " + std::to_string(column) +
              " of the source is not where the case is defined: " + shown(text));
  }

  const json& last = events.back();
  const json expected = {{"type", "suite"}, {"event", "completed"}, {"tests", listed},
                         {"benchmarks", 0}, {"total", listed},      {"ignored", ignored}};
  if (last != expected || joined(keys_of(last)) != joined(keys_of(expected)))
    problem("last line " + last.dump() + ", expected " + expected.dump());
  return problems == 0 ? 0 : 1;
}

// ---- JUnit system-out --------------------------------------------------------------------

// What an XML report can carry of a text: XML 1.0 forbids the control characters other than
// tab, line feed and carriage return, so each of them stands as U+FFFD.
std::string as_xml_text(std::string_view text) {
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
      out += "\xEF\xBF\xBD";
    else
      out += ch;
  }
  return out;
}

int check_junit_output(expectation expected) {
  std::string text = read_stdin();
  // xmllint ends a string result with a line feed of its own.
  if (!text.ends_with("\n")) {
    problem("xmllint's result does not end with its line break: " + shown(text));
    return 1;
  }
  text.pop_back();
  expected.message = as_xml_text(expected.message);
  if (auto message = failure_message(text, expected.case_name)) check_message(*message, expected);
  return problems == 0 ? 0 : 1;
}

int usage() {
  std::cerr << "usage: report_check events [--expect TABLE KEY] [--crlf]\n"
               "       report_check listing --source FILE\n"
               "       report_check junit-output --expect TABLE KEY\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  const std::string& mode = args[0];
  std::optional<std::string> table, key, source;
  bool crlf = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--expect" && i + 2 < args.size()) {
      table = args[++i];
      key = args[++i];
    } else if (args[i] == "--source" && i + 1 < args.size()) {
      source = args[++i];
    } else if (args[i] == "--crlf") {
      crlf = true;
    } else {
      return usage();
    }
  }
  std::optional<expectation> expected;
  if (table) {
    expected = load_expectation(*table, *key);
    if (!expected) return 1;
  }
  if (mode == "events") return check_events(expected, crlf);
  if (mode == "listing" && source) return check_listing(*source);
  if (mode == "junit-output" && expected) return check_junit_output(*expected);
  return usage();
}
