// The script that reruns the CLI as a case ran it: POSIX shell or Windows batch file.
#include "runner/reproduce.hpp"

#include "platform/windows_command_line.hpp"

#include <algorithm>

namespace runner {
namespace {

bool sh_bare(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("_-./:=@%+,").find(c) != std::string_view::npos;
}

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// A comment stays on its line; in a batch file a caret at its end would also take in the next.
std::string comment_text(std::string_view text, script_shell shell) {
  std::string out;
  for (const char c : text) {
    if (c == '\r' || c == '\n') {
      out += ' ';
    } else if (shell == script_shell::cmd && c == '^') {
      continue;
    } else if (shell == script_shell::cmd && c == '%') {
      out += "%%";
    } else {
      out += c;
    }
  }
  return out;
}

std::string duration_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// "run 2 of 3: the case saw exit code 42; it limited the run to 20 s (not here)", or when the
// run was ended at its limit "run 2 of 3: the run reached its 20 s limit and was ended; the case
// saw exit code 1 (here it has no limit)": an exit code alone would read as the CLI's own.
std::string run_comment(const recorded_run& run, std::size_t number, std::size_t total) {
  std::string text = "run " + std::to_string(number) + " of " + std::to_string(total) + ": ";
  const auto& limit = run.request.time_limit;
  if (limit && run.limit_reached) text += "the run reached its " + duration_text(*limit) + " limit and was ended; ";
  text += run.exit_code ? "the case saw exit code " + std::to_string(*run.exit_code)
                        : "the case could not run it: " + run.error;
  if (limit) {
    text += run.limit_reached ? " (here it has no limit)"
                              : "; it limited the run to " + duration_text(*limit) + " (not here)";
  }
  if (run.request.stdin_data) {
    text += "; it wrote " + std::to_string(run.request.stdin_data->size()) + " bytes to its input (not here)";
  }
  return text;
}

// "The case copied the CLI /build/vesk.exe to /tmp/.tmpAbc/vesk.exe", or why it could not.
std::string copy_comment(const recorded_copy& copy) {
  if (copy.error.empty()) return "The case copied the CLI " + copy.from + " to " + copy.to;
  return "The case could not copy the CLI " + copy.from + " to " + copy.to + ": " + copy.error;
}

bool values_have_line_breaks(const platform::run_request& request) {
  if (has_line_break(request.program)) return true;
  if (std::any_of(request.args.begin(), request.args.end(), has_line_break)) return true;
  return std::any_of(request.env.begin(), request.env.end(),
                     [](const auto& change) { return has_line_break(change.first) || has_line_break(change.second); });
}

// (cd DIR && unset A B && export N=V M=W && exec PROGRAM ARGS) </dev/null
std::string sh_run(const recorded_run& run) {
  const platform::run_request& request = run.request;
  std::string line = "(";
  if (!run.working_dir.empty()) line += "cd " + sh_word(run.working_dir) + " && ";
  if (!request.env_unset.empty()) {
    line += "unset";
    for (const std::string& name : request.env_unset) line += ' ' + sh_word(name);
    line += " && ";
  }
  if (!request.env.empty()) {
    line += "export";
    for (const auto& [name, value] : request.env) line += ' ' + sh_word(name) + '=' + sh_word(value);
    line += " && ";
  }
  line += "exec " + sh_word(request.program);
  for (const std::string& arg : request.args) line += ' ' + sh_word(arg);
  return line + ") </dev/null\n";
}

// Each run in a setlocal of its own, so that its variables and directory end with it.
std::string cmd_run(const recorded_run& run) {
  const platform::run_request& request = run.request;
  std::string lines = "setlocal\r\n";
  if (!run.working_dir.empty()) lines += cmd_line("cd /d \"" + run.working_dir + '"') + "\r\n";
  for (const std::string& name : request.env_unset) lines += cmd_line("set \"" + name + "=\"") + "\r\n";
  for (const auto& [name, value] : request.env) lines += cmd_line("set \"" + name + '=' + value + '"') + "\r\n";
  // Always quoted: cmd would end an unquoted program name at characters such as , ; =
  std::string command = '"' + request.program + '"';
  // The arguments quoted as the child's runtime splits them, after a stand-in program name.
  command += platform::windows_command_line("x", request.args).substr(1);
  // The redirection first: after an odd number of quotes the rest of the line is quoted.
  lines += "<nul " + cmd_line(command) + "\r\n";
  return lines + "endlocal & set \"reproduce_status=%errorlevel%\"\r\n";
}

}  // namespace

std::string_view script_name(script_shell shell) {
  return shell == script_shell::sh ? "reproduce.sh" : "reproduce.cmd";
}

std::string sh_word(std::string_view text) {
  if (!text.empty() && std::all_of(text.begin(), text.end(), sh_bare)) return std::string(text);
  std::string word = "'";
  for (const char c : text) {
    if (c == '\'') {
      word += "'\\''";
    } else {
      word += c;
    }
  }
  return word + '\'';
}

std::string cmd_line(std::string_view text) {
  std::string line;
  bool quoted = false;
  for (const char c : text) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == '%') {
      line += '%';  // percent expansion comes before quotes count
    } else if (!quoted && std::string_view("&|<>^()").find(c) != std::string_view::npos) {
      line += '^';
    }
    line += c;
  }
  return line;
}

