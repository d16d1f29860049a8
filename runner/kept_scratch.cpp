// A case's scratch kept for the user: its folder, the runs it made and the script that reruns them.
#include "runner/kept_scratch.hpp"

#include <filesystem>

namespace runner {
namespace {

// What the case on the calling thread did, while its scratch may be kept; else none.
case_record* recorded() noexcept {
  case_context* context = current_case();
  return context != nullptr ? context->record : nullptr;
}

// "vesk-NAME-" and the six random characters of a temporary name: the folder says what left it.
platform::temp_name_source folder_names(std::string_view case_name) {
  return [prefix = "vesk-" + std::string(case_name) + '-', random = platform::random_temp_names()] {
    return prefix + random().substr(4);
  };
}

}  // namespace

void record_run(const platform::run_request& request, const platform::run_result& result, const std::error_code& ec,
                bool limit_reached) {
  case_record* record = recorded();
  if (record == nullptr) return;
  recorded_run run{request, {}, std::nullopt, {}, false};
  std::error_code cwd_error;
  run.working_dir = platform::path_to_utf8(std::filesystem::current_path(cwd_error));
  if (ec) {
    run.error = ec.message();
  } else {
    run.exit_code = result.exit_code;
    run.limit_reached = limit_reached;
  }
  record->runs.push_back(std::move(run));
}

void record_copy(const std::filesystem::path& from, const std::filesystem::path& to, const std::error_code& ec) {
  case_record* record = recorded();
  if (record == nullptr) return;
  record->copies.push_back({platform::path_to_utf8(from), platform::path_to_utf8(to), ec ? ec.message() : ""});
}

case_scratch::case_scratch(keep_scratch keep, case_context& context) : keep_(keep), context_(context) {
  if (keep_ == keep_scratch::none) return;
  std::error_code ec;
  folder_ = platform::make_temp_dir(ec, folder_names(context_.name));
  // Without a folder the case makes its directories as usual, and they go as usual; the user
  // who asked for them learns why.
  if (ec) {
    not_made_ = platform::temp_dir_error(ec);
    return;
  }
  context_.scratch_parent = folder_.path();
  context_.record = &record_;
}

case_scratch::~case_scratch() { release(); }

void case_scratch::release() noexcept {
  if (context_.record != &record_) return;
  context_.record = nullptr;
  context_.scratch_parent.clear();
}

std::optional<std::string> case_scratch::finish(bool failed) {
  release();
  const std::string_view case_name = context_.name;
  const bool wanted = keep_ == keep_scratch::all || (failed && keep_ == keep_scratch::failed);
  if (wanted && !not_made_.empty()) return "scratch of " + std::string(case_name) + " not kept: " + not_made_;
  if (folder_.path().empty() || !wanted) {
    folder_ = {};  // removed now, before the case counts as ended
    return std::nullopt;
  }
  const std::filesystem::path script = folder_.path() / script_name(native_shell);
  std::error_code ec;
  platform::write_file(script, reproduce_script(case_name, record_, native_shell), ec);
  if (!ec) {
    std::filesystem::permissions(script, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add, ec);
  }
  std::string line = "scratch of " + std::string(case_name) + " kept in " + platform::path_to_utf8(folder_.path());
  if (ec) line += " (" + std::string(script_name(native_shell)) + " not written: " + ec.message() + ")";
  if (!folder_.keep()) {
    folder_ = {};  // interrupted: nothing stays
    return std::nullopt;
  }
  return line;
}

}  // namespace runner
