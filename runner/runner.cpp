// The suite runner's entry: parse, select, then list or run the cases on worker threads.
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/interrupt.hpp"
#include "platform/system.hpp"
#include "runner/case_context.hpp"
#include "runner/case_table.hpp"
#include "runner/check.hpp"
#include "runner/failure.hpp"
#include "runner/kept_scratch.hpp"
#include "runner/options.hpp"
#include "runner/report.hpp"
#include "runner/run_notes.hpp"
#include "runner/test_engine.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <iostream>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace runner {

namespace {

using clock = std::chrono::steady_clock;

constexpr int exit_ok = 0;
constexpr int exit_failed = 101;
constexpr auto long_running = std::chrono::seconds(60);
// After an interruption, how long the cases get to remove their own scratch directories.
constexpr auto interrupt_grace = std::chrono::seconds(5);

// What a case's thread hands back to the coordinating thread.
struct finished_case {
  std::size_t slot;
  result_kind kind;
  clock::duration elapsed;
  std::string output;
  std::optional<std::string> kept;              // the line that names the case's kept scratch folder
  std::vector<platform::process_entry> strays;  // what its runs of the CLI left running
  bool cut_off;  // ended after an interruption began: its result says nothing about the CLI
};

// Where case threads leave their results, and what wakes the coordinating thread. One for the
// process, never destroyed: an interruption wakes it from another thread at any time.
struct mailbox {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<finished_case> done;
};

mailbox& the_mailbox() {
  static mailbox& box = *new mailbox;
  return box;
}

void wake_coordinator() {
  mailbox& box = the_mailbox();
  std::lock_guard guard(box.lock);
  box.wake.notify_all();
}

struct running_case {
  const case_entry* entry;
  std::thread thread;
  clock::time_point started;
  bool notice_given = false;
};

// The line on standard error that ends a run whose runner failed.
std::string runner_failure_line(std::string_view why) { return join("error: the test runner failed: ", why); }

std::string position_of(const case_entry& entry) {
  return std::string(entry.source_path) + ':' + std::to_string(entry.start_line) + ':' +
         std::to_string(entry.start_col);
}

// How the runner runs each case, from its options and settings.
struct case_settings {
  bool capture = true;
  keep_scratch keep = keep_scratch::none;
  strays_policy strays = strays_policy::name;
  std::optional<clock::duration> time_limit;  // the critical time under --ensure-time, past which
                                              // the case fails (and its scratch counts as that
                                              // of a failed case)
};

// The body of a case's thread: run the function in its context, with its print channels captured.
void run_case(const case_entry& entry, const case_settings& settings, std::size_t slot, mailbox& box) {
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
  auto elapsed = clock::now() - start;
  const bool over_time = settings.time_limit && kind == result_kind::ok && elapsed >= *settings.time_limit;
  std::optional<std::string> kept = scratch.finish(kind == result_kind::failed || over_time);
  std::lock_guard guard(box.lock);
  box.done.push_back({slot, kind, elapsed, std::move(output), std::move(kept), std::move(context.strays),
                      platform::interruption() != nullptr});
  box.wake.notify_one();
}

// Starts cases on threads of their own and reports each result as it comes back. Only the
// coordinating thread touches the slots and counts; the mailbox's lock guards just its list.
class run_state {
 public:
  run_state(const run_options& options, std::size_t threads, const case_settings& settings)
      : options_(options), threads_(threads), settings_(settings) {}
  // Also on the way out of an error: every case thread ends before its state goes, and what
  // cases left unreported (after a fail-fast stop) goes with it, not into a later run.
  ~run_state() {
    join_all();
    std::lock_guard guard(box_.lock);
    box_.done.clear();
  }
  run_state(const run_state&) = delete;
  run_state& operator=(const run_state&) = delete;

