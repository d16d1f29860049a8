// The suite runner's entry: parse, select, then list the cases or run them on worker threads.
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/interrupt.hpp"
#include "platform/system.hpp"
#include "runner/case_table.hpp"
#include "runner/checked_write.hpp"
#include "runner/command_line.hpp"
#include "runner/engine_protocol.hpp"
#include "runner/failure.hpp"
#include "runner/multi_reporter.hpp"
#include "runner/run_main.hpp"
#include "runner/run_state.hpp"
#include "runner/selection.hpp"
#include "runner/settings.hpp"

#include <chrono>
#include <iostream>
#include <system_error>
#include <utility>

namespace runner {

namespace {

using clock = std::chrono::steady_clock;

constexpr int exit_ok = 0;
constexpr int exit_failed = 101;
// After an interruption, how long the cases get to remove their own scratch directories.
constexpr auto interrupt_grace = std::chrono::seconds(5);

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
  // A temporary folder in which no case could make its folders stops the run before any case.
  if (std::string problem = platform::temp_folder_problem(); !problem.empty())
    return report_setting_error({std::move(problem)});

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
