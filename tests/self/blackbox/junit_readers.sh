#!/usr/bin/env bash
# Reads the JUnit report of a run with passes, one failure and the ignored case back with two
# independent JUnit libraries, as CI servers do: junitparser (Python, Debian's package, in a
# virtual environment made here) and junit2json (JavaScript, from npm into a folder of the build).
#   junit_readers.sh WORK_DIR SUITE CHECKER TABLE TABLE_FOR_CHECKER KEY [EMULATOR...]
set -euo pipefail
work=$1 suite=$2 checker=$3 table=$4 table_lane=$5 key=$6
shift 6
emulator=("$@")
here=$(cd "$(dirname "$0")/../junit/readers" && pwd)
mkdir -p "$work"

# Debian's python3 (not a python on PATH that lacks the distribution's packages); the
# environment sees the system's site packages, where python3-junitparser lives.
venv=$work/venv
if [ ! -x "$venv/bin/python" ]; then
  /usr/bin/python3 -m venv --system-site-packages "$venv"
fi
if ! "$venv/bin/python" -c 'import junitparser' 2>/dev/null; then
  echo "junitparser is missing: apt-get install python3-junitparser (scripts/deps.sh installs it)" >&2
  exit 1
fi
modules=$work/../npm_readers
if [ ! -f "$modules/node_modules/junit2json/package.json" ]; then
  npm install --prefix "$modules" --no-audit --no-fund --no-save --silent junit2json@4.0.0 >&2
fi

set +e
VESK_TEST_EXPERIMENTAL=1 "${emulator[@]}" "$suite" -Z unstable-options --format junit >"$work/report.xml"
rc=$?
set -e
if [ "$rc" -ne 101 ]; then
  echo "the run with a failing case ended with status $rc, not 101" >&2
  exit 1
fi
"${emulator[@]}" "$suite" --list >"$work/list.txt"

status=0
"$venv/bin/python" "$here/junitparser_read.py" "$work/report.xml" >"$work/junitparser.json"
node "$here/junit2json_read.mjs" "$modules/node_modules" "$work/report.xml" >"$work/junit2json.json"
for reader in junitparser junit2json; do
  if "$venv/bin/python" "$here/junit_readers.py" "$reader" "$work/$reader.json" "$work/list.txt" \
      "$table" "$key" "$work/$reader.system-out.txt" &&
     "${emulator[@]}" "$checker" junit-output --expect "$table_lane" "$key" <"$work/$reader.system-out.txt"; then
    echo "$reader: ok"
  else
    echo "$reader: FAILED (its findings: $work/$reader.json)" >&2
    status=1
  fi
done
exit $status
