#!/usr/bin/env bash
# Runs the suite against a CLI that misbehaves (unruly_cli.cpp) and checks that the run is
# bounded, clear and clean: it ends within BOUND seconds, its report says what failed (or, when
# interrupted, its one line says so), and nothing of it is left: no scratch directory in its
# private temporary directory, no process that carries its tag.
# Usage: unruly.sh MODE WORK_DIR BOUND EXPECT [--interrupt] [--address-space KIB] -- COMMAND...
#   EXPECT: a text the suite's standard output (or, with --interrupt, standard error) holds.
#   --address-space: the suite runs under `ulimit -v KIB`.
set -uo pipefail

mode=$1 work=$2 bound=$3 expect=$4
shift 4
interrupt=0
address_space=unlimited
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  case $1 in
    --interrupt) interrupt=1; shift ;;
    --address-space) address_space=$2; shift 2 ;;
    *) echo "unruly.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[ "${1:-}" = -- ] && shift

fail() {
  echo "FAILED ($mode): $*" >&2
  for f in "$work/out" "$work/err"; do
    [ -f "$f" ] && { echo "---- $f (first 40 lines)" >&2; head -c 4000 "$f" | head -n 40 >&2; }
  done
  exit 1
}

rm -rf "$work"
mkdir -p "$work/tmp" "$work/ready" || exit 1
tag="unruly-$mode-$$-$RANDOM"
win_path() { echo "Z:${1//\//\\}"; }

vars=(VESK_UNRULY="$mode" VESK_UNRULY_TAG="$tag" VESK_UNRULY_READY="$work/ready")
if [[ "${1:-}" == *wine* ]]; then
  # Windows finds its temporary directory through TMP and TEMP; wine's own files stay in
  # TMPDIR, away from the directory checked here.
  vars+=(TMP="$(win_path "$work/tmp")" TEMP="$(win_path "$work/tmp")")
  # A crash would start wine's debugger, which can take minutes on a busy machine; Windows
  # itself ends a crashed child of the suite at once (its job dies on an unhandled exception).
  vars+=(WINEDLLOVERRIDES="winedbg.exe=d")
else
  vars+=(TMPDIR="$work/tmp")
fi

# Processes of this run: the tag in their environment, the CLI in their command line.
leftovers() {
  local p
  for p in /proc/[0-9]*; do
    grep -qsa "VESK_UNRULY_TAG=$tag" "$p/environ" 2>/dev/null || continue
    tr '\0' ' ' <"$p/cmdline" 2>/dev/null | grep -qa 'vesk' || continue
    echo "${p#/proc/}: $(tr '\0' ' ' <"$p/cmdline")"
  done
}

start=$(date +%s)
if [ $interrupt -eq 1 ]; then
  env "${vars[@]}" "$@" >"$work/out" 2>"$work/err" &
  pid=$!
  # Interrupt once a CLI child runs, so that there is a tree to end and directories to remove.
  for _ in $(seq 600); do
    compgen -G "$work/ready/started.*" >/dev/null && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  compgen -G "$work/ready/started.*" >/dev/null || { kill -KILL $pid 2>/dev/null; fail "no CLI child started"; }
  kill -INT $pid
  # The watchdog: a suite that does not end after its interruption fails the test.
  # Its output goes nowhere, so that it never holds the test's own streams open.
  ( sleep "$bound"; kill -KILL $pid 2>/dev/null ) >/dev/null 2>&1 &
  watchdog=$!
  wait $pid
  status=$?
  pkill -P $watchdog 2>/dev/null
  kill $watchdog 2>/dev/null
  wait $watchdog 2>/dev/null
else
  ( ulimit -v "$address_space" && exec timeout -s KILL "$bound" env "${vars[@]}" "$@" ) >"$work/out" 2>"$work/err"
  status=$?
fi
elapsed=$(( $(date +%s) - start ))
[ $status -eq 137 ] && fail "not ended within $bound s"
echo "status $status after ${elapsed}s"

if [ $interrupt -eq 1 ]; then
  [ $status -ne 0 ] || fail "an interrupted run ended with status 0"
  grep -qF -- "$expect" "$work/err" || fail "standard error does not say '$expect'"
else
  [ $status -eq 101 ] || fail "status $status, expected 101"
  grep -qF -- "$expect" "$work/out" || fail "the report does not hold '$expect'"
  grep -qF -- "test result: FAILED" "$work/out" || fail "the report has no summary"
fi

# Ended processes may take a moment to vanish from /proc.
for _ in $(seq 50); do
  [ -z "$(leftovers)" ] && break
  sleep 0.1
done
left=$(leftovers)
[ -z "$left" ] || fail "processes left running: $left"
[ -z "$(ls -A "$work/tmp")" ] || fail "left in the temporary directory: $(ls -A "$work/tmp")"
rm -rf "$work"
echo "ok"
