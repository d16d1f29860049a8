#!/usr/bin/env bash
# VESK_TEST_KEEP_SCRATCH against the suite built with a CLI that fails one case (CASE): with
# `failed` only that case's folder stays, named on standard error after the report, holding the
# manifest the case wrote and a script whose run prints what the failure message showed; a later
# run removes no kept folder; the reports on standard output do not change; with `all` every case
# that ran leaves its folder; unset, the temporary directory is empty after the run. Under wine
# (EMULATOR given) the runs take CASE and one passing case only, as whole runs cost seconds there.
#   keep_scratch.sh WORK_DIR SUITE CASE [EMULATOR...]
set -euo pipefail
work=$1 suite=$2 case=$3
shift 3
emulator=("$@")
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"

win_path() { echo "Z:${1//\//\\}"; }
unix_path() { local p=${1#Z:}; echo "${p//\\//}"; }
if [ ${#emulator[@]} -gt 0 ]; then
  export WINEDEBUG=${WINEDEBUG:--all}
  script=reproduce.cmd
  # Selects CASE and handoff_none_when_manifest_missing_passes_through, which passes.
  selection=(handoff_none_when_manifest)
  expected_cases=2
else
  script=reproduce.sh
  selection=()
  expected_cases=16
fi

# run NAME KEEP [ARGS...]: the suite in a private temporary directory $work/NAME.tmp (kept from
# an earlier run of the same NAME), with the settings in `extra` too, output in $work/NAME.out
# and .err, status in $status.
extra=()
run() {
  local name=$1 keep=$2
  shift 2
  local tmp="$work/$name.tmp"
  mkdir -p "$tmp"
  # -Z is let through for the machine-readable formats.
  local vars=(--unset=VESK_TEST_KEEP_SCRATCH --unset=VESK_TEST_BACKTRACE --unset=VESK_TEST_THREADS
    VESK_TEST_EXPERIMENTAL=1 "${extra[@]}")
  [ -n "$keep" ] && vars+=(VESK_TEST_KEEP_SCRATCH="$keep")
  local command=("$suite")
  if [ ${#emulator[@]} -gt 0 ]; then
    # wine takes TMP and TEMP from its registry, not from the environment it starts in: a batch
    # file sets them for the suite.
    local launcher="$work/$name.cmd"
    printf '@echo off\r\nset "TMP=%s"\r\nset "TEMP=%s"\r\n"%s" %%*\r\nexit /b %%errorlevel%%\r\n' \
      "$(win_path "$tmp")" "$(win_path "$tmp")" "$(win_path "$suite")" >"$launcher"
    command=("${emulator[@]}" cmd /c "$(win_path "$launcher")")
  else
    vars+=(TMPDIR="$tmp")
  fi
  status=0
  (cd "$work" && env "${vars[@]}" "${command[@]}" "$@" >"$work/$name.out" 2>"$work/$name.err") || status=$?
}

# The folders that the lines on standard error name, one per line, as paths of this machine.
named_folders() {
  sed -E 's/^scratch of [A-Za-z0-9_]+ kept in (.*)$/\1/' "$work/$1.err" | tr -d '\r' | while IFS= read -r folder; do
    unix_path "$folder"
  done
}

# ---- failed: only the failing case's folder stays --------------------------------------------
run failed failed "${selection[@]}"
[ "$status" -eq 101 ] || fail "status $status with a failing case"
grep -q "^test $case \.\.\. FAILED" "$work/failed.out" || fail "$case did not fail: $(cat "$work/failed.out")"
[ "$(wc -l <"$work/failed.err")" -eq 1 ] || fail "standard error is not one line: $(cat "$work/failed.err")"
grep -Eq "^scratch of $case kept in .*vesk-$case-[A-Za-z0-9]{6}"$'\r?$' "$work/failed.err" ||
  fail "standard error does not name the case and its folder: $(cat "$work/failed.err")"
folder=$(named_folders failed)
[ "$(dirname "$folder")" = "$work/failed.tmp" ] || fail "$folder is not in the temporary directory"
# The passing cases left nothing.
[ "$(ls -A "$work/failed.tmp")" = "$(basename "$folder")" ] ||
  fail "more than the failed case's folder is left: $(ls -A "$work/failed.tmp")"
[ -f "$folder/$script" ] || fail "no $script in $folder: $(ls -A "$folder")"
manifest=$(echo "$folder"/.tmp*/.claude/plugins/installed_plugins.json)
[ -f "$manifest" ] && [ "$(cat "$manifest")" = "NOT JSON" ] || fail "the case's manifest is not in $folder"
grep -q "the case saw exit code 0" "$folder/$script" || fail "no exit code in $folder/$script"

# The script's run prints what the failure message showed the CLI print on standard error:
# the message ends with it, and the report adds one line break and the backtrace hint.
report=$(cat "$work/failed.out")
shown=${report#*"got: "}
shown=${shown%%$'\n\nnote: '*}$'\n'
rerun=0
if [ ${#emulator[@]} -gt 0 ]; then
  (cd "$work" && "${emulator[@]}" cmd /c "$(win_path "$folder/$script")" >"$work/rerun.out" 2>"$work/rerun.err") || rerun=$?
else
  (cd "$work" && sh "$folder/$script" >"$work/rerun.out" 2>"$work/rerun.err") || rerun=$?
fi
[ "$rerun" -eq 0 ] || fail "the script ended with $rerun, not the exit code 0 the case saw"
again=$(cat "$work/rerun.err"; echo x)
[ "${again%x}" = "$shown" ] || fail "the script's standard error differs from the failure message's:
---- script
${again%x}---- message
$shown----"

# ---- the reports do not change; a later run removes no kept folder --------------------------
mask() { sed -E 's/[0-9]+\.[0-9]+/T/g; s/time="[0-9]+"/time="T"/g' "$1"; }
for format in pretty terse json junit; do
  args=(--exact "$case")
  [ "$format" = pretty ] || args+=(-Z unstable-options --format "$format")
  run "plain_$format" "" "${args[@]}"
  run failed failed "${args[@]}"
  [ "$status" -eq 101 ] || fail "$format: status $status"
  cmp -s <(mask "$work/plain_$format.out") <(mask "$work/failed.out") ||
    fail "$format: the report differs with the setting: $work/plain_$format.out $work/failed.out"
  [ ! -s "$work/plain_$format.err" ] || fail "$format: standard error without the setting: $(cat "$work/plain_$format.err")"
  [ -z "$(ls -A "$work/plain_$format.tmp")" ] || fail "$format: left without the setting: $(ls -A "$work/plain_$format.tmp")"
  [ -f "$folder/$script" ] || fail "a later run removed the kept folder $folder"
done
[ "$(ls -A "$work/failed.tmp" | wc -l)" -eq 5 ] || fail "not one folder per failed run: $(ls -A "$work/failed.tmp")"

# A case that fails on time under --ensure-time failed too.
extra=(VESK_TEST_TIME_INTEGRATION=0,0)
run on_time failed -Z unstable-options --ensure-time --exact handoff_none_when_manifest_missing_passes_through
extra=()
[ "$status" -eq 101 ] || fail "status $status for a case over its time"
grep -q '^scratch of handoff_none_when_manifest_missing_passes_through kept in ' "$work/on_time.err" ||
  fail "the case that failed on time kept nothing: $(cat "$work/on_time.err")"

# ---- all: every case that ran keeps its folder -------------------------------------------
run all all "${selection[@]}"
[ "$(wc -l <"$work/all.err")" -eq "$expected_cases" ] || fail "not $expected_cases lines: $(cat "$work/all.err")"
while IFS= read -r kept; do
  [ -f "$kept/$script" ] || fail "no $script in $kept"
done < <(named_folders all)
[ "$(ls -A "$work/all.tmp" | wc -l)" -eq "$expected_cases" ] || fail "not $expected_cases folders: $(ls -A "$work/all.tmp")"
# Named in case order.
[ "$(sed -E 's/ kept in .*//' "$work/all.err")" = "$(sed -E 's/ kept in .*//' "$work/all.err" | sort)" ] ||
  fail "the lines are not in case order: $(cat "$work/all.err")"

# ---- unset: nothing is left ---------------------------------------------------------------
run unset "" "${selection[@]}"
[ "$status" -eq 101 ] || fail "status $status without the setting"
[ ! -s "$work/unset.err" ] || fail "standard error without the setting: $(cat "$work/unset.err")"
[ -z "$(ls -A "$work/unset.tmp")" ] || fail "left without the setting: $(ls -A "$work/unset.tmp")"

rm -rf "$work"
echo ok
