// A run in progress: case threads, the mailbox they report to, and the coordinating thread's
// loop that starts cases and reports their results.
#include "runner/run_state.hpp"

#include "platform/interrupt.hpp"
#include "runner/case_context.hpp"
#include "runner/check.hpp"
#include "runner/failure.hpp"
#include "runner/join.hpp"
#include "runner/kept_scratch.hpp"
#include "runner/run_notes.hpp"

#include <algorithm>
#include <functional>
#include <new>
#include <system_error>
#include <utility>

namespace runner {

mailbox& the_mailbox() {
  static mailbox& box = *new mailbox;
  return box;
}

void wake_coordinator() {
  mailbox& box = the_mailbox();
  // With the lock held, the notification cannot fall between the coordinator's check of its wait
  // condition and its sleep, where it would be lost.
  std::lock_guard guard(box.lock);
  box.wake.notify_all();
}

std::string runner_failure_line(std::string_view why) { return join("error: the test runner failed: ", why); }

namespace {

using clock = std::chrono::steady_clock;

constexpr auto long_running = std::chrono::seconds(60);

std::string position_of(const case_entry& entry) {
  return std::string(entry.source_path) + ':' + std::to_string(entry.start_line) + ':' +
         std::to_string(entry.start_col);
}

// The body of a case's thread: run the function in its context, with its print channels captured.
void run_case(const case_entry& entry, const case_settings& settings, std::size_t slot, mailbox& box) {
  // Declared before the context that points to it, so it outlives that pointer.
  std::string output;
  case_context context{.name = entry.name, .output = settings.capture ? &output : nullptr};
  const case_scope scope(context);
  result_kind kind = result_kind::ok;
  auto start = clock::now();
  case_scratch scratch(settings.keep, context);
  try {
    entry.function();
  } catch (const check_failure&) {
    kind = result_kind::failed;  // the report is already in the output
  } catch (const std::bad_alloc&) {
    // What the case held is released by now, so the report itself finds memory again.
    print_err(failure_report("the case ran out of memory (std::bad_alloc)", position_of(entry), false));
    kind = result_kind::failed;
  } catch (const std::exception& e) {
    print_err(failure_report(e.what(), position_of(entry), false));
    kind = result_kind::failed;
  } catch (...) {
    print_err(failure_report("the case ended with an unknown exception", position_of(entry), false));
    kind = result_kind::failed;
  }
  // Asked for: a CLI that leaves processes behind fails a case that passed otherwise.
  if (kind == result_kind::ok && settings.strays == strays_policy::fail && !context.strays.empty()) {
    print_err(failure_report(leftovers_failure(context.strays), position_of(entry), false));
    kind = result_kind::failed;
  }
  // Taken before the scratch is finished, so that clean-up does not count towards the case's time.
  auto elapsed = clock::now() - start;
  // The same test as in finish(), so scratch and result agree: with a limit of 1000 ms, a case
  // that took exactly 1000 ms is over time. The kind stays ok here; finish() turns it into
  // failed_on_time.
  const bool over_time = settings.time_limit && kind == result_kind::ok && elapsed >= *settings.time_limit;
  std::optional<std::string> kept = scratch.finish(kind == result_kind::failed || over_time);
  std::lock_guard guard(box.lock);
  box.done.push_back({slot, kind, elapsed, std::move(output), std::move(kept), std::move(context.strays),
                      platform::interruption() != nullptr});
  box.wake.notify_one();
}

}  // namespace

// Keeps a reference to `options`, which must outlive this object, but copies `settings`.
run_state::run_state(const run_options& options, std::size_t threads, const case_settings& settings)
    : options_(options), threads_(threads), settings_(settings) {}

run_state::~run_state() {
  // Joining comes first: a thread still running could push into the shared mailbox after the
  // clear, and its slot number would mean nothing to a later run.
  join_all();
  std::lock_guard guard(box_.lock);
  box_.done.clear();
}

// Each pass fills the free threads, waits for a completion and reports what arrived. With 2
// threads and 3 cases, two start at once and the third starts after the first completion is
// reported.
void run_state::run(const std::vector<selected_case>& order, run_tally& tally, reporter& out) {
  out_ = &out;
  std::deque<selected_case> pending(order.begin(), order.end());
  const case_entry* starting = nullptr;  // reported as started, its thread not yet running
  for (;;) {
    try {
      while (tally.runner_error.empty() && !stopped(tally) && !platform::interruption() && !pending.empty() &&
             running_count_ < threads_) {
        const selected_case next = pending.front();
        pending.pop_front();
        out_->case_start(*next.entry);
        // Such a case takes no thread and leaves running_count_ alone, so one pass can record any
        // number of them in a row.
        if (next.ignored || !options_.run_tests) {
          record(ignored_result(*next.entry), tally);
        } else {
          // Set only around start(), so the handlers below can tell a case that was announced but
          // got no thread from a failure elsewhere.
          starting = next.entry;
          start(*next.entry);
          starting = nullptr;
        }
      }
      // Nothing runs and the loop above starts nothing more, so waiting would never end. An
      // interruption goes on instead, to be marked in the tally by cut_off().
      if (running_count_ == 0 && !platform::interruption()) return;
      // An exception while reporting can leave results here; they are reported before any new
      // wait.
      if (arrived_.empty()) wait_for_completions();
      while (!arrived_.empty()) {
        finished_case f = std::move(arrived_.front());
        arrived_.pop_front();
        finish(std::move(f), tally);
      }
      if (platform::interruption()) return cut_off(tally);
      // Cases still running keep their slots, for join_all() and lines_after_report().
      if (stopped(tally)) return;
    } catch (const std::system_error& e) {
      // A first failure returns false, and the loop goes on only to collect the cases still
      // running.
      if (runner_failed(e.what(), starting, tally)) return;
    } catch (const std::bad_alloc&) {
      if (runner_failed("out of memory", starting, tally)) return;
    }
  }
}

void run_state::join_all() {
  for (auto& r : running_) {
    // Slots whose case was finished have been joined already, and joining them again would throw.
    if (r.thread.joinable()) r.thread.join();
  }
}

std::vector<std::string> run_state::lines_after_report() {
  std::lock_guard guard(box_.lock);
  for (auto* finished : {&arrived_, &box_.done}) {
    // The slot still holds its entry, because only finish() clears it and these results never got
    // there.
    for (finished_case& f : *finished) note_after_report(f, *running_[f.slot].entry);
    finished->clear();
  }
  std::sort(leftovers_.begin(), leftovers_.end());
  std::sort(kept_.begin(), kept_.end());
  leftovers_.insert(leftovers_.end(), std::make_move_iterator(kept_.begin()), std::make_move_iterator(kept_.end()));
  kept_.clear();
  return std::move(leftovers_);
}

// tally.failed includes time failures, so a case over its limit stops the run too.
bool run_state::stopped(const run_tally& tally) const { return options_.fail_fast && tally.failed > 0; }

void run_state::note_after_report(finished_case& f, const case_entry& entry) {
  if (f.kept) kept_.push_back(std::move(*f.kept));
  if (!f.cut_off && !f.strays.empty()) leftovers_.push_back(leftovers_warning(entry.name, f.strays));
}

case_result run_state::ignored_result(const case_entry& entry) {
  case_result r;
  r.entry = &entry;
  r.kind = result_kind::ignored;
  return r;
}

void run_state::start(const case_entry& entry) {
  // A null entry marks a free slot. Growing the vector may move the slots, so a case's thread is
  // given its index, never a pointer to it.
  auto free = std::find_if(running_.begin(), running_.end(), [](const running_case& r) { return r.entry == nullptr; });
  if (free == running_.end()) free = running_.insert(running_.end(), running_case{});
  const auto slot = static_cast<std::size_t>(free - running_.begin());
  case_settings settings = settings_;
  // The limit depends on the kind of case, so it goes into this case's copy of the settings.
  if (options_.time && options_.time->enforce) settings.time_limit = options_.time->for_kind(entry.kind).critical;
  // The slot counts as taken only once the thread runs: a thread that cannot start leaves it free.
  free->thread = std::thread(run_case, std::cref(entry), settings, slot, std::ref(box_));
  free->entry = &entry;
  free->started = clock::now();
  free->notice_given = false;
  ++running_count_;
}

void run_state::wait_for_completions() {
  std::unique_lock guard(box_.lock);
  // Checked again after every wake, since a condition variable may wake without cause.
  while (box_.done.empty() && !platform::interruption()) {
    const clock::time_point due = next_notice();
    if (due == clock::time_point::max()) {
      box_.wake.wait(guard);
    } else if (box_.wake.wait_until(guard, due) == std::cv_status::timeout) {
      // Notices are written without the lock, so cases that end meanwhile can still deliver their
      // results.
      guard.unlock();
      give_due_notices();
      guard.lock();
    }
  }
  arrived_.swap(box_.done);  // allocates nothing, so no result is lost on the way
}

void run_state::cut_off(run_tally& tally) {
  tally.interrupted = true;
  cut_off_running(tally);
}

bool run_state::runner_failed(std::string_view why, const case_entry*& starting, run_tally& tally) {
  // The first failure's message stays; a second one only ends the run.
  if (!tally.runner_error.empty()) {
    cut_off_running(tally);
    return true;
  }
  tally.runner_error = runner_failure_line(why);
  if (starting != nullptr) tally.cut_off.push_back(std::exchange(starting, nullptr));
  return false;
}

void run_state::cut_off_running(run_tally& tally) {
  for (const auto& r : running_) {
    if (r.entry != nullptr) tally.cut_off.push_back(r.entry);
  }
}

clock::time_point run_state::next_notice() const {
  clock::time_point due = clock::time_point::max();
  if (threads_ <= 1) return due;
  for (const auto& r : running_) {
    // Cases started at 10 s and 25 s give 70 s; once that notice is given, 85 s.
    if (r.entry != nullptr && !r.notice_given) due = std::min(due, r.started + long_running);
  }
  return due;
}

void run_state::give_due_notices() {
  const auto now = clock::now();
  for (auto& r : running_) {
    if (r.entry == nullptr || r.notice_given || now - r.started < long_running) continue;
    // Without this mark next_notice() would keep returning a time already past. It is set before
    // the write, so a write that throws is not repeated.
    r.notice_given = true;
    out_->case_timeout(*r.entry);
  }
}

void run_state::finish(finished_case f, run_tally& tally) {
  // The slot is free again before anything that may fail: the run never waits for it.
  running_case& r = running_[f.slot];
  // The thread has already delivered its result, so this wait is short. It must come before the
  // slot is reused: assigning to a std::thread that is still joinable ends the process.
  r.thread.join();
  const case_entry* entry = std::exchange(r.entry, nullptr);
  --running_count_;
  // Comes before the cut-off check, so a kept folder is noted in either case.
  note_after_report(f, *entry);
  if (f.cut_off) {
    tally.cut_off.push_back(entry);
    return;
  }
  case_result result;
  result.entry = entry;
  result.kind = f.kind;
  result.output = std::move(f.output);
  if (options_.time) {
    double seconds = std::chrono::duration<double>(f.elapsed).count();
    result.seconds = seconds;
    auto limit = options_.time->for_kind(result.entry->kind).critical;
    // Without enforce the time is only reported. A case that failed by itself keeps its kind,
    // however long it took.
    if (options_.time->enforce && result.kind == result_kind::ok && f.elapsed >= limit)
      result.kind = result_kind::failed_on_time;
  }
  record(std::move(result), tally);
}

void run_state::record(case_result result, run_tally& tally) {
  // The reporter goes first, because the tally then takes the result by move.
  out_->case_finished(result);
  tally.record(std::move(result));
}

}  // namespace runner
