/*
 * Reads what the test suite prints, either to normalise it or to judge it. The masks rewrite
 * run-dependent text with regular expressions or by sorting. The checks split a report into lines,
 * parse each line as JSON that keeps its member order, and gather problems in a findings object
 * whose text they return, so an empty string means the report holds. Run events and JUnit output
 * share one path for an expected failure: failure_message cuts the message out of the captured
 * output, then check_message compares it with the fault's pattern. Problems in a report are
 * returned as text, while a listing that fails or a fault table that can't be read throws.
 */
#include "tests/self/blackbox/report_checks.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <stdexcept>

namespace blackbox {

namespace {

using json = nlohmann::ordered_json;  // member order is part of the format

// Problems found by a check, one line each.
class findings {
 public:
  void add(const std::string& line) { text_ += line + '\n'; }
  const std::string& text() const { return text_; }

 private:
  // Stays empty until the first problem is added; the check functions return it as their verdict.
  std::string text_;
};

// A text as a JSON string, so that control bytes show in a problem line.
std::string shown(std::string_view text) {
  // The replace handler matters because captured output may hold invalid UTF-8, on which dump
  // would otherwise throw instead of letting the problem be reported.
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Splits at LF only, so a CR stays at the end of its line. Empty lines inside the text are kept,
// but a final LF adds no empty line: "a\n\nb\n" gives "a", "", "b", and an empty text gives no
// lines.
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

// One comparison with a string such as "type,event,name" then checks at once that no member is
// missing, extra or out of order.
std::string joined_keys(const json& object) {
  std::string text;
  for (const auto& item : object.items()) text += (text.empty() ? "" : ",") + item.key();
  return text;
}

std::vector<std::string> keys_of(const json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// A member, or null when the object has none.
const json& at(const json& object, const std::string& key) {
  // The shared null lets callers compare a missing member directly: it equals no string or number,
  // so a malformed event ends up as a finding and not as an exception. A member that is present
  // but null looks the same as a missing one.
  static const json none;
  if (!object.is_object()) return none;
  const auto found = object.find(key);
  return found == object.end() ? none : *found;
}

// Accepts integers from zero up, whether stored signed or unsigned; a float such as 3.0 is no
// count.
bool is_count(const json& value) { return value.is_number_unsigned() || (value.is_number_integer() && value >= 0); }

// Whether `text` matches `pattern`, where "{*}" is a non-empty run of characters other than LF.
bool matches(std::string_view pattern, std::string_view text) {
  // Text before the first wildcard must match exactly; then each longer run for the wildcard is
  // tried, with the rest of the pattern matched recursively. For "a{*}c" and "abcc", the run "b"
  // leaves "cc", which fails, and the run "bc" leaves "c", which matches.
  constexpr std::string_view wildcard = "{*}";
  const std::size_t star = pattern.find(wildcard);
  if (star == std::string_view::npos) return pattern == text;
  if (text.substr(0, star) != pattern.substr(0, star)) return false;
  const std::string_view rest = pattern.substr(star + wildcard.size());
  // Starting at star + 1 makes the run at least one character long, and stopping at an LF keeps it
  // within one line.
  for (std::size_t end = star + 1; end <= text.size() && text[end - 1] != '\n'; ++end) {
    if (matches(rest, text.substr(end))) return true;
  }
  return false;
}

// The check message inside a case's captured output, which must be just the failure report:
// a line break, "thread '{case}' ({n}) failed at {file}:{line}:{column}:", the message, a line
// break, and after the first failure of the process a one-line note on getting a stack trace.
std::optional<std::string> failure_message(std::string_view output, const std::string& case_name,
                                           std::string_view source_path, findings& found) {
  const std::string head = "\nthread '" + case_name + "' (";
  // Records the problem and yields the empty result in one step, so callers that get no message
  // need not report anything themselves.
  auto complain = [&](const std::string& what) {
    found.add("captured output of " + case_name + " " + what + ": " + shown(output));
    return std::nullopt;
  };
  if (!output.starts_with(head)) return complain("does not start with the failure report's thread line");
  std::size_t pos = head.size();
  // This lambda and the next move the shared position forward past what they accept, so the order
  // of the calls in the condition below is the grammar of the thread line.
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
  const std::string failed_at = ") failed at " + std::string(source_path) + ":";
  // Short-circuiting stops at the first piece that does not fit. For case "a", "\nthread 'a' (12)
  // failed at x.cpp:7:3:\nboom\n" passes with source path "x.cpp" and leaves "boom\n" as the rest.
  if (!digits() || !literal(failed_at) || !digits() || !literal(":") || !digits() || !literal(":\n"))
    return complain("has no thread line naming the case's source position");
  std::string_view rest = output.substr(pos);
  if (rest.ends_with("\n")) {
    // The final LF is left out of the search so that rfind finds the break before the last line.
    // If there is no such break, the line counts as empty, and a message of a single line is never
    // taken for the note.
    const std::size_t last_line = rest.substr(0, rest.size() - 1).rfind('\n');
    const std::string_view line = last_line == std::string_view::npos ? "" : rest.substr(last_line + 1);
    if (line.starts_with("note: ") && line.find("VESK_TEST_BACKTRACE") != std::string_view::npos)
      rest = rest.substr(0, last_line + 1);
  }
  if (!rest.ends_with("\n")) return complain("does not end the report with a line break");
  // Only the one LF that closes the report is dropped; line breaks belonging to the message itself
  // stay.
  return std::string(rest.substr(0, rest.size() - 1));
}

std::string without_cr_before_lf(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a CR directly before an LF goes: "a\r\nb\r" becomes "a\nb\r".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

// The table's message is the pattern and the actual one the text, so "{*}" acts as a wildcard only
// on the expected side.
void check_message(const std::string& message, const fault& expected, findings& found) {
  if (!matches(expected.message, message))
    found.add(expected.case_name + " failed with " + shown(message) + "; expected " + shown(expected.message));
}

// What an XML report can carry of a text: XML 1.0 forbids the control characters other than
// tab, line feed and carriage return, so each of them stands as U+FFFD.
std::string as_xml_text(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    // Where char is signed, the bytes of a multi-byte UTF-8 character are negative and would count
    // as control characters without this cast.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
      out += "\xEF\xBF\xBD";
    else
      out += ch;
  }
  return out;
}

// The replacement is a regex format string, so "$1" in it inserts the first group.
std::string replaced(const std::string& text, const char* pattern, const char* replacement) {
  return std::regex_replace(text, std::regex(pattern), replacement);
}

}  // namespace

// ---- the case table and the faults -----------------------------------------------------------

std::vector<listed_case> case_table(const lane& lane, std::string_view suite_key) {
  auto cmd = lane.suite({"-Z", "unstable-options", "--format", "json", "--list"}, suite_key);
  cmd.env.emplace_back("VESK_TEST_EXPERIMENTAL", "1");
  const auto listing = run(cmd, 120s);
  if (listing.status != 0)
    throw std::runtime_error("the suite's listing ended with " + std::to_string(listing.status) + ": " + listing.err);
  std::vector<listed_case> cases;
  for (const auto& line : split_lines(listing.out)) {
    // A line that is not JSON throws here, since a table that can't be read leaves nothing to test
    // against. Events other than "discovered", such as the listing's first and last lines, are
    // skipped.
    const json event = json::parse(line);
    if (at(event, "event") == "discovered") cases.push_back({event.at("name"), event.at("ignore")});
  }
  return cases;
}

std::vector<fault> fault_table() {
  const fs::path file = this_lane().golden_dir / "fault_messages.json";
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  const json table = json::parse(in);
  std::vector<fault> faults;
  // Iterating an ordered object keeps the faults in the order of the file; an entry without "case"
  // or "message" throws.
  for (const auto& [key, entry] : table.items())
    faults.push_back({key, entry.at("case").get<std::string>(), entry.at("message").get<std::string>()});
  return faults;
}

// Reads the file anew on each call and returns a copy, so the result does not depend on the
// table's lifetime.
fault fault_named(std::string_view key) {
  for (auto& entry : fault_table())
    if (entry.key == key) return entry;
  throw std::runtime_error("fault_messages.json has no entry " + std::string(key));
}

command fault_suite(const lane& lane, const fault& fault, std::vector<std::string> args) {
  // This fault comes from a separate suite, so it returns before VESK_FAKE is set; all other keys
  // go to the fake suite through that variable.
  if (fault.key == "missing_cli") return lane.suite(std::move(args), "missing_cli_suite");
  command cmd = lane.suite(std::move(args), "fake_suite");
  cmd.env.emplace_back("VESK_FAKE", fault.key);
  return cmd;
}

std::string case_source_path(const lane& lane) {
  return lane.windows ? "tests\\handoff_integration.cpp" : "tests/handoff_integration.cpp";
}

// ---- masks -------------------------------------------------------------------------------------

std::string mask_times(std::string text) {
  text = replaced(text, R"(finished in [0-9]+\.[0-9][0-9]s)", "finished in N.NNs");
  return replaced(text, R"("exec_time": [0-9.]+)", R"("exec_time": T)");
}

// Lets listings from either platform be compared with one golden.
std::string mask_positions(std::string text) {
  // Where the cases stand in their file moves with every edit, and the file's path has the
  // platform's separator (on Windows a backslash, escaped in JSON); check_listing judges both.
  text = replaced(text, R"re("source_path": "tests\\\\handoff_integration\.cpp")re",
                  R"("source_path": "tests/handoff_integration.cpp")");
  // The raw string needs its own delimiter because the pattern contains a parenthesis followed by
  // a quote, which would end a plain one.
  return replaced(text, R"re("(start_line|start_col|end_line|end_col)": [0-9]+)re", R"("$1": N)");
}

// Moves the "i" to the front of its line and keeps the number of dots: "\n..i.\n" becomes
// "\ni...\n". Text without such a line stays as it is.
std::string mask_dots(std::string text) {
  // One character per case in completion order: the ignored case's "i" may come anywhere.
  return replaced(text, "\n(\\.*)i(\\.*)\n", "\ni$1$2\n");
}

std::string sort_case_lines(std::string text) {
  // Cases on several threads end in any order: the case lines ("test {name} ... {result}")
  // take their places again sorted among themselves.
  std::vector<std::string> lines = split_lines(text);
  // Line indices of the case lines, in ascending order. The k-th sorted case line goes back to the
  // k-th index, so headings, blank lines and summaries between them do not move.
  std::vector<std::size_t> places;
  std::vector<std::string> cases;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].starts_with("test ") && lines[i].find(" ... ") != std::string::npos) {
      places.push_back(i);
      cases.push_back(lines[i]);
    }
  }
  std::sort(cases.begin(), cases.end());
  for (std::size_t k = 0; k < places.size(); ++k) lines[places[k]] = cases[k];
  std::string sorted;
  for (const auto& line : lines) sorted += line + '\n';
  // The loop above ends every line with an LF, so the last one is taken off again if the input had
  // none.
  if (!text.ends_with('\n') && !sorted.empty()) sorted.pop_back();
  return sorted;
}

