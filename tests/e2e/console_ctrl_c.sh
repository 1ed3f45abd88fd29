#!/usr/bin/env bash
# "quarnel.exe run" from a console, ended by Ctrl+C (SIGINT on its wine process): both children
# come up, the interrupt stops every child, and the process exits with status 0.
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
mkdir -p "$root/daemon" "$root/run"
cp "$bin/quarnel.exe" "$bin/quarnel_fixture.exe" "$root/"
for name in zookeeper kafka; do
  cat >"$root/daemon/${name}_cfg.json" <<JSON
{
  "work_dir": "",
  "exe_path": "%work_dir%/quarnel_fixture.exe",
  "args": ["text", "$marker", "pidfile", "%work_dir%/run/$name.pid", "hang"],
  "custom_stop_cmds": ["%work_dir%/stop-$name.bat"]
}
JSON
  printf '@echo %s>>"%s/run/stopped.txt"\r\n' "$name" "$win_root" >"$root/stop-$name.bat"
done

children_up() { [ -s "$root/run/zookeeper.pid" ] && [ -s "$root/run/kafka.pid" ]; }
# The children's wine processes carry the marker on their command lines.
children_alive() { pgrep -f -- "$marker" >/dev/null; }
children_gone() { ! children_alive; }

cd "$root" || fail "no $root"
"$wine_run" --prefix "$prefix" "$root/quarnel.exe" run </dev/null >"$root/run/stdout.txt" 2>&1 &
pid=$!
# On a failure: the wrapper and the wine process it runs.
kill_run() { pkill -KILL -P $pid; kill -KILL $pid; }
within 60 children_up || { kill_run; fail "the children did not come up"; }
within 10 children_alive || { kill_run; fail "no child process carries the marker"; }

# The wrapper runs quarnel's wine process as its child: the interrupt goes to that process.
wine_pid=$(pgrep -P $pid -x quarnel.exe) || { kill_run; fail "no wine process of quarnel.exe"; }
kill -INT $wine_pid
if ! within 60 bash -c "! kill -0 $pid 2>/dev/null"; then
  kill_run
  fail "quarnel.exe did not end after Ctrl+C"
fi
wait $pid
status=$?
[ $status -eq 0 ] || fail "exit status $status"
within 10 children_gone || fail "a child outlived quarnel.exe"
grep -q zookeeper "$root/run/stopped.txt" && grep -q kafka "$root/run/stopped.txt" \
  || fail "the custom stop commands did not run"
echo "PASS: Ctrl+C stopped both children; exit status 0"
