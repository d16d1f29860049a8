#!/usr/bin/env bash
# Builds the suite (native Linux lane) and runs it; arguments go to the suite unchanged.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh native
cmake --preset release >/dev/null
cmake --build --preset release --target handoff_integration >/dev/null
exec build/release/tests/handoff_integration "$@"
