#!/usr/bin/env bash
# Builds the suite (native Linux lane) and runs it; arguments go to the suite unchanged. Standard
# error says first which vesk.exe the suite was built against: build/release's cache keeps a
# VESK_CLI_PATH once given, and the suite's own output does not name the CLI.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh native
cmake --preset release >/dev/null
cmake --build --preset release --target handoff_integration >/dev/null
cli=$(cat build/release/tests/cli_path/handoff_integration/vesk_cli_path.txt)
given=$(sed -n 's/^VESK_CLI_PATH:[A-Z]*=//p' build/release/CMakeCache.txt)
if [ -n "$given" ]; then
  echo "suite.sh: testing $cli (VESK_CLI_PATH in build/release/CMakeCache.txt; cmake --preset release -U VESK_CLI_PATH tests the stand-in again)" >&2
else
  echo "suite.sh: testing $cli (the stand-in)" >&2
fi
exec build/release/tests/handoff_integration "$@"
