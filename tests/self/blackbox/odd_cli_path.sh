#!/usr/bin/env bash
# The suite built against a CLI path with characters a build could mangle runs the file at
# exactly that path: the stand-in lies there, and a CLI that fails every case lies at the
# decoy, the path the characters would make if they were taken as separators or dropped.
# Usage: odd_cli_path.sh WORK_DIR SUITE STAND_IN FAILING_CLI ODD_DIR DECOY_DIR
set -u
work=$1 suite=$2 stand_in=$3 failing=$4 odd=$5 decoy=$6
rm -rf "$work" "$odd" "$decoy"
mkdir -p "$work/tmp" "$odd" "$decoy" || exit 1
cp "$stand_in" "$odd/vesk.exe" && cp "$failing" "$decoy/vesk.exe" || exit 1
TMPDIR="$work/tmp" "$suite" >"$work/out" 2>&1
status=$?
[ $status -eq 0 ] || { echo "status $status"; cat "$work/out"; exit 1; }
[ -z "$(ls -A "$work/tmp")" ] || { echo "left in the temporary directory"; exit 1; }
rm -rf "$work" "$odd" "$decoy"
echo ok