// ---- run events --------------------------------------------------------------------------------

std::string check_events(std::string_view stream, std::size_t table_size, const fault* expected,
                         std::string_view source_path, bool crlf, bool runner_failed) {
  findings found;
  if (!stream.ends_with("\n")) found.add("the stream does not end with a line break");
  const auto lines = split_lines(stream);
  // The start and the end must be two different lines, because front and back are judged
  // separately below.
  if (lines.size() < 2) {
    found.add("fewer than two lines");
    return found.text();
  }
  std::vector<json> events;
  for (const auto& line : lines) {
    json event = json::parse(line, nullptr, false);
    // Parsing without exceptions gives a discarded value for bad JSON. Checking stops here, as the
    // members that the rest relies on can't be read.
    if (!event.is_object()) {
      found.add("not a JSON object: " + shown(line));
      return found.text();
    }
    events.push_back(std::move(event));
  }

  const json& first = events.front();
  const auto first_keys = joined_keys(first);
  if ((first_keys != "type,event,test_count" && first_keys != "type,event,test_count,shuffle_seed") ||
      at(first, "type") != "suite" || at(first, "event") != "started" || !is_count(at(first, "test_count")))
    found.add("first line is not the suite's start: " + first.dump());
  // Falls back to zero when the start line is malformed, so that the remaining checks can still
  // run and report.
  const std::size_t test_count = is_count(at(first, "test_count")) ? at(first, "test_count").get<std::size_t>() : 0;

  struct case_result {
    bool ended = false;
    std::string event;
    // Null until the case starts, then its start event, later its result. Being an object is
    // therefore the sign that the case has started.
    json line;
  };
  const bool interrupted = at(events.back(), "event") == "interrupted";
  const bool cut_short = interrupted || runner_failed;  // cases may have started without a result
  std::map<std::string, case_result> cases;
  std::size_t started = 0;
  // Leaves out the first and last lines, which have shapes of their own.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    const json& event = events[i];
    const auto keys = keys_of(event);
    if (at(event, "type") != "test" || keys.size() < 3 || !at(event, "name").is_string()) {
      found.add("line " + std::to_string(i + 1) + " is not a case event: " + event.dump());
      continue;
    }
    const std::string name = at(event, "name");
    // Creates the entry on first sight of a name, so even a case with only a start, or only a
    // result, is looked at in the totals below.
    case_result& state = cases[name];
    // The second member tells the two shapes apart: "event" for a start or a timeout, "name" for a
    // result. A timeout is accepted only between the start of its case and its result.
    if (keys[1] == "event") {
      if (joined_keys(event) != "type,event,name") found.add("members out of order: " + event.dump());
      if (at(event, "event") == "started") {
        if (state.ended || state.line.is_object()) found.add(name + " started twice");
        state.line = event;
        ++started;
      } else if (at(event, "event") != "timeout" || !state.line.is_object() || state.ended) {
        found.add("unexpected case event: " + event.dump());
      }
      continue;
    }
    // A result: type, name, event, then exec_time, stdout and reason or message, each optional.
    static const std::vector<std::string> order = {"type", "name", "event", "exec_time", "stdout", "reason", "message"};
    // Walks the allowed order once, skipping optional members that are absent. With type, name,
    // event, stdout it steps over exec_time; with message before stdout it has passed stdout
    // already, runs off the end and reports.
    std::size_t next = 0;
    for (const auto& key : keys) {
      while (next < order.size() && order[next] != key) ++next;
      if (next == order.size()) {
        found.add("members out of order or unknown: " + event.dump());
        break;
      }
      ++next;
    }
    // The walk above would let a required member be left out, so the name and event positions are
    // checked here. At least three keys are certain from the check at the top of the loop.
    if (keys[1] != "name" || keys[2] != "event" || (event.contains("reason") && event.contains("message")))
      found.add("malformed result: " + event.dump());
    if (!state.line.is_object()) found.add(name + " has a result but did not start");
    if (state.ended) found.add(name + " has two results");
    state.ended = true;
    state.event = at(event, "event").is_string() ? at(event, "event").get<std::string>() : "";
    // Replaces the start event, because the expected failure's "stdout" is later read from this
    // line.
    state.line = event;
    if (state.event != "ok" && state.event != "failed" && state.event != "ignored")
      found.add("unknown result: " + event.dump());
    if (state.event == "ignored" && event.contains("exec_time"))
      found.add("an ignored case was timed: " + event.dump());
    if (state.event == "failed" && !at(event, "stdout").is_string())
      found.add(name + " failed without its captured output: " + event.dump());
  }

  std::size_t passed = 0, failed = 0, ignored = 0;
  for (const auto& [name, state] : cases) {
    if (!state.ended && !cut_short) found.add(name + " started but has no result");
    // Each comparison adds one or zero. A case without a result has an empty event and enters none
    // of the three counts.
    passed += state.event == "ok";
    failed += state.event == "failed";
    ignored += state.event == "ignored";
    // Skipped only after counting: the expected failure must still be part of the total that the
    // suite's last line gives.
    if (expected != nullptr && name == expected->case_name) continue;
    // A runner short of resources may leave its cases short of them too.
    if (state.event == "failed" && !runner_failed) found.add(name + " failed: " + state.line.dump());
  }
  // Ignored cases count as started too, since their results also need a start. A run cut short may
  // have started fewer cases than announced, but not more.
  if (cut_short ? started > test_count : started != test_count)
    found.add(std::to_string(started) + " cases started, the suite announced " + std::to_string(test_count));

  if (expected != nullptr) {
    const auto result = cases.find(expected->case_name);
    if (result == cases.end() || result->second.event != "failed") {
      found.add(expected->case_name + " did not fail");
    } else if (auto message = failure_message(at(result->second.line, "stdout").is_string()
                                                  ? at(result->second.line, "stdout").get<std::string>()
                                                  : std::string(),
                                              expected->case_name, source_path, found)) {
      // Reached only when a message was extracted; otherwise failure_message has already recorded
      // why. Output that is missing or not a string is passed to it as empty text and reported
      // there.
      check_message(crlf ? without_cr_before_lf(*message) : *message, *expected, found);
    }
  }

  const json& last = events.back();
  if (joined_keys(last) != "type,event,passed,failed,ignored,measured,filtered_out,exec_time" ||
      at(last, "type") != "suite") {
    found.add("last line is not the suite's end: " + last.dump());
  } else {
    // The expected totals come from the events themselves. In a table of 10 cases with 4
    // announced, filtered_out must be 6.
    const json counts = {{"passed", passed},
                         {"failed", failed},
                         {"ignored", ignored},
                         {"measured", 0},
                         {"filtered_out", table_size - test_count}};
    for (const auto& [key, value] : counts.items()) {
      if (at(last, key) != value)
        found.add("suite end says " + key + " " + at(last, key).dump() + ", counted " + value.dump());
    }
    // An interrupted run keeps that event whatever its results. Otherwise "ok" needs both no
    // failed case and a runner that did not fail.
    if (!interrupted && at(last, "event") != (failed == 0 && !runner_failed ? "ok" : "failed"))
      found.add("suite end event is " + at(last, "event").dump());
    if (!at(last, "exec_time").is_number() || at(last, "exec_time") < 0) found.add("bad exec_time: " + last.dump());
  }
  return found.text();
}