  // Runs every case of `order`, reporting to `out`; returns once all results are reported,
  // fail-fast stops or an interruption begins. Then the cases still running are cut off:
  // listed in the tally, their results never reported, their threads left to end.
  //
  // When the runner itself fails (no thread for a case, say), no case starts any more: the one
  // being started is cut off, those running end and are reported, and the tally says why the
  // run failed. A second failure meanwhile cuts off those still running.
  void run(const std::vector<selected_case>& order, run_tally& tally, reporter& out) {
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
          if (next.ignored || !options_.run_tests) {
            record(ignored_result(*next.entry), tally);
          } else {
            starting = next.entry;
            start(*next.entry);
            starting = nullptr;
          }
        }
        if (running_count_ == 0 && !platform::interruption()) return;
        if (arrived_.empty()) wait_for_completions();
        while (!arrived_.empty()) {
          finished_case f = std::move(arrived_.front());
          arrived_.pop_front();
          finish(std::move(f), tally);
        }
        if (platform::interruption()) return cut_off(tally);
        if (stopped(tally)) return;
      } catch (const std::system_error& e) {
        if (runner_failed(e.what(), starting, tally)) return;
      } catch (const std::bad_alloc&) {
        if (runner_failed("out of memory", starting, tally)) return;
      }
    }
  }

  // Lets cases still running after a fail-fast stop end, unreported, so their fixtures go.
  void join_all() {
    for (auto& r : running_) {
      if (r.thread.joinable()) r.thread.join();
    }
  }

  // After join_all: the lines for standard error after the report, each kind by case name: a
  // warning for each case whose CLI left processes behind, then the lines naming every kept
  // scratch folder. Cases that ended unreported after a fail-fast stop count too: their
  // folders stay as well.
  std::vector<std::string> lines_after_report() {
    std::lock_guard guard(box_.lock);
    for (auto* finished : {&arrived_, &box_.done}) {
      for (finished_case& f : *finished) note_after_report(f, *running_[f.slot].entry);
      finished->clear();
    }
    std::sort(leftovers_.begin(), leftovers_.end());
    std::sort(kept_.begin(), kept_.end());
    leftovers_.insert(leftovers_.end(), std::make_move_iterator(kept_.begin()), std::make_move_iterator(kept_.end()));
    kept_.clear();
    return std::move(leftovers_);
  }

 private:
  bool stopped(const run_tally& tally) const { return options_.fail_fast && tally.failed > 0; }

  // A case cut off by an interruption left nothing of its own: the suite ended its processes.
  void note_after_report(finished_case& f, const case_entry& entry) {
    if (f.kept) kept_.push_back(std::move(*f.kept));
    if (!f.cut_off && !f.strays.empty()) leftovers_.push_back(leftovers_warning(entry.name, f.strays));
  }

  static case_result ignored_result(const case_entry& entry) {
    case_result r;
    r.entry = &entry;
    r.kind = result_kind::ignored;
    return r;
  }

  void start(const case_entry& entry) {
    auto free =
        std::find_if(running_.begin(), running_.end(), [](const running_case& r) { return r.entry == nullptr; });
    if (free == running_.end()) free = running_.insert(running_.end(), running_case{});
    const auto slot = static_cast<std::size_t>(free - running_.begin());
    case_settings settings = settings_;
    if (options_.time && options_.time->enforce) settings.time_limit = options_.time->for_kind(entry.kind).critical;
    // The slot counts as taken only once the thread runs: a thread that cannot start leaves it free.
    free->thread = std::thread(run_case, std::cref(entry), settings, slot, std::ref(box_));
    free->entry = &entry;
    free->started = clock::now();
    free->notice_given = false;
    ++running_count_;
  }

  // Waits until at least one case has finished or an interruption began, writing long-running
  // notices as they fall due; what finished goes to arrived_ (empty before).
  void wait_for_completions() {
    std::unique_lock guard(box_.lock);
    while (box_.done.empty() && !platform::interruption()) {
      const clock::time_point due = next_notice();
      if (due == clock::time_point::max()) {
        box_.wake.wait(guard);
      } else if (box_.wake.wait_until(guard, due) == std::cv_status::timeout) {
        guard.unlock();
        give_due_notices();
        guard.lock();
      }
    }
    arrived_.swap(box_.done);  // allocates nothing, so no result is lost on the way
  }

  void cut_off(run_tally& tally) {
    tally.interrupted = true;
    cut_off_running(tally);
  }

  // The runner failed for `why`; true when it had failed before, and the cases still running
  // are cut off now.
  bool runner_failed(std::string_view why, const case_entry*& starting, run_tally& tally) {
    if (!tally.runner_error.empty()) {
      cut_off_running(tally);
      return true;
    }
    tally.runner_error = runner_failure_line(why);
    if (starting != nullptr) tally.cut_off.push_back(std::exchange(starting, nullptr));
    return false;
  }

  void cut_off_running(run_tally& tally) {
    for (const auto& r : running_) {
      if (r.entry != nullptr) tally.cut_off.push_back(r.entry);
    }
  }

  // The notice is only for runs on more than one thread.
  clock::time_point next_notice() const {
    clock::time_point due = clock::time_point::max();
    if (threads_ <= 1) return due;
    for (const auto& r : running_) {
      if (r.entry != nullptr && !r.notice_given) due = std::min(due, r.started + long_running);
    }
    return due;
  }

  void give_due_notices() {
    const auto now = clock::now();
    for (auto& r : running_) {
      if (r.entry == nullptr || r.notice_given || now - r.started < long_running) continue;
      r.notice_given = true;
      out_->case_timeout(*r.entry);
    }
  }

  void finish(finished_case f, run_tally& tally) {
    // The slot is free again before anything that may fail: the run never waits for it.
    running_case& r = running_[f.slot];
    r.thread.join();
    const case_entry* entry = std::exchange(r.entry, nullptr);
    --running_count_;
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
      if (options_.time->enforce && result.kind == result_kind::ok && f.elapsed >= limit)
        result.kind = result_kind::failed_on_time;
    }
    record(std::move(result), tally);
  }

  void record(case_result result, run_tally& tally) {
    out_->case_finished(result);
    tally.record(std::move(result));
  }

  const run_options& options_;
  std::size_t threads_;
  case_settings settings_;
  reporter* out_ = nullptr;
  mailbox& box_ = the_mailbox();
  std::vector<running_case> running_;
  std::deque<finished_case> arrived_;  // taken from the mailbox, not yet reported
  std::size_t running_count_ = 0;
  std::vector<std::string> kept_;
  std::vector<std::string> leftovers_;
};

