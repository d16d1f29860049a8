#!/usr/bin/env bash
# Builds the parent project in this folder against the suite's source tree once, and checks what
# its developers rely on: the suite is compiled against the parent's JSON target and without
# -Werror, nothing else of the subproject is built, the suite builds the parent's CLI first, one
# CTest test per case under each discovery mode (the ignored one skipped, -j, -R and the JUnit
# output work), and what `cmake --install` does as the suite's settings change on the same tree:
# by default the CLI is installed alone; asked to install the suite without saying where the CLI
# goes, the install is refused with what to set; told where, a suite built against the installed
# CLI is installed, and runs once the build tree is gone.
#   check.sh SUITE_SOURCE WORK_DIR
set -euo pipefail
src=$1 work=$2
here=$(cd "$(dirname "$0")" && pwd)
build=$work/build
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/json"
# The parent's own copy of the JSON header, in a folder of its own.
cp -R /usr/include/nlohmann "$work/json/"
options=(-DCMAKE_BUILD_TYPE=Release -DSUITE_SOURCE="$src" -DOWN_JSON="$work/json" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)
if [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ] && command -v ccache >/dev/null; then
  options+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# configure LOG ARGS...: (re)configures the one build tree.
configure() {
  local log=$work/$1
  shift
  cmake -S "$here" -B "$build" -G Ninja "$@" >"$log" 2>&1 || { cat "$log"; fail "configure: $*"; }
}
configure configure.log "${options[@]}"

# The subproject brings the suite and its libraries only.
targets=$(cmake --build "$build" --target help)
for unwanted in vesk_handoff_stand_in check_test vesk_bench vesk_report_check; do
  grep -q "^$unwanted:" <<<"$targets" && fail "the subproject defines $unwanted"
done

# Building the suite alone builds the CLI it tests first.
cmake --build "$build" -j2 --target handoff_integration >"$work/build.log" 2>&1 \
  || { tail -n 50 "$work/build.log"; fail "build"; }
[ -x "$build/vesk.exe" ] || fail "building the suite did not build the parent's vesk.exe"
find "$build" -path '*vesk_handoff_fixtures/vesk_cli_path.hpp' -exec grep -qF "($build/vesk.exe)" {} + ||
  fail "the suite is not built against $build/vesk.exe"

# The case file's compile line: the parent's JSON folder, nothing under /usr/include, no -Werror;
# and the header the compiler read was the parent's copy.
line=$(grep -F '"command"' "$build/compile_commands.json" | grep -F "$src/tests/handoff_integration.cpp") ||
  fail "no compile line for the case file"
grep -qF -- "-I$work/json" <<<"$line" || fail "the suite is not compiled against the parent's JSON target: $line"
grep -qF /usr/include <<<"$line" && fail "a path under /usr/include on the suite's include line: $line"
grep -qF -- -Werror <<<"$line" && fail "the subproject turns warnings into errors: $line"
object=$(sed -nE 's/.* -o ([^ ]*handoff_integration\.cpp\.o) .*/\1/p' <<<"$line")
deps=$(ninja -C "$build" -t deps "$object")
# (The compiler cache may write the paths under its base folder relative.)
grep -qF json/nlohmann/json.hpp <<<"$deps" || fail "the case file did not read the parent's json.hpp"
grep -qF /usr/include/nlohmann <<<"$deps" && fail "the case file read the system's JSON header"

# The rest: the listing that turns the cases into tests after the build.
cmake --build "$build" -j2 >>"$work/build.log" 2>&1 || { tail -n 50 "$work/build.log"; fail "build"; }

