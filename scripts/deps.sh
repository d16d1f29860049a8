#!/usr/bin/env bash
# Installs the Debian packages the build needs (as root), or prints the one line that would.
# Usage: scripts/deps.sh [native|clang|fuzz|all]   (native: the Linux lane; clang: it and clang 22
# with its libc++; fuzz: it and clang's fuzzing runtime; all: every lane, the Bazel run and the
# formatter that the test command checks the sources with)
set -euo pipefail

lane=${1:-all}
packages=(cmake ninja-build g++ libgtest-dev googletest libbenchmark-dev nlohmann-json3-dev libxml2-utils
  python3-venv python3-junitparser)
# The JUnit readers' test installs one npm package; a node that came from elsewhere brings npm.
command -v npm >/dev/null || packages+=(nodejs npm)
# The clang lane: Debian's newest clang and the libc++ of the same release (an older libc++ lacks
# std::jthread). The fuzzing runs keep the default clang, whose fuzzing runtime is packaged.
clang_lane=(clang-22 libc++-22-dev libc++abi-22-dev)
case "$lane" in
  native) ;;
  clang) packages+=("${clang_lane[@]}") ;;
  fuzz) packages+=(clang libclang-rt-14-dev) ;;
  all) packages+=(g++-mingw-w64-x86-64-posix wine wine64 "${clang_lane[@]}" clang libclang-rt-14-dev bazel-bootstrap
    clang-format-14) ;;
  *) echo "usage: scripts/deps.sh [native|clang|fuzz|all]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "missing packages; install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
