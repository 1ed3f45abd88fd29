#!/usr/bin/env bash
# Builds the fuzz preset (clang-16, libFuzzer, ASan+UBSan) and runs each libFuzzer target of
# fuzz/ for SECONDS (default 60), or only the targets named after it:
#   scripts/fuzz.sh SECONDS [definition|expansion|command_line|path|record ...]
# Never part of CI. Installs what it needs first. Each target starts from its seeds
# (fuzz/corpus/<target>) and the corpus it kept before (build/fuzz/corpus/<target>, where it
# keeps what it finds); an input that breaks a rule is written to build/fuzz/artifacts/<target>/
# and named in the output. Exits non-zero when any target broke a rule or failed to run.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
[ $# -gt 0 ] && shift
case "$seconds" in
  '' | *[!0-9]*) echo "usage: scripts/fuzz.sh SECONDS [target...]" >&2; exit 2 ;;
esac
all=(definition expansion command_line path record)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all[@]}")

scripts/setup.sh cmake ninja-build clang-16 libclang-rt-16-dev llvm-16 nlohmann-json3-dev || exit 1

mkdir -p build
if ! cmake --preset fuzz >build/fuzz.configure.log 2>&1; then
  cat build/fuzz.configure.log
  exit 1
fi
cmake --build --preset fuzz || exit 1

export ASAN_SYMBOLIZER_PATH=/usr/bin/llvm-symbolizer-16
export UBSAN_OPTIONS=print_stacktrace=1
failed=()
for t in "${targets[@]}"; do
  bin=build/fuzz/bin/${t}_fuzz
  if [ ! -x "$bin" ]; then
    echo "=== $t: no such target (one of: ${all[*]})"
    failed+=("$t")
    continue
  fi
  corpus=build/fuzz/corpus/$t
  artifacts=build/fuzz/artifacts/$t
  log=build/fuzz/$t.log
  mkdir -p "$corpus" "$artifacts"
  seeds=(fuzz/corpus/"$t")
  [ "$t" = definition ] && seeds+=(examples/daemon)
  options=(-max_total_time="$seconds" -timeout=25 -print_final_stats=1
           -artifact_prefix="$artifacts/")
  [ -f "fuzz/$t.dict" ] && options+=(-dict="fuzz/$t.dict")
  # glibc's setenv keeps every value it was ever given: short texts keep the expansion's
  # assignments from filling the memory over a long run.
  [ "$t" = expansion ] && options+=(-max_len=128)
  echo "=== $t: $seconds s"
  if "$bin" "${options[@]}" "$corpus" "${seeds[@]}" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1)
    echo "$t: no rule broken in $runs runs (${done_line#*DONE   })"
  else
    grep -E -A2 '^rule broken|^SUMMARY|ERROR:' "$log" | head -20
    grep -E 'Test unit written to' "$log"
    echo "$t: FAILED (the whole output: $log)"
    failed+=("$t")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED targets: ${failed[*]}"
  exit 1
fi
echo "all targets passed: ${targets[*]}"
