// Runs of the suite against the fake CLI made to misbehave, and what they must not leave: a
// process that carries the run's tag, a scratch directory in the run's temporary directory.
#pragma once

#include "tests/self/blackbox/harness.hpp"

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace blackbox {

// One run of the suite against the fake CLI with the fault or misbehaviour `mode` (VESK_FAKE),
// in a folder of its own: `tmp` is the suite's temporary directory, `ready` where each fake
// process announces itself once it runs. Every process of the run carries `tag` in its
// environment. `suite_key` names the lane's suite of the fake to run. With `tmp_length`, the
// path of `tmp` has that many characters (or one less) as the lane's programs see it.
struct fake_run {
  fake_run(const fs::path& folder, std::string_view mode, std::vector<std::string> args,
           std::string_view suite_key = "fake_suite", std::size_t tmp_length = 0);

  fs::path folder, tmp, ready;
  std::string tag;
  command cmd;  // the suite's; limits, settings and a user may be added before it starts
};

// As root, the run goes without the capabilities that bypass file permissions: root may remove
// or write anything, a user (or root without them) may not, which is what the run must cope
// with. Says why not where that cannot be: root may not give them up, or the build tree lies
// where only they let root in (another user's private folder). Nothing when not root.
std::optional<std::string> without_root_privileges(fake_run& target);

// Waits until a fake process of the run has announced itself: true; false when `suite` ended
// first or `bound` passed.
bool await_announcement(const fake_run& run, pid_t suite, std::chrono::milliseconds bound);

// The process of the suite itself: natively `started`, under wine the child of wine's `cmd`
// that runs the lane's program `suite_key`.
pid_t suite_process(const fake_run& run, pid_t started, std::string_view suite_key);

// The processes of the run that still run once `bound` has passed, one line each ("" when none):
// those carrying its tag whose command line names the CLI ("vesk"; wine's own servers, which a
// run may start, carry the tag too). Ended processes may take a moment to leave.
std::string left_running(const fake_run& run, std::chrono::milliseconds bound = 10s);

// Makes this process a subreaper, as a CI agent or a container's init is (Linux; natively only:
// under wine, the servers that wine leaves running would be handed here).
void act_as_subreaper();
// The processes handed to this subreaper and not reaped by anyone, one line each ("" when none);
// each is ended and reaped, so that it cannot disturb a later check.
std::string handed_over();
// `cmd` run at a terminal of its own, as a user runs it: `script` opens a pseudo-terminal that
// becomes the command's controlling terminal and, under wine, its console (standard error goes
// there). Standard input stays /dev/null and standard output goes to `report`; the terminal's
// transcript is what the returned command writes on its standard output.
command at_terminal(const command& cmd, const fs::path& report);

// A file that a sanitizer's runtime leaves in a temporary directory, not the suite.
bool sanitizer_file(const fs::path& entry);

// What the folder holds, by name ("" when empty).
std::string listing(const fs::path& folder);

// The first lines of an output, for a failure message.
std::string head(const std::string& text);

}  // namespace blackbox
