#!/usr/bin/env bash
# Builds every lane and runs every test of the project; ends with "N passed, N failed".
#   release: Linux, GCC        mingw: Windows cross build, run under wine
#   clang: clang 22 with libc++, the suite and the stand-in only (every case as a CTest test)
#   asan: Address + UndefinedBehavior sanitizers    tsan: ThreadSanitizer
# then the suite under Bazel (scripts/bazel.sh) and short stress and fuzzing runs
# (scripts/stress.sh, scripts/fuzz.sh). First of all, the sources' format (scripts/format.sh).
# A lane's tests run while the next lanes build; the lanes' ctest logs are shown at the end. Each
# phase's duration is printed as it ends and again in a table at the end, so that a slow run
# shows where its time went (the test phases overlap the builds, so they add up to more).
set -uo pipefail
cd "$(dirname "$0")/.."
# Wine's server holds descriptors for every Windows process of the mingw lane's tests, in one
# process: with two tests a core it needs more than the usual soft limit of 1024 (past it, wine
# fails with "could not load kernel32.dll, status c000011f"). The soft limit goes up to the hard.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
# Wine's server and its services outlive the tests that start them, with every descriptor those
# inherited: a caller's lock or pipe among them would stay held after this command ends. Only
# the three standard streams go on.
for fd in /proc/$$/fd/*; do
  fd=${fd##*/}
  [ "$fd" -gt 2 ] 2>/dev/null && eval "exec $fd>&-"
done

now() { echo "${EPOCHREALTIME/./}"; }  # microseconds
# seconds_since START: the time since START (from now) in seconds, to a tenth.
seconds_since() {
  local us=$(($(now) - $1))
  echo "$((us / 1000000)).$((us / 100000 % 10))"
}
phase_names=()
phase_times=()
# timed NAME COMMAND...: runs COMMAND as the phase NAME; its status is the command's.
timed() {
  local name=$1 start rc=0
  start=$(now)
  shift
  "$@" || rc=$?
  phase_names+=("$name")
  phase_times+=("$(seconds_since "$start")")
  echo "== $name: ${phase_times[-1]} s"
  return $rc
}
quiet() { "$@" >/dev/null; }
run_start=$(now)

timed deps scripts/deps.sh all || exit 1
export WINEDEBUG=-all
jobs=$(nproc)

total_passed=0
total_failed=0
total_skipped=0
status=0

# A lane's tests run in the background as soon as it is built, while the next lanes build: the
# tests mostly wait (on the CLI's two-second pulse, on time limits, on wine's process starts)
# while a build keeps the cores busy. A lock lets one lane's tests run at a time, so that no test
# meets more than one build's load.
tested=()       # the lanes whose tests run or ran in the background, in lane order
tester_pids=()
tests_lock=build/tests.lock
mkdir -p build

lane() {
  local preset=$1
  echo "== lane: $preset"
  if ! timed "$preset: configure" quiet cmake --preset "$preset" ||
    ! timed "$preset: build" cmake --build --preset "$preset" -j "$jobs"; then
    echo "== lane $preset: build failed"
    total_failed=$((total_failed + 1))
    status=1
    return
  fi
  rm -f "build/$preset/ctest.seconds"
  (
    exec 9>"$tests_lock"
    flock 9
    start=$(now)
    rc=0
    # Two tests a core, and two more: most tests spend most of their time waiting (on the CLI's
    # pulse, on a time limit they check), so a lane's tests use about a third of the cores they
    # hold (the tsan lane's: 45 s of CPU time over 75 s on two cores, three at a time).
    # The lock stays with this shell: a wine server that a test starts must not take it along.
    ctest --preset "$preset" -j "$((2 * jobs + 2))" >"build/$preset/ctest.log" 2>&1 9>&- || rc=$?
    seconds_since "$start" >"build/$preset/ctest.seconds"
    exit $rc
  ) &
  tested+=("$preset")
  tester_pids+=($!)
}

# finish_tests: waits for every lane's tests, shows each lane's log and counts its tests.
finish_tests() {
  local i
  for i in "${!tested[@]}"; do
    local preset=${tested[$i]} seconds="?" rc=0
    local log="build/$preset/ctest.log"
    wait "${tester_pids[$i]}" || rc=$?
    [ -f "build/$preset/ctest.seconds" ] && read -r seconds <"build/$preset/ctest.seconds"
    echo "== tests of lane $preset"
    cat "$log" 2>/dev/null
    phase_names+=("$preset: test")
    phase_times+=("$seconds")
    echo "== $preset: test: $seconds s"
    local line
    line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" 2>/dev/null | tail -n 1)
    if [ -n "$line" ]; then
      local failed ran skipped
      failed=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
      ran=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
      # A test that skips itself (a check of another platform, or one a sanitizer cannot host)
      # did not pass: ctest lists it under "did not run".
      skipped=$(grep -cE '^[[:space:]]+[0-9]+ - .* \(Skipped\)$' "$log")
      total_passed=$((total_passed + ran - failed - skipped))
      total_failed=$((total_failed + failed))
      total_skipped=$((total_skipped + skipped))
    elif [ "$rc" -ne 0 ]; then
      total_failed=$((total_failed + 1))
    fi
    [ "$rc" -eq 0 ] || status=1
  done
}

# A check that is one script: counts as one test.
step() {
  local name=$1
  shift
  echo "== $name"
  if timed "$name" "$@"; then
    total_passed=$((total_passed + 1))
  else
    echo "== $name: FAILED"
    total_failed=$((total_failed + 1))
    status=1
  fi
}

step format scripts/format.sh --check

# Wine's first start in a new prefix takes a while; do it once, up front.
timed wineboot quiet wineboot -i 2>/dev/null || true

lane release
lane clang
lane mingw
lane asan
lane tsan
step bazel scripts/bazel.sh
step stress scripts/stress.sh 5
step fuzzing scripts/fuzz.sh 30
finish_tests

echo
echo "phase                     seconds"
for i in "${!phase_names[@]}"; do
  printf '%-24s %8s\n' "${phase_names[$i]}" "${phase_times[$i]}"
done
printf '%-24s %8s\n' total "$(seconds_since "$run_start")"
echo
echo "(${total_skipped} skipped on their lane, listed in each lane's ctest log)"
echo "${total_passed} passed, ${total_failed} failed"
exit $status
