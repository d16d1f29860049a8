// The notes on runs that did not end plainly, and the leftovers they report.
#include "runner/run_notes.hpp"

#include "platform/ending.hpp"
#include "platform/windows_command_line.hpp"
#include "runner/case_context.hpp"
#include "runner/reproduce.hpp"
#include "runner/settings.hpp"

#include <cstdio>

namespace runner {
namespace {

// The limit as the case gave it: "20 s", or "1500 ms" where seconds would round it.
std::string limit_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// "2.5 s"
std::string seconds_text(std::chrono::milliseconds duration) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(duration.count()) / 1000.0);
  return text;
}

std::string count_text(std::size_t n) { return std::to_string(n) + (n == 1 ? " process" : " processes"); }

// A command line as one line of a note, whatever the system showed.
std::string one_line(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return line;
}

}  // namespace

std::string command_text(const platform::run_request& request) {
  std::vector<std::string> words;
  for (const auto& [name, value] : request.env) words.push_back(name + '=' + value);
#ifdef _WIN32
  // The command line the CLI got, after the variables in the same quoting.
  std::string text;
  if (!words.empty()) {
    text = platform::windows_command_line(words.front(), {words.begin() + 1, words.end()});
    text += ' ';
  }
  return one_line(text + platform::windows_command_line(request.program, request.args));
#else
  words.push_back(request.program);
  words.insert(words.end(), request.args.begin(), request.args.end());
  std::string text;
  for (const std::string& word : words) {
    if (!text.empty()) text += ' ';
    text += sh_word(word);
  }
  return one_line(text);
#endif
}

std::string process_list(const std::vector<platform::process_entry>& processes, std::size_t shown) {
  std::string text;
  std::size_t i = 0;
  for (; i < processes.size() && i < shown; ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(processes[i].id);
    if (!processes[i].command_line.empty()) text += " `" + one_line(processes[i].command_line) + '`';
  }
  if (i < processes.size()) text += " and " + std::to_string(processes.size() - i) + " more";
  return text;
}

std::string run_notes(const platform::run_request& request, const platform::run_result& result) {
  std::string notes;
  const std::string run = "the run of `" + command_text(request) + '`';
  if (result.limit_reached && request.time_limit) {
    notes += "note: the suite ended " + run + " at its time limit of " + limit_text(*request.time_limit);
    // The suite reports 1 for a CLI it ended; any other code, or outputs held after an exit, means
    // that the CLI had exited and others held its outputs.
    if (result.exit_code == 1 && !result.outputs_held) {
      notes += "; the exit code 1 is the suite's, not the CLI's\n";
    } else {
      notes += "; the CLI had exited with code " + std::to_string(result.exit_code) +
               " by then, and other processes held its outputs\n";
    }
  } else if (const auto ending = platform::abnormal_ending(result.exit_code, result.signal)) {
    notes += "note: the CLI was ended by " + *ending + " (exit code " + std::to_string(result.exit_code) + ") in " +
             run + '\n';
  }
  if (result.outputs_held) {
    notes += "note: the CLI exited in " + run + ", but its outputs stayed open " + seconds_text(*result.outputs_held) +
             " longer";
    if (!result.holders.empty()) notes += ", held by " + process_list(result.holders);
    notes += '\n';
  }
  if (!result.strays.empty()) {
    notes += "note: " + run + " left " + count_text(result.strays.size()) +
             " running, which the suite ended: " + process_list(result.strays) + '\n';
  }
  return notes;
}

void note_run(const platform::run_request& request, const platform::run_result& result) {
  const std::string notes = run_notes(request, result);
  if (notes.empty()) return;
  print_err(notes);
  if (case_context* context = current_case()) {
    context->strays.insert(context->strays.end(), result.strays.begin(), result.strays.end());
  }
}

std::string leftovers_warning(std::string_view case_name, const std::vector<platform::process_entry>& left) {
  return "warning: test " + std::string(case_name) + " left " + count_text(left.size()) +
         " running, which the suite ended: " + process_list(left, 3);
}

std::string leftovers_failure(const std::vector<platform::process_entry>& left) {
  return "the CLI left " + count_text(left.size()) + " running, which the suite ended (" +
         std::string(setting::strays) + "=fail): " + process_list(left);
}

}  // namespace runner
