#!/usr/bin/env bash
# Runs the release suite RUNS times in a row (default 50) with 16 worker threads, each run under
# a time limit, then the long-lived runner check (stress_test) with one round per run. A run
# fails when the suite fails or hangs, or leaves behind a temporary entry, a defunct child of
# this script, or a process of its own (the CLI under test or its copies). POSIX only: reads /proc.
# Usage: scripts/stress.sh [RUNS]      VESK_STRESS_TIMEOUT: seconds per run (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-50}
limit=${VESK_STRESS_TIMEOUT:-60}
if ! [[ $runs =~ ^[0-9]+$ && $limit =~ ^[0-9]+$ ]]; then
  echo "usage: scripts/stress.sh [RUNS]   (RUNS and VESK_STRESS_TIMEOUT are whole numbers)" >&2
  exit 2
fi

scripts/deps.sh native
cmake --preset release >/dev/null
cmake --build --preset release --target handoff_integration vesk_unit_tests -j2 >/dev/null
suite=build/release/tests/handoff_integration
long_lived=(build/release/tests/self/vesk_unit_tests --gtest_filter="stress_test.*")
logs=build/release/stress
rm -rf "$logs"
mkdir -p "$logs"

# The runs get a temporary directory of their own: other programs may create and remove .tmp
# entries in the shared one at any moment, which would blur the leak check there.
system_tmp=${TMPDIR:-/tmp}
scratch=$(mktemp -d "$system_tmp/vesk-stress.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
shared_before=$(ls -A "$system_tmp" | grep '^\.tmp' || true)

# Processes started by a run: everything that inherited the private TMPDIR, and anything
# running a copy of the CLI from inside it (in case a copy was started with a fresh environment).
run_processes() {
  {
    grep -lzxF "TMPDIR=$scratch" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3 || true
    find /proc/[0-9]*/exe -maxdepth 0 -lname "$scratch/*" 2>/dev/null | cut -d/ -f3 || true
  } | sort -un
}

# Prints what run $1 left behind; prints nothing when it left nothing.
leftovers() {
  local pid tries
  # The suite waits for its children, so anything still there after a grace period is a leak.
  for tries in 1 2 3 4 5 6 7 8 9 10; do
    [ -z "$(run_processes)" ] && break
    sleep 0.2
  done
  for pid in $(run_processes); do
    echo "  process $pid ($(cat "/proc/$pid/comm" 2>/dev/null || echo gone)) still running"
    kill -KILL "$pid" 2>/dev/null || true
  done
  ps -o pid=,stat=,comm= --ppid $$ 2>/dev/null | awk '$2 ~ /^Z/ { print "  defunct child " $1 " (" $3 ")" }'
  if [ -n "$(ls -A "$scratch")" ]; then
    echo "  left in the temporary directory:"
    ls -A "$scratch" | sed 's/^/    /'
    rm -rf "${scratch:?}"/* "${scratch:?}"/.[!.]* 2>/dev/null || true
  fi
}

failed=0
for ((run = 1; run <= runs; run++)); do
  log="$logs/run-$run.log"
  before=$(stat -c %y "$scratch")
  status=0
  # Kept scratch would stay in the directory that must be empty again after each run.
  env -u VESK_TEST_KEEP_SCRATCH TMPDIR="$scratch" timeout -k 5 "$limit" "$suite" --test-threads 16 >"$log" 2>&1 ||
    status=$?
  problems=$(leftovers)
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    problems="  hung: stopped after ${limit} s"$'\n'"$problems"
  elif [ "$status" -ne 0 ]; then
    problems="  exit status $status"$'\n'"$problems"
  fi
  # The suite makes its homes in TMPDIR; if the directory never changed, the check above saw nothing.
  if [ "$run" -eq 1 ] && [ "$(stat -c %y "$scratch")" = "$before" ]; then
    problems="  the suite did not use TMPDIR ($scratch)"$'\n'"$problems"
  fi
  if [ -n "$problems" ]; then
    failed=$((failed + 1))
    echo "run $run/$runs FAILED (log: $log)"
    printf '%s\n' "$problems"
    tail -n 20 "$log" | sed 's/^/  | /'
  else
    rm -f "$log"
    echo "run $run/$runs ok"
  fi
done

rounds=$((runs < 8 ? 8 : runs))
echo "long-lived runner check: $rounds rounds"
status=0
env TMPDIR="$scratch" VESK_STRESS_ROUNDS="$rounds" timeout -k 5 $((limit * 5)) "${long_lived[@]}" \
  >"$logs/long-lived.log" 2>&1 || status=$?
problems=$(leftovers)
if [ "$status" -ne 0 ] || [ -n "$problems" ]; then
  failed=$((failed + 1))
  echo "long-lived check FAILED, exit status $status (log: $logs/long-lived.log)"
  [ -n "$problems" ] && printf '%s\n' "$problems"
  tail -n 30 "$logs/long-lived.log" | sed 's/^/  | /'
fi

# Only a hint: other programs share this directory, so a new entry need not be ours.
shared_new=$(comm -13 <(printf '%s\n' "$shared_before") <(ls -A "$system_tmp" | grep '^\.tmp' || true) | sed '/^$/d')
if [ -n "$shared_new" ]; then
  echo "note: new .tmp entries in $system_tmp (possibly from other programs):"
  printf '  %s\n' $shared_new
fi

if [ "$failed" -ne 0 ]; then
  echo "stress: $failed of $((runs + 1)) checks failed"
  exit 1
fi
echo "stress: $runs suite runs and the long-lived check passed"