int list_cases(const run_options& options, const std::vector<selected_case>& selected) {
  try {
    multi_reporter out(options.format, std::cout, report_config{});
    if (options.logfile) out.add_log_file(*options.logfile);
    listing_counts counts;
    counts.tests = selected.size();
    out.list_start();
    for (const auto& c : selected) {
      if (c.ignored) ++counts.ignored;
      out.list_case(*c.entry, c.ignored);
    }
    out.list_finish(counts);
    return exit_ok;
  } catch (const io_error& e) {
    std::cerr << "error: io error when listing tests: " << e.description << '\n';
    return exit_failed;
  }
}

int report_setting_error(const setting_error& error, std::source_location where = std::source_location::current()) {
  std::cerr << failure_report(error.message, source_position(where), false) << std::flush;
  return exit_failed;
}

// `xml_file`: a test engine's file that gets the JUnit document besides the chosen report.
int run_cases(const run_options& options, case_table table, std::vector<selected_case> selected,
              const std::optional<std::string>& xml_file) {
  platform::share_one_heap();
  // Before any case thread starts: each inherits what the interrupt handling sets up.
  platform::handle_interrupts(interrupt_grace, wake_coordinator);
  auto threads = worker_threads(options, &platform::get_env);
  if (auto* error = std::get_if<setting_error>(&threads)) return report_setting_error(*error);
  std::size_t thread_count = std::get<std::size_t>(threads);
  const auto keep = scratch_to_keep(&platform::get_env);
  if (auto* error = std::get_if<setting_error>(&keep)) return report_setting_error(*error);
  const auto strays = strays_to_fail(&platform::get_env);
  if (auto* error = std::get_if<setting_error>(&strays)) return report_setting_error(*error);

  std::optional<std::uint64_t> seed = effective_seed(options);
  if (seed) shuffle_cases(selected, *seed);

  report_config config;
  config.color = use_color(options, platform::stdout_is_terminal());
  config.show_output = options.show_output;
  config.multi_threaded = thread_count > 1;
  config.time = options.time;
  platform::prepare_console(config.color);

  run_tally tally;
  tally.selected = selected.size();
  tally.filtered_out = table.size() - selected.size();
  std::string error;  // the line that ends the run on standard error, if any
  std::vector<std::string> after_report;
  {
    const case_settings settings{.capture = !options.no_capture,
                                 .keep = std::get<keep_scratch>(keep),
                                 .strays = std::get<strays_policy>(strays),
                                 .time_limit = std::nullopt};
    run_state state(options, thread_count, settings);
    try {
      multi_reporter out(options.format, std::cout, config);
      if (options.logfile) out.add_log_file(*options.logfile);
      if (xml_file) out.add_report_file(report_format::junit, *xml_file, config);
      auto start = clock::now();
      out.run_start({selected.size(), seed});
      state.run(selected, tally, out);
      tally.seconds = std::chrono::duration<double>(clock::now() - start).count();
      out.run_finish(tally);
      error = tally.runner_error;
    } catch (const io_error& e) {
      error = "error: io error when writing the test report: " + e.description;
    } catch (const std::system_error& e) {
      // The runner itself failed before the run began, or while closing its report.
      error = runner_failure_line(e.what());
    } catch (const std::bad_alloc&) {
      error = runner_failure_line("out of memory");
    }
    // Cut-off cases may still be on their way out; the clean-up ends the process meanwhile.
    if (tally.interrupted) platform::wait_if_interrupted();
    // Also after a failed report: the cases' folders stay, so they are named all the same.
    state.join_all();
    after_report = state.lines_after_report();
  }
  if (!after_report.empty()) {
    // An interrupted run removes every folder: none is named then.
    platform::wait_if_interrupted();
    // After the report, which may share the terminal.
    std::cout.flush();
    for (const std::string& line : after_report) std::cerr << line << '\n';
  }
  if (!error.empty()) {
    std::cerr << error << '\n';
    return exit_failed;
  }
  return tally.passed_run() ? exit_ok : exit_failed;
}

