#!/usr/bin/env bash
# Runs the suite with only 12 descriptors: cases may fail for lack of them, but the run ends
# with its summary and leaves no scratch directory behind.
# Usage: few_descriptors.sh SUITE WORK_DIR
set -u
suite=$1 work=$2
rm -rf "$work"
mkdir -p "$work/tmp" || exit 1
(ulimit -n 12 && TMPDIR="$work/tmp" exec "$suite" >"$work/out" 2>&1)
status=$?
[ $status -eq 0 ] || [ $status -eq 101 ] || { echo "status $status"; cat "$work/out"; exit 1; }
grep -q "^test result: " "$work/out" || { echo "no summary:"; cat "$work/out"; exit 1; }
left=$(ls -A "$work/tmp")
[ -z "$left" ] || { echo "left in the temporary directory: $left"; exit 1; }
rm -rf "$work"
echo ok
