#!/usr/bin/env bash
# Builds the host and windows presets and runs every benchmark (bench_* executables), printing
# their figures. Benchmarks are never part of the test run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
for preset in host windows; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
for b in build/host/bin/bench_*; do
  [ -x "$b" ] || continue
  echo "=== host: $(basename "$b")"
  "$b"
done
prefix=build/windows/wineprefix
trap 'scripts/wine-run.sh --prefix "$prefix" --stop' EXIT
for b in build/windows/bin/bench_*.exe; do
  [ -f "$b" ] || continue
  echo "=== windows: $(basename "$b")"
  scripts/wine-run.sh --prefix "$prefix" "$b"
done
