#!/usr/bin/env bash
# The main job: builds quarnel.exe and runs `quarnel.exe run` in the foreground under Wine, on
# the example definitions in examples/, until Ctrl+C. Installs what it needs first.
#
# The run directory is build/windows/run: quarnel.exe, daemon/*.json, and the stand-ins for the
# ZooKeeper server and the Kafka broker. Logs land in build/windows/run/daemon/log; what is
# written to them from now on (the daemon's records, each child's output, the stand-ins' stop
# log) is shown on the terminal as it is written.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset windows >/dev/null
cmake --build --preset windows --target quarnel quarnel_fixture
run=build/windows/run
mkdir -p "$run/daemon/log" "$run/stand-ins"
cp build/windows/bin/quarnel.exe "$run/"
cp examples/daemon/*.json "$run/daemon/"
cp build/windows/bin/quarnel_fixture.exe examples/stand-ins/*.bat "$run/stand-ins/"
prefix=build/windows/wineprefix
# Follows the log files by name (across rotations, and files that appear later), from their
# present ends. It ignores the terminal's Ctrl+C, so that it still shows what the stop writes,
# and is ended once quarnel has stopped.
(trap '' INT; cd "$run/daemon/log" && exec tail -n 0 -s 0.2 -F -- quarnel-err.log quarnel-info.log \
  zookeeper_cfg.log kafka_cfg.log stand-ins.log 2>/dev/null) &
follower=$!
stop() {
  sleep 1  # the last lines
  kill "$follower" 2>/dev/null || true
  scripts/wine-run.sh --prefix "$prefix" --stop
}
trap stop EXIT
echo "quarnel: running $run/quarnel.exe run (Ctrl+C stops it; logs in $run/daemon/log)"
# In the foreground, so the terminal's Ctrl+C reaches quarnel as CTRL_C_EVENT.
scripts/wine-run.sh --prefix "$prefix" "$run/quarnel.exe" run || true
echo "quarnel: stopped"
