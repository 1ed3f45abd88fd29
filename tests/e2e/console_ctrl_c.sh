#!/usr/bin/env bash
# "quarnel.exe run" from a console, with each child started as Kafka's scripts start theirs: the
# definition's program is a .bat in a folder with a space, cmd.exe is the direct child and the
# server is cmd.exe's child, and the stop commands end nothing.
#   1. Ctrl+C (SIGINT on its wine process): every child's tree ends, the process exits with
#      status 0, the stop commands have run.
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
  for f in "$root/run/stdout.txt" "$root/daemon/log/quarnel-err.log"; do
    [ -s "$f" ] && { echo "--- $f"; cat "$f"; }
  done
  exit 1
}

rm -rf "$root"
mkdir -p "$root/daemon" "$root/run" "$root/bin $marker"
cp "$bin/quarnel.exe" "$bin/quarnel_fixture.exe" "$root/"
for name in zookeeper kafka; do
  cat >"$root/daemon/${name}_cfg.json" <<JSON
{
  "work_dir": "",
  "exe_path": "%work_dir%/bin $marker/$name-server-start.bat",
  "args": ["text", "$marker", "pidfile", "%work_dir%/run/$name.pid", "hang"],
  "custom_stop_cmds": ["%work_dir%/bin $marker/$name-server-stop.bat"]
}
JSON
  # The server is the fixture, given the script's arguments; the stop script ends nothing.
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

cd "$root" || fail "no $root"
# Starts "quarnel.exe run"; sets $pid (the wrapper) and $wine_pid (quarnel's wine process).
start_run() {
  rm -f "$root/run/"*.pid "$root/run/stopped.txt"
  "$wine_run" --prefix "$prefix" "$root/quarnel.exe" run </dev/null >"$root/run/stdout.txt" 2>&1 &
  pid=$!
  within 60 children_up || { kill_run; fail "the children did not come up"; }
  within 10 children_alive || { kill_run; fail "no child process carries the marker"; }
  # The wrapper runs quarnel's wine process as its child.
  wine_pid=$(pgrep -P $pid -x quarnel.exe) || { kill_run; fail "no wine process of quarnel.exe"; }
}
# On a failure: the wrapper and the wine process it runs.
kill_run() { pkill -KILL -P $pid; kill -KILL $pid; }

start_run
kill -INT $wine_pid
if ! within 60 bash -c "! kill -0 $pid 2>/dev/null"; then
  kill_run
  fail "quarnel.exe did not end after Ctrl+C"
fi
wait $pid
status=$?
[ $status -eq 0 ] || fail "exit status $status"
within 10 children_gone || fail "a child outlived quarnel.exe after Ctrl+C: $(left)"
grep -q zookeeper "$root/run/stopped.txt" && grep -q kafka "$root/run/stopped.txt" \
  || fail "the custom stop commands did not run"
echo "PASS: Ctrl+C stopped both children's trees; exit status 0"

start_run
kill -KILL $wine_pid
# The wrapper gives what is left of the program's processes five seconds, then ends them and
# says so: nothing may be left for it.
wait $pid
grep -q 'left processes running' "$root/run/stdout.txt" \
  && fail "a child outlived quarnel.exe killed"
within 10 children_gone || fail "a child outlived quarnel.exe killed: $(left)"
echo "PASS: quarnel.exe killed, and nothing of its children is left"
