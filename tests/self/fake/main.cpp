// The fake vesk CLI of the project's own tests: the stand-in with one fault or misbehaviour,
// chosen by the setting VESK_FAKE (faults.hpp and misbehaviours.hpp name them). Unset or empty,
// it is the stand-in; a name it does not know stops it, so that a typo never passes for the
// stand-in.
#include "tests/self/fake/faults.hpp"
#include "tests/self/fake/misbehaviours.hpp"

#include "stand_in/cli.hpp"
#include "stand_in/os.hpp"

#include <string>

namespace {

// A status that no case of the suite expects from the CLI.
constexpr int exit_unknown_fake = 125;

}  // namespace

int main(int argc, char** argv) {
  const std::string name = stand_in::os::get_env("VESK_FAKE").value_or(std::string());
  if (name.empty()) return stand_in::main_with(argc, argv, stand_in::run_cli);
  if (const auto injected = fake::fault_named(name)) {
    return stand_in::main_with(argc, argv,
                               [&](const stand_in::invocation& run) { return fake::run_with_fault(*injected, run); });
  }
  if (const auto how = fake::misbehaviour_named(name)) {
    if (*how != fake::misbehaviour::linger) return fake::misbehave(*how);
    fake::leave_process_behind();
    return stand_in::main_with(argc, argv, stand_in::run_cli);
  }
  stand_in::err("VESK_FAKE names no fault or misbehaviour of this fake: '" + name + "'");
  return exit_unknown_fake;
}
