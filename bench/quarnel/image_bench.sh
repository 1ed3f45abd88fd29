#!/usr/bin/env bash
# What quarnel.exe's debug sections cost: the stripped quarnel.exe (as installed) against its
# unstripped twin (quarnel_unstripped.exe, the same objects and resources linked whole), in the
# same run.
#   - The size of each file, and of quarnel.exe.debug.
#   - The resident memory (VmRSS of its wine process, with its file-backed and anonymous parts)
#     of a console `quarnel.exe run` supervising two children that have started and keep
#     running, under Wine; each copy runs as quarnel.exe in a directory of its own, in rounds
#     that alternate which goes first. A sample is taken 1 s after both children wrote their
#     first line; then the run is stopped with Ctrl+C.
#   image_bench.sh [ROUNDS]   (default 5; from the repository's root, as scripts/bench.sh runs it)
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds=${1:-5}
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-6}
cmake --preset windows >/dev/null
cmake --build --preset windows --target quarnel quarnel_unstripped quarnel_fixture >/dev/null
bin=build/windows/bin
prefix=$PWD/build/windows/wineprefix
wine_run=$PWD/scripts/wine-run.sh
root="$prefix/drive_c/quarnel-image-bench"
trap '"$wine_run" --prefix "$prefix" --stop >/dev/null; rm -rf "$root"' EXIT

size() { stat -c %s "$1"; }
mib() { awk -v b="$1" 'BEGIN { printf "%.2f MiB", b / 1048576 }'; }
unstripped=$(size "$bin/quarnel_unstripped.exe")
stripped=$(size "$bin/quarnel.exe")
debug=$(size "$bin/quarnel.exe.debug")
echo "quarnel.exe size: unstripped $unstripped bytes ($(mib "$unstripped")), stripped $stripped" \
  "bytes ($(mib "$stripped")), ratio $(awk -v a="$stripped" -v b="$unstripped" \
  'BEGIN { printf "%.3f", a / b }'); quarnel.exe.debug $debug bytes ($(mib "$debug"))"

# Two directories, one per copy, each with its two definitions: the fixture, which writes a
# line and then runs until the stop's Ctrl+C.
for variant in unstripped stripped; do
  dir="$root/$variant"
  rm -rf "$dir"
  mkdir -p "$dir/daemon"
  cp "$bin/quarnel_fixture.exe" "$dir/"
  for name in zookeeper_cfg kafka_cfg; do
    printf '{"exe_path": "%%work_dir%%/quarnel_fixture.exe", "args": ["text", "%s up", "ctrlc", "%%work_dir%%/events.txt", "0", "hang"]}\n' \
      "$name" >"$dir/daemon/$name.json"
  done
done
cp "$bin/quarnel_unstripped.exe" "$root/unstripped/quarnel.exe"
cp "$bin/quarnel.exe" "$root/stripped/quarnel.exe"

within() {
  local limit=$1
  shift
  local end=$((SECONDS + limit))
  until "$@"; do
    [ $SECONDS -ge $end ] && return 1
    sleep 0.05
  done
}
both_up() {
  grep -qs '^zookeeper_cfg up' "$1/daemon/log/zookeeper_cfg.log" &&
    grep -qs '^kafka_cfg up' "$1/daemon/log/kafka_cfg.log"
}
status_kib() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status"; }

# One run of the copy in $1: prints "VmRSS RssFile RssAnon" in KiB.
sample() {
  local dir="$root/$1" pid wine_pid figures
  rm -rf "$dir/daemon/log" "$dir/events.txt"
  "$wine_run" --prefix "$prefix" "$dir/quarnel.exe" run </dev/null >/dev/null 2>&1 &
  pid=$!
  if ! within 60 both_up "$dir"; then
    echo "image_bench: the children of the $1 copy did not start" >&2
    pkill -KILL -P $pid || true
    return 1
  fi
  sleep 1
  wine_pid=$(pgrep -P $pid -x quarnel.exe)
  figures="$(status_kib "$wine_pid" VmRSS) $(status_kib "$wine_pid" RssFile)"
  figures="$figures $(status_kib "$wine_pid" RssAnon)"
  kill -INT "$wine_pid"
  within 60 bash -c "! kill -0 $pid 2>/dev/null" || {
    echo "image_bench: the $1 run did not end after Ctrl+C" >&2
    return 1
  }
  wait $pid || true
  echo "$figures"
}

declare -A rss
echo "resident memory of quarnel.exe run with two running children (KiB):"
for ((round = 1; round <= rounds; round++)); do
  order=(unstripped stripped)
  [ $((round % 2)) -eq 0 ] && order=(stripped unstripped)
  for variant in "${order[@]}"; do
    read -r total file anon < <(sample "$variant")
    rss[$variant]="${rss[$variant]:-} $total"
    printf '  round %d %-10s VmRSS %6d  RssFile %6d  RssAnon %6d\n' "$round" "$variant" \
      "$total" "$file" "$anon"
  done
done
median() { tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
before=$(median "${rss[unstripped]}")
after=$(median "${rss[stripped]}")
echo "median VmRSS: unstripped $before KiB, stripped $after KiB, ratio" \
  "$(awk -v a="$after" -v b="$before" 'BEGIN { printf "%.3f", a / b }') over $rounds rounds"
