#!/usr/bin/env bash
# Runs the suite under Bazel as an sh_test with shard_count = 3, and checks what Bazel keeps:
# every shard passed, each left its own JUnit file, and the shards together ran every case once.
# Builds the native lane first. Needs Debian's bazel-bootstrap (installed when run as root).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
if ! command -v bazel >/dev/null; then
  if [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends bazel-bootstrap >/dev/null
  else
    echo "bazel is missing; install it with: sudo apt-get install -y bazel-bootstrap" >&2
    exit 1
  fi
fi
scripts/deps.sh native
cmake --preset release >/dev/null
cmake --build --preset release --target handoff_integration >/dev/null
suite=$root/build/release/tests/handoff_integration

# Bazel's workspace and state live in a private temporary folder with a plain path: Bazel cannot
# start from a path with a space or a letter beyond ASCII, which a clone's path may have. It goes
# when the check ends (Bazel leaves some of its files read-only).
bazel_dir=$(mktemp -d /tmp/vesk-bazel.XXXXXX)
trap 'chmod -R u+w "$bazel_dir" 2>/dev/null; rm -rf "$bazel_dir"' EXIT
# A workspace of its own; the suite is built by CMake, so the test only starts it.
ws=$bazel_dir/workspace
mkdir -p "$ws"
: >"$ws/WORKSPACE"
cat >"$ws/run_suite.sh" <<SCRIPT
#!/usr/bin/env bash
exec "$suite" "\$@"
SCRIPT
chmod +x "$ws/run_suite.sh"
cat >"$ws/BUILD" <<'RULES'
sh_test(
    name = "handoff_integration",
    srcs = ["run_suite.sh"],
    shard_count = 3,
    # The suite lives outside the workspace and starts the CLI from its build-time path.
    tags = ["local"],
)
RULES

# No network, so nothing Bazel would download. Its built-in tools load the C++ and Java rules
# even for a shell test (for the Windows launcher, the Java toolchains); Debian's packaged rules
# are too new for this Bazel, so local repositories forward those rules to the native ones.
# forwarding_rules NAME PACKAGE RULE...: a repository NAME whose PACKAGE:defs.bzl defines each RULE.
forwarding_rules() {
  local repo=$bazel_dir/$1 package=$2
  shift 2
  mkdir -p "$repo/$package"
  : >"$repo/WORKSPACE"
  : >"$repo/BUILD"
  : >"$repo/$package/BUILD"
  for rule in "$@"; do
    printf 'def %s(**attrs):\n    native.%s(**attrs)\n\n' "$rule" "$rule"
  done >"$repo/$package/defs.bzl"
}
forwarding_rules rules_cc cc cc_binary cc_library cc_test cc_toolchain cc_toolchain_suite cc_proto_library objc_library
forwarding_rules rules_java java java_binary java_import java_library java_proto_library java_runtime java_toolchain

# Coverage tools, which a test names even when no coverage is asked for: empty stand-ins.
coverage=$bazel_dir/remote_coverage_tools
mkdir -p "$coverage"
: >"$coverage/WORKSPACE"
cat >"$coverage/BUILD" <<'COVERAGE'
filegroup(name = "coverage_report_generator", visibility = ["//visibility:public"])
filegroup(name = "lcov_merger", visibility = ["//visibility:public"])
COVERAGE
cat >"$ws/.bazelrc" <<RC
common --override_repository=rules_cc=$bazel_dir/rules_cc
common --override_repository=rules_java=$bazel_dir/rules_java
common --override_repository=remote_coverage_tools=$coverage
RC

# One server, no more memory than it needs.
cd "$ws"
status=0
bazel --output_user_root="$bazel_dir/root" --host_jvm_args=-Xmx1g \
  test //:handoff_integration --test_output=errors --jobs=2 --local_cpu_resources=2 || status=$?
testlogs=$(bazel --output_user_root="$bazel_dir/root" info bazel-testlogs 2>/dev/null)
bazel --output_user_root="$bazel_dir/root" shutdown || true
[ "$status" -eq 0 ] || { echo "bazel test failed ($status)" >&2; exit 1; }

# Each shard's test.xml is the suite's own document (the root names its testsuite "test").
ran=()
for shard in 1 2 3; do
  xml=$testlogs/handoff_integration/shard_${shard}_of_3/test.xml
  grep -q '<testsuite name="test" package="test"' "$xml" || { echo "shard $shard: $xml is not the suite's document" >&2; exit 1; }
  mapfile -t names < <(grep -o '<testcase classname="integration" name="[^"]*"' "$xml" | sed 's/.*name="//; s/"$//')
  ran+=("${names[@]}")
done
# The ignored case has no element; the other sixteen must each appear exactly once.
expected=$("$suite" --list | sed -n 's/: test$//p' | grep -vx chain_root_still_uses_stdio_relay | sort)
if [ "$(printf '%s\n' "${ran[@]}" | sort)" != "$expected" ]; then
  echo "the shards did not run every case exactly once: ${ran[*]}" >&2
  exit 1
fi
echo "bazel: 3 shards, ${#ran[@]} cases, each once"
