#!/usr/bin/env bash
# Builds the parent project in this folder against the suite's source tree, one way (HOW), and
# checks what its developers rely on: the suite builds the parent's CLI first, nothing else of
# the subproject is built, one CTest test per case (the ignored one skipped, -j, -R and the
# JUnit output work), and the suite installs.
#   check.sh SUITE_SOURCE WORK_DIR HOW
set -euo pipefail
src=$1 work=$2 how=$3
here=$(cd "$(dirname "$0")" && pwd)
build=$work/build
fail() { echo "FAIL ($how): $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSUITE_SOURCE="$src" -DHOW="$how" \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configure"; }

# The subproject brings the suite and its libraries only.
targets=$(cmake --build "$build" --target help)
for unwanted in vesk_handoff_stand_in check_test vesk_bench vesk_blackbox_suite_common; do
  grep -q "^$unwanted:" <<<"$targets" && fail "the subproject defines $unwanted"
done

# Building the suite alone builds the CLI it tests first.
cmake --build "$build" -j2 --target handoff_integration >"$work/build.log" 2>&1 \
  || { tail -n 50 "$work/build.log"; fail "build"; }
[ -x "$build/vesk.exe" ] || fail "building the suite did not build the parent's vesk.exe"
find "$build" -path '*vesk_handoff_fixtures/vesk_cli_path.hpp' -exec grep -qF "($build/vesk.exe)" {} + ||
  fail "the suite is not built against $build/vesk.exe"

# The rest: the listing that turns the cases into tests.
cmake --build "$build" -j2 >>"$work/build.log" 2>&1 || { tail -n 50 "$work/build.log"; fail "build"; }

cd "$build"
# Every case, in parallel, with a JUnit file.
ctest -j2 --output-junit "$work/ctest.xml" >"$work/ctest.log" 2>&1 || { cat "$work/ctest.log"; fail "ctest -j2"; }
grep -q "100% tests passed, 0 tests failed out of 17" "$work/ctest.log" || { cat "$work/ctest.log"; fail "not 17 tests"; }
grep -Eq "chain_root_still_uses_stdio_relay .*Skipped" "$work/ctest.log" || { cat "$work/ctest.log"; fail "the ignored case is not skipped"; }
[ "$(grep -c ' Passed ' "$work/ctest.log")" -eq 16 ] || { cat "$work/ctest.log"; fail "not 16 passed"; }
xpath() { xmllint --xpath "$1" "$work/ctest.xml"; }
[ "$(xpath 'string(/testsuite/@tests)')" = 17 ] || fail "ctest's JUnit file: tests"
[ "$(xpath 'string(/testsuite/@failures)')" = 0 ] || fail "ctest's JUnit file: failures"
[ "$(xpath 'count(/testsuite/testcase[@status="notrun"][skipped])')" = 1 ] || fail "ctest's JUnit file: skipped"
[ "$(xpath 'string(/testsuite/testcase[skipped]/@name)')" = chain_root_still_uses_stdio_relay ] ||
  fail "ctest's JUnit file: the skipped case"

# Selection by name: each test runs exactly its own case.
ctest -R '^extract_' -V >"$work/ctest-R.log" 2>&1 || { cat "$work/ctest-R.log"; fail "ctest -R"; }
grep -q "100% tests passed, 0 tests failed out of 2" "$work/ctest-R.log" || { cat "$work/ctest-R.log"; fail "ctest -R: not 2 tests"; }
[ "$(grep -c 'running 1 test$' "$work/ctest-R.log")" -eq 2 ] || fail "a test ran more than one case"
grep -Eq -- "--exact\"? \"?extract_from_valid_manifest" "$work/ctest-R.log" || fail "the test does not use --exact"

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "install"; }
"$work/prefix/bin/handoff_integration" --exact extract_from_valid_manifest >"$work/installed.log" 2>&1 ||
  { cat "$work/installed.log"; fail "the installed suite"; }
echo "ok ($how)"
