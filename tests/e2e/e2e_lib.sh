# Helpers that the end-to-end shell tests source.

# Polls a condition every 50 ms, at most $1 seconds; false when it never held.
within() {
  local limit=$1; shift
  local end=$((SECONDS + limit))
  until "$@"; do
    [ $SECONDS -ge $end ] && return 1
    sleep 0.05
  done
}

# "quarnel.exe run" of $root/quarnel.exe in the background, from the current directory, as from a
# console with nothing on its input; its output discarded. Sets $run_pid. Takes $wine_run,
# $prefix and $root from the script, and its fail function.
start_run() {
  "$wine_run" --prefix "$prefix" "$root/quarnel.exe" run </dev/null >/dev/null 2>&1 &
  run_pid=$!
}
# On a failure: the run and every process it started.
kill_run() { pkill -KILL -P "$run_pid"; kill -KILL "$run_pid"; }
# The console's Ctrl+C (a SIGINT to quarnel.exe's wine process); waits at most 60 s for the run
# to end and returns its exit status.
stop_run() {
  local wine_pid
  wine_pid=$(pgrep -P "$run_pid" -x quarnel.exe) || { kill_run; fail "no wine process of quarnel.exe"; }
  kill -INT "$wine_pid"
  within 60 bash -c "! kill -0 $run_pid 2>/dev/null" || { kill_run; fail "run did not end after Ctrl+C"; }
  wait "$run_pid"
}
