#!/usr/bin/env bash
# scripts/wine-run.sh with programs that leave processes of the prefix running:
#   1. A program writes on both streams, starts a process that never ends in a process group of
#      its own (Wine gives it a session of its own and the program's standard error) and exits
#      with status 3: the run passes on the output and the status, and its streams end with the
#      program while the other process still runs.
#   2. A program that keeps running: what it writes reaches the caller while it runs.
#   3. Beside the process of 1, a Wine loader that no wineserver knows, still waiting for its
#      server (as a process whose parent ended inside CreateProcessW is left): the prefix's stop
#      names both with their command lines, and no process of the prefix is left.
# The stop ends every process of the prefix, so this runs before the other Windows tests.
#   wine_run_leftovers.sh WINE_RUN PREFIX BIN_DIR
set -u
. "$(dirname "$0")/../e2e/e2e_lib.sh"
wine_run=$1 prefix=$(realpath -m "$2") bin=$3
marker="leftovers-$$"
root="$prefix/drive_c/$marker"
exe="$root/leftover.exe"

# Whether process $1 runs (a zombie does not).
running() {
  local stat
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}
# The running Wine processes of the prefix, found by their environment: "pid command line".
prefix_processes() {
  local file pid exe
  for file in $(grep -lzxF "WINEPREFIX=$prefix" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${file#/proc/}
    pid=${pid%/environ}
    exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || continue
    case "${exe##*/}" in wine*) ;; *) continue ;; esac
    running "$pid" && echo "$pid $(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline")"
  done
}
ours() { prefix_processes | grep -F -- "$marker"; }
readers_done() { ! running $out_reader && ! running $err_reader; }
fail() {
  echo "FAIL: $*"
  for f in out err stop; do
    [ -s "$root/$f.txt" ] && { echo "--- $f"; cat "$root/$f.txt"; }
  done
  kill -KILL $(ours | cut -d' ' -f1) 2>/dev/null
  rm -rf "$root"
  exit 1
}

rm -rf "$root"
mkdir -p "$root"
cp "$bin/quarnel_fixture.exe" "$exe"
mkfifo "$root/out.fifo" "$root/err.fifo"

# 1. The caller reads the run's streams from pipes, as ctest does. A start of the other process
# that Wine refused under load is tried again.
for attempt in 1 2 3 4 5; do
  cat "$root/out.fifo" >"$root/out.txt" &
  out_reader=$!
  cat "$root/err.fifo" >"$root/err.txt" &
  err_reader=$!
  "$wine_run" --prefix "$prefix" "$exe" text relayed err 7 detached exit 3 \
    </dev/null >"$root/out.fifo" 2>"$root/err.fifo"
  status=$?
  within 30 readers_done || fail "the run's streams stayed open after the program ended"
  wait $out_reader $err_reader
  grep -q 'cannot start the detached process' "$root/err.txt" || break
  echo "the detached process was refused (attempt $attempt); trying again"
done
[ $status -eq 3 ] || fail "exit status $status, not the program's 3"
[ "$(cat "$root/out.txt")" = relayed ] || fail "standard output not passed on"
[ "$(head -c 7 "$root/err.txt")" = xxxxxxx ] || fail "standard error not passed on"
grep -q 'exited with status 3' "$root/err.txt" || fail "no report of the exit status"
detached_runs() { ours | grep -qE 'leftover\.exe"? hang'; }
within 10 detached_runs || fail "the detached process is not running, so nothing was left behind"

# 2. Output while the program runs. A SIGTERM to the run ends the program.
"$wine_run" --prefix "$prefix" "$exe" text early hang </dev/null >"$root/out.fifo" 2>/dev/null &
run=$!
cat "$root/out.fifo" >"$root/out.txt" &
out_reader=$!
within 60 grep -q early "$root/out.txt" || { kill -TERM $run; fail "no output while it runs"; }
running $run || fail "the run ended before it was stopped"
kill -TERM $run
wait $run $out_reader

# 3. A loader that was given its server connection (a socket that never answers) and waits on it.
WINEPREFIX="$prefix" WINEDEBUG=-all perl -MSocket -e '
  $^F = 1000;  # the socket stays open across exec
  socketpair(my $a, my $b, AF_UNIX, SOCK_STREAM, 0) or die "socketpair: $!";
  $ENV{WINESERVERSOCKET} = fileno $a;
  exec "wine", @ARGV or die "exec wine: $!";' "$exe" text never-started </dev/null >/dev/null 2>&1 &
loader=$!
disown $loader
loader_waits() { [[ "$(readlink "/proc/$loader/exe")" == */wine* ]]; }
within 30 loader_waits || fail "the loader did not start"
"$wine_run" --prefix "$prefix" --stop >"$root/stop.txt" 2>&1
status=$?
[ $status -eq 0 ] || fail "the stop failed with status $status"
grep -qE "^  pid [0-9]+: .*$marker.*leftover\\.exe\"? hang\$" "$root/stop.txt" \
  || fail "the stop did not name the detached process"
grep -qE "^  pid [0-9]+: .*wine.*$marker.*leftover\\.exe text never-started\$" "$root/stop.txt" \
  || fail "the stop did not name the loader"
grep -qiE 'services|winedevice|plugplay|svchost|rpcss|wineserver' "$root/stop.txt" \
  && fail "the stop named Wine's own processes"
cmp -s <(grep '^  pid' "$root/stop.txt") <(grep '^  pid' "$prefix.leftovers.log") \
  || fail "$prefix.leftovers.log does not name what the stop named"
left=$(prefix_processes)
[ -z "$left" ] || fail "processes of the prefix are left after its stop: $left"
rm -f "$prefix.leftovers.log"  # these leftovers were this test's own

# The prefix up again for the tests that follow.
"$wine_run" --prefix "$prefix" cmd /c exit 0 </dev/null || fail "the prefix does not come up again"
rm -rf "$root"
echo "PASS: the run ends with its program, output live and status passed on; the stop names and ends what was left"
