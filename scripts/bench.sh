#!/usr/bin/env bash
# Builds the native lane and runs the benchmarks, ending with a table of each figure beside its
# baseline. Arguments go to the benchmark program, e.g. --benchmark_repetitions=31.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh native

cmake --preset release -DVESK_HANDOFF_BUILD_BENCHMARKS=ON >/dev/null
cmake --build --preset release --target vesk_bench -j "$(nproc)" >/dev/null
exec build/release/bench/vesk_bench "$@"
