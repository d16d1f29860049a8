// Scratch directories a run keeps when asked to: one folder per case with every directory the
// case made and a script that reruns the CLI as the case did.
#pragma once

#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "runner/case_context.hpp"
#include "runner/reproduce.hpp"
#include "runner/settings.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace runner {

// Called by the fixtures with each run of the CLI that a case makes, right after it (whether it
// was ended at its time limit), and with each copy of the CLI; recorded in the context of the
// case on the calling thread, only while its scratch may be kept.
void record_run(const platform::run_request& request, const platform::run_result& result, const std::error_code& ec,
                bool limit_reached);
void record_copy(const std::filesystem::path& from, const std::filesystem::path& to, const std::error_code& ec);

// The scratch of one case. With keep_scratch::none it does nothing. Otherwise it makes a folder
// for the case in the temporary directory, inside which the case makes every scratch directory
// while this lives, and records the case's runs of the CLI: it sets both in `context`.
class case_scratch {
 public:
  case_scratch(keep_scratch keep, case_context& context);
  ~case_scratch();
  case_scratch(const case_scratch&) = delete;
  case_scratch& operator=(const case_scratch&) = delete;

  // Once the case has ended: with `all`, or with `failed` for a failed case, writes the script
  // into the folder, keeps the folder and returns the line that names it ("scratch of NAME kept
  // in FOLDER"); where the folder could not be made, the line that says why ("scratch of NAME
  // not kept: ..."). Otherwise (or once the run is interrupted) the folder goes with this object.
  std::optional<std::string> finish(bool failed);

 private:
  // Taken out of the context's hands.
  void release() noexcept;

  keep_scratch keep_;
  case_context& context_;
  platform::temp_dir folder_;
  std::string not_made_;  // why the folder could not be made, if so
  case_record record_;
};

}  // namespace runner
