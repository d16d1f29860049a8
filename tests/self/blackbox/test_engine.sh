#!/usr/bin/env bash
# Runs the suite as a test engine does: three shards, each with its JUnit file, shard status
# file and premature-exit marker, then the engine's filter and a malformed shard index.
# The shards must be disjoint and together be the whole selection; each JUnit file must be the
# document that --format junit prints for the same cases; the marker must be gone after a
# normal end.
#   test_engine.sh WORK_DIR WORK_DIR_AS_THE_SUITE_SEES_IT_WITH_SEPARATOR SUITE [EMULATOR...]
set -euo pipefail
work=$1 lane=$2 suite=$3
shift 3
emulator=("$@")
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"
# One thread, so that both documents list the cases in the same (completion) order.
run() { "${emulator[@]}" "$suite" --test-threads 1 "$@"; }

run --list | sed -n 's/: test$//p' | sort >"$work/all.txt"
[ "$(wc -l <"$work/all.txt")" -eq 17 ] || fail "the listing does not name 17 cases"

: >"$work/union.txt"
for index in 0 1 2; do
  rc=0
  env TEST_TOTAL_SHARDS=3 TEST_SHARD_INDEX=$index XML_OUTPUT_FILE="${lane}shard$index.xml" \
    TEST_SHARD_STATUS_FILE="${lane}status$index" TEST_PREMATURE_EXIT_FILE="${lane}marker$index" \
    "${emulator[@]}" "$suite" --test-threads 1 >"$work/shard$index.out" 2>"$work/shard$index.err" || rc=$?
  [ "$rc" -eq 0 ] || fail "shard $index ended with $rc: $(cat "$work/shard$index.err")"
  [ -e "$work/status$index" ] || fail "shard $index did not touch the shard status file"
  [ ! -e "$work/marker$index" ] || fail "shard $index left the premature-exit marker after a normal end"
  # The console report stays on standard output.
  grep -q '^test result: ok\.' "$work/shard$index.out" || fail "shard $index: no console report"
  sed -En 's/^test (.*) \.\.\. (ok|ignored.*)$/\1/p' "$work/shard$index.out" | sort >"$work/shard$index.txt"
  [ -s "$work/shard$index.txt" ] || fail "shard $index ran nothing"
  cat "$work/shard$index.txt" >>"$work/union.txt"

  # The same cases with --format junit: the same document, times aside.
  rc=0
  env VESK_TEST_EXPERIMENTAL=1 TEST_TOTAL_SHARDS=3 TEST_SHARD_INDEX=$index \
    "${emulator[@]}" "$suite" --test-threads 1 -Z unstable-options --format junit >"$work/junit$index.xml" || rc=$?
  [ "$rc" -eq 0 ] || fail "shard $index with --format junit ended with $rc"
  mask='s/ time="[0-9.]*"/ time="T"/g'
  cmp -s <(sed -E "$mask" "$work/shard$index.xml") <(sed -E "$mask" "$work/junit$index.xml") ||
    fail "shard $index: XML_OUTPUT_FILE differs from --format junit: $work/shard$index.xml $work/junit$index.xml"
done
sort "$work/union.txt" >"$work/union.sorted.txt"
[ -z "$(sort "$work/union.txt" | uniq -d)" ] || fail "a case ran in more than one shard: $(sort "$work/union.txt" | uniq -d)"
cmp -s "$work/union.sorted.txt" "$work/all.txt" || fail "the shards together are not the whole selection"

# The engine's filter, as if given on the command line.
env TESTBRIDGE_TEST_ONLY=extract_from "${emulator[@]}" "$suite" >"$work/filter.out"
grep -q '^running 2 tests$' "$work/filter.out" || fail "TESTBRIDGE_TEST_ONLY did not select the two extract_from cases"

# A malformed index stops the runner before anything runs.
rc=0
env TEST_TOTAL_SHARDS=3 TEST_SHARD_INDEX=3 "${emulator[@]}" "$suite" >"$work/bad.out" 2>"$work/bad.err" || rc=$?
[ "$rc" -eq 101 ] || fail "a shard index out of range ended with $rc, not 101"
grep -q 'TEST_SHARD_INDEX is `3`, should be below TEST_TOTAL_SHARDS (3)\.' "$work/bad.err" || fail "no clear message: $(cat "$work/bad.err")"
[ ! -s "$work/bad.out" ] || fail "a malformed setting still ran cases"
echo ok
