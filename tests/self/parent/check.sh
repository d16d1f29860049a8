#!/usr/bin/env bash
# Builds the parent project in this folder against the suite's source tree, one way (HOW), and
# checks what its developers rely on: the suite builds the parent's CLI first, nothing else of
# the subproject is built, one CTest test per case (the ignored one skipped, -j, -R and the
# JUnit output work), and what `cmake --install` does: subdirectory installs a suite built
# against the installed CLI, which runs once the build tree is gone; fetchcontent asks for the
# suite without saying where the CLI goes, and the install is refused with what to set;
# own_json installs the CLI alone. own_json also shows the suite compiled against the parent's
# JSON target and without -Werror.
#   check.sh SUITE_SOURCE WORK_DIR HOW
set -euo pipefail
src=$1 work=$2 how=$3
here=$(cd "$(dirname "$0")" && pwd)
build=$work/build
prefix=$work/prefix
fail() { echo "FAIL ($how): $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
options=(-DCMAKE_BUILD_TYPE=Release -DSUITE_SOURCE="$src" -DHOW="$how" -DCMAKE_INSTALL_PREFIX="$prefix"
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)
# Each way builds the whole suite again: compiled objects come from the cache where there is one.
if [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ] && command -v ccache >/dev/null; then
  options+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
case "$how" in
  subdirectory) options+=(-DVESK_HANDOFF_INSTALLED_CLI="$prefix/bin/vesk.exe") ;;
  fetchcontent) options+=(-DVESK_HANDOFF_INSTALL=ON) ;;
  own_json)
    # The parent's own copy of the header, in a folder of its own.
    mkdir -p "$work/json"
    cp -R /usr/include/nlohmann "$work/json/"
    options+=(-DOWN_JSON="$work/json") ;;
esac
cmake -S "$here" -B "$build" -G Ninja "${options[@]}" \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configure"; }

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

if [ "$how" = own_json ]; then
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
fi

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

cd "$work"
case "$how" in
  subdirectory)
    cmake --install "$build" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "install"; }
    rm -rf "$build"
    # Every case that starts the CLI, against the installed one.
    "$prefix/bin/handoff_integration" >"$work/installed.log" 2>&1 ||
      { cat "$work/installed.log"; fail "the installed suite without the build tree"; }
    grep -q "^test result: ok. 16 passed" "$work/installed.log" || { cat "$work/installed.log"; fail "the installed suite's run"; }
    ;;
  fetchcontent)
    cmake --install "$build" >"$work/install.log" 2>&1 && fail "the suite against a CLI in the build tree installed"
    grep -q "Set VESK_HANDOFF_INSTALLED_CLI to the absolute path" "$work/install.log" ||
      { cat "$work/install.log"; fail "the refusal does not say what to set"; }
    [ -e "$prefix/bin/handoff_integration" ] && fail "the refused suite was installed anyway"
    ;;
  own_json)
    cmake --install "$build" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "install"; }
    [ -x "$prefix/bin/vesk.exe" ] || fail "the parent's CLI was not installed"
    [ -e "$prefix/bin/handoff_integration" ] && fail "the subproject installed the suite unasked"
    ;;
esac
echo "ok ($how)"