cd "$build"
# Every case under both discovery modes, in parallel, with a JUnit file.
ctest -j2 --output-junit "$work/ctest.xml" >"$work/ctest.log" 2>&1 || { cat "$work/ctest.log"; fail "ctest -j2"; }
grep -q "100% tests passed, 0 tests failed out of 34" "$work/ctest.log" || { cat "$work/ctest.log"; fail "not 2 x 17 tests"; }
for prefix in '' pre_test.; do
  grep -Eq " ${prefix//./\\.}chain_root_still_uses_stdio_relay .*Skipped" "$work/ctest.log" ||
    { cat "$work/ctest.log"; fail "the ignored case is not skipped ($prefix)"; }
  [ "$(grep -Ec ": ${prefix//./\\.}[a-z0-9_]+ \.+ +Passed " "$work/ctest.log")" -eq 16 ] ||
    { cat "$work/ctest.log"; fail "not 16 passed ($prefix)"; }
done
xpath() { xmllint --xpath "$1" "$work/ctest.xml"; }
[ "$(xpath 'string(/testsuite/@tests)')" = 34 ] || fail "ctest's JUnit file: tests"
[ "$(xpath 'string(/testsuite/@failures)')" = 0 ] || fail "ctest's JUnit file: failures"
[ "$(xpath 'count(/testsuite/testcase[@status="notrun"][skipped])')" = 2 ] || fail "ctest's JUnit file: skipped"
for name in chain_root_still_uses_stdio_relay pre_test.chain_root_still_uses_stdio_relay; do
  [ "$(xpath "count(/testsuite/testcase[skipped][@name='$name'])")" = 1 ] || fail "ctest's JUnit file: $name not skipped"
done

# Selection by name: each test runs exactly its own case.
ctest -R '^extract_' -V >"$work/ctest-R.log" 2>&1 || { cat "$work/ctest-R.log"; fail "ctest -R"; }
grep -q "100% tests passed, 0 tests failed out of 2" "$work/ctest-R.log" || { cat "$work/ctest-R.log"; fail "ctest -R: not 2 tests"; }
[ "$(grep -c 'running 1 test$' "$work/ctest-R.log")" -eq 2 ] || fail "a test ran more than one case"
grep -Eq -- "--exact\"? \"?extract_from_valid_manifest" "$work/ctest-R.log" || fail "the test does not use --exact"
cd "$work"

# By default the subproject installs nothing: the parent's CLI goes alone.
cmake --install "$build" --prefix "$work/alone" >"$work/install-alone.log" 2>&1 || { cat "$work/install-alone.log"; fail "install"; }
[ -x "$work/alone/bin/vesk.exe" ] || fail "the parent's CLI was not installed"
[ -e "$work/alone/bin/handoff_integration" ] && fail "the subproject installed the suite unasked"

# Asked for the suite without saying where the CLI goes: refused, saying what to set.
configure configure-refused.log -DVESK_HANDOFF_INSTALL=ON
cmake --install "$build" --prefix "$work/refused" >"$work/install-refused.log" 2>&1 &&
  fail "the suite against a CLI in the build tree installed"
grep -q "Set VESK_HANDOFF_INSTALLED_CLI to the absolute path" "$work/install-refused.log" ||
  { cat "$work/install-refused.log"; fail "the refusal does not say what to set"; }
[ -e "$work/refused/bin/handoff_integration" ] && fail "the refused suite was installed anyway"

# Told where the CLI goes (which alone asks for the install): a suite built against that path
# is installed, and runs every case that starts the CLI once the build tree is gone.
prefix=$work/prefix
configure configure-installed.log -UVESK_HANDOFF_INSTALL -DVESK_HANDOFF_INSTALLED_CLI="$prefix/bin/vesk.exe"
cmake --build "$build" -j2 >>"$work/build.log" 2>&1 || { tail -n 50 "$work/build.log"; fail "build"; }
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "install"; }
rm -rf "$build"
"$prefix/bin/handoff_integration" >"$work/installed.log" 2>&1 ||
  { cat "$work/installed.log"; fail "the installed suite without the build tree"; }
grep -q "^test result: ok. 16 passed" "$work/installed.log" || { cat "$work/installed.log"; fail "the installed suite's run"; }
echo ok
