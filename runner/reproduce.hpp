// The script that reruns the CLI as a case ran it, for the folder of a case whose scratch is kept.
#pragma once

#include "platform/process.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace runner {

// One run of the CLI as a case made it.
struct recorded_run {
  platform::run_request request;
  std::string working_dir;                // the suite's working directory then, UTF-8
  std::optional<std::int32_t> exit_code;  // as the case saw it; none when the run did not start
  std::string error;                      // why it did not, then
  bool limit_reached = false;             // the run was ended at its time limit
};

// One copy of the CLI into an install directory that a case made.
struct recorded_copy {
  std::string from, to;  // UTF-8
  std::string error;     // why it failed; empty when it was made
};

// What a case did that its script shows: the copies of the CLI it made and its runs, in order.
struct case_record {
  std::vector<recorded_copy> copies;
  std::vector<recorded_run> runs;
};

enum class script_shell { sh, cmd };

#ifdef _WIN32
inline constexpr script_shell native_shell = script_shell::cmd;
#else
inline constexpr script_shell native_shell = script_shell::sh;
#endif

// reproduce.sh / reproduce.cmd
std::string_view script_name(script_shell shell);

// A script that starts the recorded runs in order, each as the case did: program, arguments,
// working directory, the variables the case set and removed on top of the caller's environment,
// no input. Its first lines say so and name the copies of the CLI the case made; before each
// run, a comment with the exit code the case saw and the time limit it gave (and whether the run
// reached it). A batch file cannot hold a line break, so a run with one in a value is only
// described there.
std::string reproduce_script(std::string_view case_name, const case_record& record, script_shell shell);

// One word of a POSIX shell: bare when no shell treats any of its characters specially,
// otherwise in single quotes.
//   ab/c.d-1=x   => ab/c.d-1=x
//   (empty)      => ''
//   a b          => 'a b'
//   it's         => 'it'\''s'
std::string sh_word(std::string_view text);

// Text as a line of a batch file must be written for cmd to pass it on unchanged (delayed
// expansion off): every % doubled, and & | < > ^ ( ) escaped with ^ where they stand outside
// double quotes, which cmd opens and closes at every ".
//   "a&b" c&d    => "a&b" c^&d
//   50% "x"y"^   => 50%% "x"y"^
std::string cmd_line(std::string_view text);

}  // namespace runner
