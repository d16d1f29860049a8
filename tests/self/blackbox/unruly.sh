#!/usr/bin/env bash
# Runs the suite against the fake CLI misbehaving as MODE (VESK_FAKE) and checks that the run is
# bounded, clear and clean: it ends within BOUND seconds, its report says what failed (or, when
# interrupted, its one line says so and the report closes over what finished), and nothing of
# it is left: no scratch directory in its private temporary directory, no process that carries
# its tag.
# Usage: unruly.sh MODE WORK_DIR BOUND EXPECT [OPTIONS] -- COMMAND...
#   EXPECT: a text the suite's standard output (or, when interrupted, standard error) holds.
#   --interrupt HOW [RUNS]  interrupt the run once a CLI child runs, RUNS times (default 1):
#       once     SIGINT
#       twice    SIGINT, then SIGTERM 1 ms later: the first one counts (under wine: SIGINT twice)
#       timeout  as `timeout` does at its deadline: SIGTERM to the suite and to its group
#       nohup    started under nohup as a background job: SIGINT and SIGHUP (both ignored
#                at start), then SIGTERM
#   --report FORMAT   the interrupted report (pretty, json or junit) closes well-formed
#   --checker PATH    report_check, which reads a JSON report as a consumer would
#   --as-nobody       when run as root, the suite runs as the user nobody
#   --fds N           the suite runs with N descriptors at most
#   --left N          N scratch directories stay, each named once on standard error
#   --address-space KIB  the suite runs under `ulimit -v KIB`
set -uo pipefail

mode=$1 work=$2 bound=$3 expect=$4
shift 4
how= runs=1 report= checker= as_nobody=0 fds= left=0 address_space=unlimited
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  case $1 in
    --interrupt)
      how=$2
      shift 2
      if [[ "${1:-}" =~ ^[0-9]+$ ]]; then runs=$1; shift; fi
      ;;
    --report) report=$2; shift 2 ;;
    --checker) checker=$2; shift 2 ;;
    --as-nobody) as_nobody=1; shift ;;
    --fds) fds=$2; shift 2 ;;
    --left) left=$2; shift 2 ;;
    --address-space) address_space=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[ "${1:-}" = -- ] && shift

fail() {
  echo "FAILED ($mode${how:+, $how}): $*" >&2
  for f in "$work/out" "$work/err"; do
    [ -f "$f" ] && { echo "---- $f (first 40 lines)" >&2; head -c 4000 "$f" | head -n 40 >&2; }
  done
  chmod -R u+rwx "$work" 2>/dev/null
  exit 1
}

rm -rf "$work"
mkdir -p "$work/tmp" "$work/ready" || exit 1
win_path() { echo "Z:${1//\//\\}"; }

# What runs the suite: limits and the user first, then the settings.
prefix=()
if [ -n "$fds" ]; then
  prefix+=(bash -c 'ulimit -n "$0" && exec "$@"' "$fds")
fi
if [ $as_nobody -eq 1 ] && [ "$(id -u)" = 0 ]; then
  # Root may write anything; a user may not, which is what the removal must cope with.
  chown -R nobody "$work"
  prefix+=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  if ! "${prefix[@]}" env "$@" --list >/dev/null 2>&1; then
    echo "skipped: the user nobody cannot run the suite where it was built (a private folder?)"
    rm -rf "$work"
    exit 77
  fi
fi
[ "$how" = nohup ] && prefix+=(nohup)
[ "$how" = timeout ] && prefix+=(timeout --preserve-status 600)

# Processes of this run: the tag in their environment, the CLI in their command line.
leftovers() {
  local p
  for p in /proc/[0-9]*; do
    grep -qsa "VESK_FAKE_TAG=$tag" "$p/environ" 2>/dev/null || continue
    tr '\0' ' ' <"$p/cmdline" 2>/dev/null | grep -qa 'vesk' || continue
    echo "${p#/proc/}: $(tr '\0' ' ' <"$p/cmdline")"
  done
}

# The interrupted report still closes, and shows no result of a case it cut off.
check_report() {
  grep -qi 'canceled' "$work/out" && fail "a case cut off by the interruption is reported"
  case $report in
    pretty) grep -qx 'test result: interrupted\. [0-9]* passed; .*' "$work/out" || fail "no closing summary" ;;
    json)
      tail -n 1 "$work/out" | grep -q '^{ "type": "suite", "event": "interrupted", "passed": [0-9]*, ' ||
        fail "no closing suite event"
      if [ -n "$checker" ]; then
        "$checker" events <"$work/out" 2>"$work/checker" || fail "the JSON report: $(cat "$work/checker")"
      fi
      ;;
    junit)
      tail -c 14 "$work/out" | grep -q '</testsuites>' || fail "the JUnit document is not closed"
      if command -v xmllint >/dev/null; then
        xmllint --noout "$work/out" 2>"$work/xmllint" || fail "not well-formed: $(cat "$work/xmllint")"
      fi
      ;;
  esac
}