// Every case thread has ended here, so each directory that a case could not remove (for lack
// of descriptors, say) can go now, or is named; an interruption being handled ends the process
// instead.
int end_run(int status) {
  platform::remove_remaining_temp_dirs();
  platform::wait_if_interrupted();
  return status;
}

}  // namespace

int run_main(int argc, char** argv, case_table table) {
  // Before anything opens a file: a log must never become the report's descriptor.
  (void)platform::reserve_standard_streams();  // without it the run goes on as before
  return run_main(platform::process_arguments(argc, argv), table);
}

int run_main(std::vector<std::string> args, case_table table) {
  platform::ignore_broken_pipe();
  platform::prepare_console(false);
  (void)thread_number();  // the main thread is number 1
  // Read here, not where a report is written, so that the setting is one choice per run.
  const std::optional<std::string> backtrace = platform::get_env(setting::backtrace);
  set_backtraces(backtrace && *backtrace != "0");

  parse_result parsed = parse_command_line(args, std::cout, std::cerr, &platform::get_env);
  if (std::holds_alternative<help_shown>(parsed)) return exit_ok;
  if (auto* r = std::get_if<refusal>(&parsed)) {
    std::cerr << "error: " << r->message << '\n';
    return exit_failed;
  }
  if (auto* e = std::get_if<setting_error>(&parsed)) return report_setting_error(*e);
  run_options& options = std::get<run_options>(parsed);

  auto engine = read_test_engine_settings(&platform::get_env);
  if (auto* e = std::get_if<setting_error>(&engine)) return report_setting_error(*e);
  const test_engine_settings& settings = std::get<test_engine_settings>(engine);
  apply_test_engine_filter(options, settings);

  std::vector<selected_case> selected = select_cases(options, table);
  if (settings.sharding) selected = cases_of_shard(std::move(selected), *settings.sharding);
  test_engine_session session(settings);
  if (auto e = session.start()) return report_setting_error(*e);
  const int status = options.list ? list_cases(options, selected)
                                  : end_run(run_cases(options, table, std::move(selected), settings.xml_output_file));
  session.finish();
  return status;
}

}  // namespace runner
