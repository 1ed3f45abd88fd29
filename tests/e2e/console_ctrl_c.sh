#!/usr/bin/env bash
# "quarnel.exe run" from a console, with each child started as Kafka's scripts start theirs: the
# definition's program is a .bat in a folder with a space, cmd.exe is the direct child and the
# server is cmd.exe's child. The servers answer Ctrl+C as Java does (shutting down, then exit
# 130); the stop commands would note that they ran.
#   1. Ctrl+C typed on quarnel's terminal (a pseudo-terminal): it reaches quarnel alone, which
#      sends each server one Ctrl+C of its own, Kafka's first and ZooKeeper's once Kafka has
#      ended; both end by themselves, no stop command runs, and quarnel exits with status 0.
#   2. quarnel.exe killed (SIGKILL on its wine process): every child's tree ends all the same.
#   console_ctrl_c.sh WINE_RUN PREFIX BIN_DIR
set -u
. "$(dirname "$0")/e2e_lib.sh"
wine_run=$1 prefix=$2 bin=$3
root="$prefix/drive_c/quarnel console"   # C:\quarnel console
win_root='C:/quarnel console'
marker="ctrlc-$$"
fail() {
  echo "FAIL: $*"
  for f in "$root/run/stdout.txt" "$root/run/events.txt" "$root/daemon/log/quarnel-err.log" \
      "$root/daemon/log/kafka_cfg.log" "$root/daemon/log/zookeeper_cfg.log"; do
    [ -s "$f" ] && { echo "--- $f"; cat "$f"; }
  done
  exit 1
}
command -v script >/dev/null || fail "script (util-linux) is needed for a terminal"

rm -rf "$root"
mkdir -p "$root/daemon" "$root/run" "$root/bin $marker"
cp "$bin/quarnel.exe" "$bin/quarnel_fixture.exe" "$root/"
for name in zookeeper kafka; do
  shutdown_ms=200
  [ $name = kafka ] && shutdown_ms=1500
  cat >"$root/daemon/${name}_cfg.json" <<JSON
{
  "work_dir": "",
  "exe_path": "%work_dir%/bin $marker/$name-server-start.bat",
  "args": ["text", "$marker", "ctrlc", "%work_dir%/run/events.txt", "$shutdown_ms",
           "pidfile", "%work_dir%/run/$name.pid", "hang"],
  "custom_stop_cmds": ["%work_dir%/bin $marker/$name-server-stop.bat"]
}
JSON
  # The server is the fixture, given the script's arguments.
  printf '@"%s/quarnel_fixture.exe" %%*\r\n' "$win_root" >"$root/bin $marker/$name-server-start.bat"
  printf '@echo %s>>"%s/run/stopped.txt"\r\n' "$name" "$win_root" \
    >"$root/bin $marker/$name-server-stop.bat"
done

children_up() { [ -s "$root/run/zookeeper.pid" ] && [ -s "$root/run/kafka.pid" ]; }
# The wine processes of the servers and of the cmd.exe running each script carry the marker on
# their command lines.
children_alive() { pgrep -f -- "$marker" >/dev/null; }
children_gone() { ! children_alive; }
left() { pgrep -af -- "$marker"; }
events() { tr -d '\r' <"$root/run/events.txt" 2>/dev/null; }

cd "$root" || fail "no $root"
# Starts "quarnel.exe run" on a terminal of its own; sets $pid (the terminal's) and $wine_pid
# (quarnel's wine process). What is typed goes to the fifo on descriptor 7.
start_run() {
  rm -f "$root/run/"*.pid "$root/run/stopped.txt" "$root/run/events.txt" "$root/run/keys"
  mkfifo "$root/run/keys"
  script -qfec "'$wine_run' --prefix '$prefix' '$root/quarnel.exe' run" /dev/null \
    <"$root/run/keys" >"$root/run/stdout.txt" 2>&1 &
  pid=$!
  exec 7>"$root/run/keys"
  within 60 children_up || { kill_run; fail "the children did not come up"; }
  within 10 children_alive || { kill_run; fail "no child process carries the marker"; }
  wine_pid=
  for p in $(descendants $pid); do
    [ "$(cat /proc/$p/comm 2>/dev/null)" = quarnel.exe ] && wine_pid=$p
  done
  [ -n "$wine_pid" ] || { kill_run; fail "no wine process of quarnel.exe"; }
}
# The processes below $1, its children first.
descendants() {
  local c
  for c in $(pgrep -P "$1"); do
    echo "$c"
    descendants "$c"
  done
}
# On a failure: the terminal and everything it runs.
kill_run() { kill -KILL $(descendants $pid) $pid 2>/dev/null; }

start_run
kafka=$(tr -d '\r\n' <"$root/run/kafka.pid") zookeeper=$(tr -d '\r\n' <"$root/run/zookeeper.pid")
printf '\003' >&7   # the keyboard's Ctrl+C
if ! within 60 bash -c "! kill -0 $pid 2>/dev/null"; then
  kill_run
  fail "quarnel.exe did not end after Ctrl+C"
fi
wait $pid
status=$?
exec 7>&-
[ $status -eq 0 ] || fail "exit status $status"
within 10 children_gone || fail "a child outlived quarnel.exe after Ctrl+C: $(left)"
expected=$(printf 'ctrl-c %s\nexit %s\nctrl-c %s\nexit %s' "$kafka" "$kafka" "$zookeeper" "$zookeeper")
[ "$(events)" = "$expected" ] || fail "not one Ctrl+C each, Kafka's first: $(events)"
[ -e "$root/run/stopped.txt" ] && fail "a stop command ran"
echo "PASS: Ctrl+C stopped Kafka's tree, then ZooKeeper's, each by its own Ctrl+C; exit status 0"

start_run
kill -KILL $wine_pid
# Nothing of the children may be left once quarnel.exe is gone.
within 10 children_gone || { kill_run; fail "a child outlived quarnel.exe killed: $(left)"; }
kill_run 2>/dev/null
wait $pid 2>/dev/null
exec 7>&-
[ -e "$root/run/events.txt" ] && fail "a child saw a console event: $(events)"
cd / && rm -rf "$root"
echo "PASS: quarnel.exe killed, and nothing of its children is left"
