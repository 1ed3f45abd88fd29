#!/usr/bin/env bash
# "quarnel.exe run" from a console writes its error log while others touch it: cmd's move and
# del of the live quarnel-err.log are refused and every later record still lands in it, and 20
# "quarnel.exe status" calls meanwhile add 20 whole records to the same file.
#   console_log_file.sh WINE_RUN PREFIX BIN_DIR
set -u
. "$(dirname "$0")/e2e_lib.sh"
wine_run=$1 prefix=$2 bin=$3
root="$prefix/drive_c/quarnel logfile"   # C:\quarnel logfile
win_root='C:\quarnel logfile'
log="$root/daemon/log/quarnel-err.log"
win_log="$win_root\\daemon\\log\\quarnel-err.log"
fail() {
  echo "FAIL: $*"
  [ -s "$log" ] && { echo "--- $log"; cat "$log"; }
  exit 1
}
w() { "$wine_run" --prefix "$prefix" "$@" </dev/null 2>&1; }

rm -rf "$root"
mkdir -p "$root/daemon"
cp "$bin/quarnel.exe" "$bin/quarnel_fixture.exe" "$root/"
# ZooKeeper ends at once with exit code 3: one "c.cmd.Wait" record a second. Kafka runs.
for name in zookeeper kafka; do
  action='"hang"'
  [ $name = zookeeper ] && action='"exit", "3"'
  cat >"$root/daemon/${name}_cfg.json" <<JSON
{"exe_path": "%work_dir%/quarnel_fixture.exe", "args": [$action]}
JSON
done

count() { local n; n=$(grep -c "\"msg\":\"$1\"" "$log" 2>/dev/null); echo "${n:-0}"; }
waits_past() { [ "$(count c.cmd.Wait)" -gt "$1" ]; }

cd "$root" || fail "no $root"
start_run
within 60 waits_past 0 || { kill_run; fail "no record in the error log"; }

# The live file is held without delete sharing: Windows refuses both.
w cmd /c move "$win_log" "$win_root\\moved.log" >/dev/null
w cmd /c del "$win_log" >/dev/null
[ -e "$root/moved.log" ] && { kill_run; fail "the live log file was moved"; }
[ -s "$log" ] || { kill_run; fail "the live log file was deleted"; }
after=$(count c.cmd.Wait)
within 30 waits_past $((after + 1)) || { kill_run; fail "no further record reached the file"; }

# The control tool writes the same file while the run holds it: each call adds its one record.
# A call that Wine did not get to run (no report on its output) is made again, once.
status_call() {
  local i=$1 before out rc added
  before=$(count s.Status)
  out=$(w "$root/quarnel.exe" status)
  rc=$?
  added=$(( $(count s.Status) - before ))
  [ $added -eq 1 ] && return 0
  [ "$2" = again ] && [ $added -eq 0 ] && [[ "$out" != *"Service Status:"* ]] && {
    echo "status call $i did not run (exit status $rc): $out; made again"
    status_call "$i" last
    return
  }
  kill_run
  fail "status call $i added $added records (exit status $rc); its output: $out"
}
for i in $(seq 20); do status_call "$i" again; done
bad=$(grep -cv '^{"level":"error",.*}\r\?$' "$log")
[ "$bad" -eq 0 ] || { kill_run; fail "$bad lines of the error log are not whole records"; }

stop_run || fail "exit status $?"
rm -rf "$root"
echo "PASS: move and del refused, no record lost, 20 status records whole"