std::string reproduce_script(std::string_view case_name, const case_record& record, script_shell shell) {
  const std::string about[] = {
      "Reruns the CLI as the case " + std::string(case_name) + " ran it: the same program, arguments and",
      "working directory, in the same order, with no input. Each run has the environment of whoever",
      "starts this script, with the variables the case set or removed changed as below; whatever",
      "else the suite's environment held (a setting the CLI reads, say) must be set again here.",
      "The case's folders stay as its runs left them, so each run here starts from what the runs",
      "before it changed.",
  };
  const std::vector<recorded_run>& runs = record.runs;
  std::string script;
  const std::size_t total = runs.size();
  if (shell == script_shell::sh) {
    script = "#!/bin/sh\n";
    for (const std::string& line : about) script += "# " + comment_text(line, shell) + '\n';
    if (!record.copies.empty()) script += '\n';
    for (const recorded_copy& copy : record.copies) script += "# " + comment_text(copy_comment(copy), shell) + '\n';
    for (std::size_t i = 0; i < total; ++i) {
      script += "\n# " + comment_text(run_comment(runs[i], i + 1, total), shell) + '\n';
      script += sh_run(runs[i]);
    }
    if (total == 0) script += "\n# The case ran the CLI no time.\n";
    return script;
  }

  script = "@echo off\r\n";
  for (const std::string& line : about) script += "rem " + comment_text(line, shell) + "\r\n";
  if (!record.copies.empty()) script += "\r\n";
  for (const recorded_copy& copy : record.copies) script += "rem " + comment_text(copy_comment(copy), shell) + "\r\n";
  script +=
      "setlocal EnableExtensions DisableDelayedExpansion\r\n"
      "set \"reproduce_status=0\"\r\n"
      "rem Read as UTF-8 from here on, for values beyond ASCII; the console's code page comes back at the end.\r\n"
      "for /f \"tokens=2 delims=:.\" %%c in ('chcp') do set \"reproduce_code_page=%%c\"\r\n"
      "chcp 65001 >nul 2>&1\r\n";
  for (std::size_t i = 0; i < total; ++i) {
    script += "\r\nrem " + comment_text(run_comment(runs[i], i + 1, total), shell) + "\r\n";
    if (values_have_line_breaks(runs[i].request)) {
      script += "rem A value of this run holds a line break, which a batch file cannot pass on.\r\n";
      continue;
    }
    script += cmd_run(runs[i]);
  }
  if (total == 0) script += "\r\nrem The case ran the CLI no time.\r\n";
  script +=
      "\r\nif defined reproduce_code_page chcp %reproduce_code_page% >nul 2>&1\r\n"
      "exit /b %reproduce_status%\r\n";
  return script;
}

}  // namespace runner
