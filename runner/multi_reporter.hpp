// The chosen format and the files that get the run too, behind one reporter.
#pragma once

#include "runner/reporter.hpp"
#include "runner/run_options.hpp"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace runner {

// The chosen format, and the files that get the run too (the optional log, a test engine's
// JUnit file), each given every event in turn. Owns those reporters and their files.
class multi_reporter final : public reporter {
 public:
  // The format `format` on `out`.
  multi_reporter(report_format format, std::ostream& out, const report_config& config);
  ~multi_reporter() override;

  // Adds the plain result log, written to the file `path`. Each file is created empty (an
  // existing one replaced); one that cannot be created throws io_error.
  void add_log_file(const std::string& path);
  // Adds the format `format`, written to the file `path`.
  void add_report_file(report_format format, const std::string& path, const report_config& config);

  void run_start(const run_started& e) override {
    each([&](reporter& r) { r.run_start(e); });
  }
  void case_start(const case_entry& e) override {
    each([&](reporter& r) { r.case_start(e); });
  }
  void case_timeout(const case_entry& e) override {
    each([&](reporter& r) { r.case_timeout(e); });
  }
  void case_finished(const case_result& e) override {
    each([&](reporter& r) { r.case_finished(e); });
  }
  void run_finish(const run_tally& e) override {
    each([&](reporter& r) { r.run_finish(e); });
  }
  void list_start() override {
    each([](reporter& r) { r.list_start(); });
  }
  void list_case(const case_entry& e, bool ignored) override {
    each([&](reporter& r) { r.list_case(e, ignored); });
  }
  void list_finish(const listing_counts& e) override {
    each([&](reporter& r) { r.list_finish(e); });
  }

 private:
  template <typename F>
  void each(F&& call) {
    for (auto& r : reporters_) call(*r);
  }

  std::ostream& open_file(const std::string& path);

  std::vector<std::unique_ptr<std::ostream>> files_;  // declared first: the reporters go before them
  std::vector<std::unique_ptr<reporter>> reporters_;
};

}  // namespace runner
