#!/usr/bin/env bash
# Builds the bench-host and windows presets and runs every benchmark (bench_* executables and
# the bench/*/*_bench.sh scripts), printing their figures. One that fails does not stop the
# others: the end names every failed benchmark and exits non-zero. Benchmarks are never part of
# the test run.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh || exit 1
mkdir -p build
for preset in bench-host windows; do
  if ! cmake --preset "$preset" >"build/$preset.configure.log" 2>&1; then
    cat "build/$preset.configure.log"
    exit 1
  fi
  cmake --build --preset "$preset" || exit 1
done

failed=()
ran=0
for b in build/bench-host/bin/bench_*; do
  [ -x "$b" ] || continue
  name="host: $(basename "$b")"
  echo "=== $name"
  ran=$((ran + 1))
  "$b" || { echo "--- $name exited with status $?"; failed+=("$name"); }
done
prefix=build/windows/wineprefix
trap 'scripts/wine-run.sh --prefix "$prefix" --stop' EXIT
for b in build/windows/bin/bench_*.exe; do
  [ -f "$b" ] || continue
  name="windows: $(basename "$b")"
  echo "=== $name"
  ran=$((ran + 1))
  scripts/wine-run.sh --prefix "$prefix" "$b" ||
    { echo "--- $name exited with status $?"; failed+=("$name"); }
done
# Benchmarks driven from the shell (each builds what it needs beyond the preset's targets).
for b in bench/*/*_bench.sh; do
  name="windows: ${b#bench/}"
  echo "=== $name"
  ran=$((ran + 1))
  "$b" || { echo "--- $name exited with status $?"; failed+=("$name"); }
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED benchmarks (${#failed[@]} of $ran):"
  printf '  %s\n' "${failed[@]}"
  exit 1
fi
echo "all $ran benchmarks ran"
