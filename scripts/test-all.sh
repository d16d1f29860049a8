#!/usr/bin/env bash
# Builds every lane and runs every test of the project; ends with "N passed, N failed".
#   release: Linux, GCC        mingw: Windows cross build, run under wine
#   clang: clang 22 with libc++, the suite and the stand-in only (every case as a CTest test)
#   asan: Address + UndefinedBehavior sanitizers    tsan: ThreadSanitizer
# then the suite under Bazel (scripts/bazel.sh) and short stress and fuzzing runs
# (scripts/stress.sh, scripts/fuzz.sh).
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh all || exit 1
export WINEDEBUG=-all
jobs=$(nproc)

total_passed=0
total_failed=0
status=0

lane() {
  local preset=$1
  echo "== lane: $preset"
  if ! cmake --preset "$preset" >/dev/null || ! cmake --build --preset "$preset" -j "$jobs"; then
    echo "== lane $preset: build failed"
    total_failed=$((total_failed + 1))
    status=1
    return
  fi
  local log="build/$preset/ctest.log"
  ctest --preset "$preset" -j "$jobs" 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
  if [ -n "$line" ]; then
    local failed ran
    failed=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
    ran=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
    total_passed=$((total_passed + ran - failed))
    total_failed=$((total_failed + failed))
  elif [ "$rc" -ne 0 ]; then
    total_failed=$((total_failed + 1))
  fi
  [ "$rc" -eq 0 ] || status=1
}

# A check that is one script: counts as one test.
step() {
  local name=$1
  shift
  echo "== $name"
  if "$@"; then
    total_passed=$((total_passed + 1))
  else
    echo "== $name: FAILED"
    total_failed=$((total_failed + 1))
    status=1
  fi
}

# Wine's first start in a new prefix takes a while; do it once, up front.
wineboot -i >/dev/null 2>&1 || true

lane release
lane clang
lane mingw
lane asan
lane tsan
step "bazel (3 shards)" scripts/bazel.sh
step "stress (5 full runs)" scripts/stress.sh 5
step "fuzzing (30 s per target)" scripts/fuzz.sh 30

echo
echo "${total_passed} passed, ${total_failed} failed"
exit $status