one_run() {
  rm -rf "$work/ready"/* "$work/out" "$work/err"
  tag="unruly-$mode-$$-$RANDOM"
  # The experimental setting lets the machine-readable formats through.
  vars=(VESK_FAKE="$mode" VESK_FAKE_TAG="$tag" VESK_FAKE_READY="$work/ready" VESK_TEST_EXPERIMENTAL=1)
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
  local start status
  start=$(date +%s)
  if [ -n "$how" ]; then
    if [ "$how" = nohup ]; then
      # A background job of a script: it starts with SIGINT ignored, which the suite keeps.
      "${prefix[@]}" env "${vars[@]}" "$@" </dev/null >"$work/out" 2>"$work/err" &
    else
      # SIGINT at its default, as a terminal's foreground job has it.
      ( trap - INT; exec "${prefix[@]}" env "${vars[@]}" "$@" </dev/null >"$work/out" 2>"$work/err" ) &
    fi
    local pid=$!
    # Interrupt once a CLI child runs, so that there is a tree to end and directories to remove.
    for _ in $(seq 600); do
      compgen -G "$work/ready/started.*" >/dev/null && break
      kill -0 $pid 2>/dev/null || break
      sleep 0.1
    done
    compgen -G "$work/ready/started.*" >/dev/null || { kill -KILL $pid 2>/dev/null; fail "no CLI child started"; }
    local signal=INT
    case $how in
      once) kill -INT $pid ;;
      # Under wine only SIGINT becomes a console event (Ctrl+C); SIGTERM ends wine itself.
      twice) kill -INT $pid; sleep 0.001; kill -"$([[ "${1:-}" == *wine* ]] && echo INT || echo TERM)" $pid ;;
      # timeout acts on SIGALRM as at its deadline: the signal to the suite, then to its group.
      timeout) signal=TERM; kill -ALRM $pid ;;
      nohup) signal=TERM; kill -INT $pid; kill -HUP $pid; kill -TERM $pid ;;
    esac
    # The watchdog: a suite that does not end after its interruption fails the test.
    # Its output goes nowhere, so that it never holds the test's own streams open.
    ( sleep "$bound"; kill -KILL $pid 2>/dev/null ) >/dev/null 2>&1 &
    local watchdog=$!
    wait $pid
    status=$?
    pkill -P $watchdog 2>/dev/null
    kill $watchdog 2>/dev/null
    wait $watchdog 2>/dev/null
    [ $status -eq 137 ] && fail "not ended within $bound s"
    echo "status $status after $(( $(date +%s) - start ))s"
    [ $status -eq $(( 128 + $(kill -l $signal) )) ] || [[ "${1:-}" == *wine* && $status -ne 0 ]] ||
      fail "status $status, expected that of SIG$signal"
    grep -qF -- "$expect" "$work/err" || fail "standard error does not say '$expect'"
    if [[ "${1:-}" != *wine* ]]; then
      [ "$(grep -c . "$work/err")" = 1 ] || fail "standard error holds more than its one line"
      grep -qF "(SIG$signal)" "$work/err" || fail "the line does not name SIG$signal"
    fi
    [ -n "$report" ] && check_report
  else
    ( ulimit -v "$address_space" && exec timeout -s KILL "$bound" "${prefix[@]}" env "${vars[@]}" "$@" ) \
      >"$work/out" 2>"$work/err"
    status=$?
    [ $status -eq 137 ] && fail "not ended within $bound s"
    echo "status $status after $(( $(date +%s) - start ))s"
    [ $status -eq 101 ] || fail "status $status, expected 101"
    grep -qF -- "$expect" "$work/out" || fail "the report does not hold '$expect'"
    grep -qF -- "test result: FAILED" "$work/out" || fail "the report has no summary"
  fi

  # Ended processes may take a moment to vanish from /proc.
  for _ in $(seq 50); do
    [ -z "$(leftovers)" ] && break
    sleep 0.1
  done
  local still
  still=$(leftovers)
  [ -z "$still" ] || fail "processes left running: $still"
  if [ "$left" -gt 0 ]; then
    # What cannot be removed is named, once each, with its reason.
    [ "$(ls -A "$work/tmp" | wc -l)" = "$left" ] || fail "left in the temporary directory: $(ls -A "$work/tmp")"
    local dir
    for dir in "$work/tmp"/.tmp*; do
      [ "$(grep -cF "warning: scratch directory $dir is left behind: " "$work/err")" = 1 ] ||
        fail "$dir is not named once"
    done
    chmod u+w "$work/tmp" && rm -rf "${work:?}/tmp"/.tmp*
  fi
  [ -z "$(ls -A "$work/tmp")" ] || fail "left in the temporary directory: $(ls -A "$work/tmp")"
}

for _ in $(seq "$runs"); do
  one_run "$@"
done
rm -rf "$work"
echo "ok"