// ---- listing events ----------------------------------------------------------------------------

std::string check_listing(std::string_view stream, const fs::path& source, std::string_view source_path) {
  findings found;
  std::vector<std::string> source_lines = split_lines(read_file(source));
  if (source_lines.empty()) found.add("cannot read " + source.string());
  for (auto& line : source_lines) {
    // A case file checked out with CR LF would otherwise leave a CR in the source text shown in
    // problem lines.
    if (line.ends_with("\r")) line.pop_back();
  }

  const auto lines = split_lines(stream);
  if (lines.size() < 2) {
    found.add("fewer than two lines");
    return found.text();
  }
  std::vector<json> events;
  // Bad JSON becomes a discarded value here, which lacks the expected members and is reported by
  // the comparisons below.
  for (const auto& line : lines) events.push_back(json::parse(line, nullptr, false));

  if (joined_keys(events.front()) != "type,event" || at(events.front(), "type") != "suite" ||
      at(events.front(), "event") != "discovery")
    found.add("first line is not the listing's start: " + events.front().dump());

  std::size_t listed = 0, ignored = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    const json& event = events[i];
    if (joined_keys(event) !=
            "type,event,name,ignore,ignore_message,source_path,start_line,start_col,end_line,end_col" ||
        at(event, "type") != "test" || at(event, "event") != "discovered" || !at(event, "name").is_string() ||
        !at(event, "ignore").is_boolean() || !at(event, "ignore_message").is_string()) {
      found.add("not a listed case: " + event.dump());
      continue;
    }
    ++listed;
    const std::string name = at(event, "name");
    if (at(event, "ignore") == true) ++ignored;
    // The two sides are equal in exactly the two bad cases: ignored with an empty reason, or not
    // ignored with a reason given.
    if ((at(event, "ignore") == true) == at(event, "ignore_message").get<std::string>().empty())
      found.add(name + ": an ignored case needs its reason, any other an empty one: " + event.dump());
    if (at(event, "source_path") != std::string(source_path))
      found.add(name + ": source path " + at(event, "source_path").dump());
    bool positioned = true;
    for (const char* key : {"start_line", "start_col", "end_line", "end_col"}) {
      // Lines and columns count from one. Zero must be turned away here because one is subtracted
      // from both below, and the unsigned result would wrap.
      if (is_count(at(event, key)) && at(event, key) != 0) continue;
      found.add(name + ": bad " + key + ": " + event.dump());
      positioned = false;
    }
    if (!positioned) continue;
    const auto line = at(event, "start_line").get<std::size_t>();
    const auto column = at(event, "start_col").get<std::size_t>();
    // The end column is exclusive: a name of 3 characters starting at column 6 ends at column 9.
    if (at(event, "end_line") != line || at(event, "end_col") != column + name.size())
      found.add(name + ": the end is not the end of the name on the start line: " + event.dump());
    // The position is where the case function's name stands in its definition.
    const std::string text = line <= source_lines.size() ? source_lines[line - 1] : std::string();
    // For "void abc() {" and column 6, the first 5 characters must be "void " and the next 4
    // "abc(". The parenthesis keeps a longer name with the same beginning from matching. The size
    // test comes first because substr throws when it starts past the end.
    if (column - 1 > text.size() || text.substr(0, column - 1) != "void " ||
        text.substr(column - 1, name.size() + 1) != name + "(")
      found.add(name + ": line " + std::to_string(line) + " column " + std::to_string(column) +
                " of the source is not where the case is defined: " + shown(text));
  }

  const json& last = events.back();
  // The totals cover only well-formed case lines, so a malformed one usually shows up here as well
  // as in its own finding.
  const json expected = {{"type", "suite"}, {"event", "completed"}, {"tests", listed},
                         {"benchmarks", 0}, {"total", listed},      {"ignored", ignored}};
  if (last != expected || joined_keys(last) != joined_keys(expected))
    found.add("last line " + last.dump() + ", expected " + expected.dump());
  return found.text();
}

// ---- JUnit system-out ---------------------------------------------------------------------------

std::string check_junit_output(std::string_view output, const fault& expected, std::string_view source_path) {
  findings found;
  // A copy, so that the caller's fault keeps its original message. Only the message is converted,
  // with the same substitution the XML report needs; the "{*}" wildcards have no control
  // characters and survive it.
  fault as_carried = expected;
  as_carried.message = as_xml_text(expected.message);
  if (auto message = failure_message(output, expected.case_name, source_path, found))
    check_message(*message, as_carried, found);
  return found.text();
}

}  // namespace blackbox
