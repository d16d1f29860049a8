#!/usr/bin/env bash
# Builds the native lane and runs the benchmarks, ending with a table of each figure beside its
# baseline. Arguments go to the benchmark program, e.g. --benchmark_repetitions=31.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! dpkg-query -W -f='${Status}' libbenchmark-dev 2>/dev/null | grep -q 'install ok installed'; then
  if [ "$(id -u)" -eq 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends libbenchmark-dev >/dev/null
  else
    echo "missing packages; install them with:" >&2
    echo "  sudo apt-get install -y libbenchmark-dev" >&2
    exit 1
  fi
fi
scripts/deps.sh native

cmake --preset release -DVESK_BUILD_BENCHMARKS=ON >/dev/null
cmake --build --preset release --target vesk_bench -j "$(nproc)" >/dev/null
exec build/release/bench/vesk_bench "$@"
