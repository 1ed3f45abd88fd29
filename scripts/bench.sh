#!/usr/bin/env bash
# Builds the host and windows presets and runs every benchmark (bench_* executables), printing
# their figures. Benchmarks are never part of the test run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# Figures come from optimised builds without sanitizers.
cmake --preset host -B build/bench-host -DQUARNEL_SANITIZE= -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/bench-host
cmake --preset windows >/dev/null
cmake --build --preset windows
for b in build/bench-host/bin/bench_*; do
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
