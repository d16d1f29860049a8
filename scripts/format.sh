#!/usr/bin/env bash
# Formats the project's C++ sources with the one formatter version they follow: clang-format 14
# (Debian's clang-format-14; another version lays out some lines differently).
# Usage: scripts/format.sh [--check]   (--check changes nothing and fails on any file that differs)
set -euo pipefail
cd "$(dirname "$0")/.."

formatter=clang-format-14
if ! command -v "$formatter" >/dev/null; then
  echo "$formatter is missing: scripts/deps.sh all installs it" >&2
  exit 1
fi
case "${1:-}" in
  "") mode=(-i) ;;
  --check) mode=(--dry-run --Werror) ;;
  *) echo "usage: scripts/format.sh [--check]" >&2; exit 2 ;;
esac
# Build folders hold other projects' sources (a parent's fetched copies); hidden ones are tools'.
find . \( -path ./build -o -path './.*' \) -prune -o \( -name '*.cpp' -o -name '*.hpp' \) -print0 |
  sort -z | xargs -0 "$formatter" "${mode[@]}"
