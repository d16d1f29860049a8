#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer) and runs
# them side by side, each for SECONDS (default 30), starting from the seeds in
# fuzz/corpus/<target>. Inputs found along the way go to build/fuzz/corpus/<target>; a crashing
# input to build/fuzz/artifacts/.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]     (targets: command_line paths_equal install_path)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
if ! [[ $seconds =~ ^[0-9]+$ ]]; then
  echo "usage: scripts/fuzz.sh [SECONDS] [TARGET...]" >&2
  exit 2
fi
shift $(($# > 0 ? 1 : 0))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(command_line paths_equal install_path)

scripts/deps.sh fuzz

# Whether clang can link a fuzzer with both sanitizers (its runtime is a package of its own).
fuzzer_links() {
  local dir
  dir=$(mktemp -d)
  printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
    'extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }' >"$dir/probe.cpp"
  clang++ -fsanitize=fuzzer,address,undefined "$dir/probe.cpp" -o "$dir/probe" >/dev/null 2>&1
  local status=$?
  rm -rf "$dir"
  return $status
}
fuzzer_links || { echo "clang cannot link a fuzzer with its sanitizers" >&2; exit 1; }

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" >/dev/null

for target in "${targets[@]}"; do
  if [ ! -x "build/fuzz/fuzz/fuzz_$target" ]; then
    echo "no fuzz target named '$target'" >&2
    exit 2
  fi
done

# fuzz TARGET: runs one target for SECONDS; its status is the fuzzer's.
fuzz() {
  local target=$1
  local work=build/fuzz/corpus/$target artifacts=build/fuzz/artifacts/$target
  mkdir -p "$work" "$artifacts"
  local options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
    -artifact_prefix="$artifacts/")
  [ -f "fuzz/$target.dict" ] && options+=(-dict="fuzz/$target.dict")
  # The first folder receives what the run finds; the seeds stay as they are.
  timeout -k 10 $((seconds + 120)) "build/fuzz/fuzz/fuzz_$target" "${options[@]}" "$work" "fuzz/corpus/$target" \
    >"build/fuzz/$target.log" 2>&1
}

# The targets run at once, each for SECONDS of its own: a run's length is its wall time, so
# running them side by side costs the time of one.
pids=()
for target in "${targets[@]}"; do
  fuzz "$target" &
  pids+=($!)
done
failed=()
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  log=build/fuzz/$target.log
  status=0
  wait "${pids[$i]}" || status=$?
  echo "== $target: ${seconds} s"
  if [ "$status" -ne 0 ]; then
    failed+=("$target")
    echo "== $target FAILED (exit status $status, log: $log)"
    grep -E -A 30 'ERROR|invariant broken|deadly signal|Test unit written' "$log" | head -n 60 || tail -n 40 "$log"
  else
    grep -E '^stat::number_of_executed_units|^Done' "$log" | sed 's/^/   /' || true
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzzing found problems in: ${failed[*]}"
  echo "reproduce with: build/fuzz/fuzz/fuzz_<target> <input from build/fuzz/artifacts/<target>/>"
  exit 1
fi
echo "fuzzing: ${#targets[@]} targets ran ${seconds} s each without a finding"
