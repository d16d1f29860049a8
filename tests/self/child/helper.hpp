// What the project's helper programs (the test child and the fake CLI) need from the system:
// raw output, starting a copy of themselves, and the odd things a misbehaving program does.
// One implementation per platform; output goes straight to the system's descriptors or
// handles, with no buffering and no newline translation.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace helper {

// Writes all of `bytes` to standard output (1) or standard error (2); stops at an error.
void put(int stream, std::string_view bytes);

// Reads a chunk of standard input; 0 at end of input or on an error.
std::size_t get(char* buffer, std::size_t size);

// The program's arguments as UTF-8, the program name first.
std::vector<std::string> arguments(int argc, char** argv);

// An environment variable, or "" when it is not set.
std::string setting(const char* name);
// Sets a variable that programs started from here inherit.
void set_setting(const char* name, const char* value);

unsigned long process_id();

// What a flood writes: the patterns (patterns.hpp), every byte value, for the runner's tests; or
// text, as a CLI's runaway log would be, whose capture the suite keeps in place (the benchmarks'
// peak memory) and turns into a message without rewriting it.
enum class flood_bytes { patterns, text, invalid };  // invalid: 0xFF, never UTF-8

// Writes `total` bytes to standard output and as many to standard error, alternating in chunks;
// with `stdout_too` false, to standard error only.
void flood(std::size_t total, bool stdout_too = true, flood_bytes bytes = flood_bytes::patterns);

void sleep_ms(long long ms);
[[noreturn]] void sleep_for_ever();

// How a copy started by start_copy stands to this process.
enum class copy_kind {
  holding,           // in this process's tree, holding its standard streams
  detached,          // outside it (POSIX: a double fork and setsid; Windows: a detached process
                     // in a group of its own), holding no stream of it
  detached_holding,  // the same, holding both outputs
  escaped,           // detached, and outside every job (Windows, where its job lets it go)
};

// Starts this program again with `args` (the program name first) and returns at once, or, when
// a detached copy is asked for, once it has left. Ends the program with status 3 and a line on
// standard error when the start fails.
void start_copy(const std::vector<std::string>& args, copy_kind kind);

// Closes standard output, so that whoever reads it sees its end while this process runs on.
void close_stdout();
// Ignores SIGTERM, SIGINT and SIGHUP (Windows: Ctrl+C and Ctrl+Break).
void ignore_interrupts();
// Ends the program with signal `number` (POSIX); does nothing on Windows.
void raise_signal(int number);
// "ignored: N...\nblocked: N...\n": the signals (1-31) ignored or blocked here; "" on Windows.
std::string signal_dispositions();
// "open fd N\n" for every descriptor above 2 open here; "" on Windows.
std::string open_descriptors();
// Writes "X" to descriptor or handle `number`; answers whether that worked.
bool probe(unsigned long long number);
// Every environment entry named `name` (NAME=VALUE; on Windows, names compare without case).
std::vector<std::string> environment_entries(const std::string& name);
std::string working_directory();

// Opens the console (Windows: CONIN$; POSIX: /dev/tty) and reads from it once, as a prompt
// does when standard input is not a terminal; answers what came of it, as one line.
std::string read_console();
// Leaves its own console for that of the process that started it, as a CLI that wants the
// user's terminal may (Windows: AttachConsole(ATTACH_PARENT_PROCESS)); there, writes a line,
// sends Ctrl+C to the console's processes and reads from it once. Says on standard error what
// came of each step, one line each (POSIX: that there is no such thing).
void attach_parent_console();
// Ends the process that started this one (Windows: TerminateProcess; POSIX: SIGKILL); answers
// "" when that was done, else why not.
std::string end_parent();

// Hands copies of its standard output and error to process `to` (0: the process that started
// this one), which holds them for as long as it runs, as a CLI that passes its outputs on to
// another program does; answers "" when that was done, else why not (Windows; not done on POSIX).
std::string give_outputs(unsigned long to);
// Reaches into the process that started this one by every route whose rights it can open
// there: a thread in it that ends it with status 0, and its handle of this process's job, which
// lets this process start a copy outside the job that sleeps for ever. Answers "" when a route
// worked, else why each failed, on one line (Windows; not done on POSIX).
std::string take_parent();

// Trees a user cannot simply remove, left in `home` (POSIX; false on Windows): a directory made
// read-only holding an unreadable one; a tree `depth` directories deep; the folder that holds
// `home` made read-only.
bool leave_read_only(const std::string& home);
bool leave_deep_tree(const std::string& home, int depth);
bool lock_parent(const std::string& home);

// Runs `argv` (program first), its streams on /dev/null, waits for it and every descendant it
// leaves, and writes the peak resident memory of the largest of them in KiB, with `cpu` also the
// CPU seconds of all of them ("KiB seconds"). Answers 0 when the program succeeded (with `cpu`:
// whatever its status), else 1 (POSIX; 1 on Windows).
int measure(char** argv, bool cpu);

}  // namespace helper
