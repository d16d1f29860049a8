// What every platform does once a child has started: the sequence around the drain (input,
// drain, wait, end).
#pragma once

#include "platform/drain.hpp"
#include "platform/handle.hpp"
#include "platform/output_bytes.hpp"
#include "platform/process.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace platform::detail {

// Writes `data` to the child's standard input and closes it (each platform's own: POSIX keeps
// a child that stops reading from ending the suite with SIGPIPE). An error means the child
// stopped reading: it sees end of input either way.
void write_input(unique_handle pipe, const std::string& data) noexcept;

// Each platform's started child provides
//   deadline_type deadline;                         // set here from the request's time limit
//   void end_tree() noexcept;                       // ends the child, if it still runs, and all
//                                                   // it started, at once
//   std::error_code wait();                         // waits for the child's end, at most until
//                                                   // the deadline, then ends the tree
//   bool limit_reached;                             // set by wait when the deadline passed
//   std::int32_t finish(std::error_code& ec) noexcept;  // ends what is left of the run and
//                                                   // returns the child's exit code; `ec` when
//                                                   // that end says the run failed
// Runs a started child to its end: writes its input on a thread of its own, drains both
// outputs on this one, waits for the child within its time limit and ends whatever is left.
template <typename Child, typename Pipes>
run_result run_started(Child& child, Pipes& pipes, unique_handle stdin_end, const run_request& request,
                       std::error_code& ec) {
  run_result result;
  std::jthread writer;
  if (request.stdin_data) {
    try {
      writer = std::jthread(write_input, std::move(stdin_end), std::cref(*request.stdin_data));
    } catch (const std::system_error& e) {
      // Nobody would read the child's output any more: end it.
      child.end_tree();
      std::error_code ignored;
      child.finish(ignored);
      ec = e.code();
      run_result failed;
      failed.thread_failed = true;
      return failed;
    }
  } else {
    stdin_end.reset();
  }

  if (request.time_limit) child.deadline = std::chrono::steady_clock::now() + *request.time_limit;
  output_bytes* const outputs[2] = {&result.out, &result.err};
  std::error_code lost[2];
  std::error_code run_error;
  const drain_end drained = drain(pipes, outputs, lost, child.deadline, run_error);
  if (drained == drain_end::both_ended) {
    // The child closed its outputs but may still run: its time limit still holds.
    run_error = child.wait();
  } else {
    // At the limit, or when the outputs could not be read, the whole tree ends at once. Output
    // that a process outside the tree may still hold open is not awaited.
    child.end_tree();
  }
  result.limit_reached = drained == drain_end::limit_reached || child.limit_reached;
  std::error_code end_error;
  result.exit_code = child.finish(end_error);
  // The writer ends once its data is in or the child's end of stdin is gone with the tree.
  if (writer.joinable()) writer.join();
  // What ended the run says most: a lost guard explains the failed read or wait it caused.
  if (end_error) run_error = end_error;
  // An output whose bytes were lost must not pass for an empty one.
  if (!run_error) run_error = lost[0] ? lost[0] : lost[1];
  if (run_error) {
    ec = run_error;
    return {};
  }
  return result;
}

}  // namespace platform::detail
