// Check and failure forms, and the failure report a failed check leaves in the case's output.
#include "runner/check.hpp"

#include "platform/fs.hpp"
#include "platform/system.hpp"
#include "runner/case_context.hpp"
#include "runner/failure.hpp"
#include "runner/settings.hpp"

#include <atomic>

namespace runner {

namespace {

// Numbers go out in the order threads first ask for one, not in the order they start, so a thread
// that reports nothing uses none up.
std::atomic<unsigned> next_thread_number{1};

// Set by the runner from its setting before any case starts; off until then.
std::atomic<bool> backtraces{false};

bool backtraces_on() { return backtraces.load(std::memory_order_relaxed); }

std::atomic<bool> hint_given{false};

}  // namespace

// Relaxed ordering is enough because the flag guards no other data: readers need only its value.
void set_backtraces(bool on) { backtraces.store(on, std::memory_order_relaxed); }

unsigned thread_number() {
  // The thread-local initialiser runs on a thread's first call, so that thread keeps the same
  // number in all its later reports.
  thread_local const unsigned number = next_thread_number.fetch_add(1);
  return number;
}

std::string source_position(const std::source_location& where) {
  std::string_view file = where.file_name();
  constexpr std::string_view root = VESK_SOURCE_ROOT;
  // A file outside the source root keeps its full path.
  if (file.starts_with(root)) file.remove_prefix(root.size());
  std::string text(file);
#ifdef _WIN32
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
#endif
  return text + ':' + std::to_string(where.line()) + ':' + std::to_string(where.column());
}

std::string failure_report(std::string_view message, std::string_view position, bool with_trace) {
  std::string text = "\nthread '";
  // A case's thread bears the case's name; the runner's own is the main thread.
  const case_context* context = current_case();
  // With no case on the thread, the report says "main", whichever thread is calling.
  text += context != nullptr ? context->name : std::string_view("main");
  text += "' (";
  text += std::to_string(thread_number());
  text += ") failed at ";
  text += position;
  text += ":\n";
  text += message;
  text += '\n';
  if (with_trace && backtraces_on()) {
    text += "stack backtrace:\n";
    text += platform::stack_trace();
  } else if (!backtraces_on() && !hint_given.exchange(true)) {
    // The exchange runs only when backtraces are off, and just one caller sees false from it, so
    // parallel failures print the hint once per process.
    text += "note: set `";
    text += setting::backtrace;
    text += "=1` in the environment to include a stack trace\n";
  }
  return text;
}

void fail(std::string message, std::source_location where) {
  // Written where the check failed, so a stack trace shows the check itself.
  print_err(failure_report(message, source_position(where), true));
  // The report is already in the case's output here. The message is moved only now because the
  // report above still had to read it.
  throw check_failure{std::move(message), where};
}

// Each wrapper hands on its own `where`; leaving it out would make the report name a line in this
// file instead of the caller's check.
void check(bool ok, std::string_view text, std::source_location where) {
  if (!ok) fail("assertion failed: " + std::string(text), where);
}

void check_msg(bool ok, std::string_view message, std::source_location where) {
  if (!ok) fail(std::string(message), where);
}

std::string equality_report(std::string_view op, std::string_view left, std::string_view right,
                            std::string_view message) {
  std::string text = "assertion `left ";
  text += op;
  text += " right` failed";
  // With op "==" and message "size", the first line reads "assertion `left == right` failed:
  // size"; an empty message drops the colon too.
  if (!message.empty()) {
    text += ": ";
    text += message;
  }
  text += "\n  left: ";
  text += left;
  text += "\n right: ";
  text += right;
  return text;
}

void check_ok(const std::error_code& ec, std::source_location where) {
  if (ec) fail_error(ec.message(), where);
}

void fail_error(std::string_view description, std::source_location where) {
  fail(std::string(unexpected_error_message) + ": " + std::string(description), where);
}

void check_temp_dir(const std::error_code& ec, std::source_location where) {
  if (!ec) return;
  const case_context* context = current_case();
  // Outside a case the path is empty, which is also how a context says "the system temporary
  // directory".
  fail_error(platform::temp_dir_error(ec, context != nullptr ? context->scratch_parent : std::filesystem::path()),
             where);
}

void check_ok(const std::error_code& ec, std::string_view message, std::source_location where) {
  if (ec) fail(std::string(message) + ": " + ec.message(), where);
}

void fail_missing(std::source_location where) { fail(std::string(missing_value_message), where); }

}  // namespace runner
