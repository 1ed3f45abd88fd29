#!/usr/bin/env bash
# "quarnel.exe run" from a console keeps each child's output in daemon\log\<definition>.log:
# ZooKeeper is a batch file that, as Kafka's own scripts do without java, writes a line on each
# stream and runs a command that does not exist (exit status 9009); Kafka is the fixture, which
# writes a line and runs until the stop's Ctrl+C, at which it exits 130. Each file holds its own
# child's lines between marked start and end lines, the end line carries the exit status, and
# the stop's lines frame Kafka's end. Each relaunch of ZooKeeper comes at least 1 s after its end.
#   console_child_output.sh WINE_RUN PREFIX BIN_DIR
set -u
. "$(dirname "$0")/e2e_lib.sh"
wine_run=$1 prefix=$2 bin=$3
root="$prefix/drive_c/quarnel output"   # C:\quarnel output
log="$root/daemon/log"
zk="$log/zookeeper_cfg.log" kafka="$log/kafka_cfg.log"
fail() {
  echo "FAIL: $*"
  for f in "$zk" "$kafka" "$log/quarnel-err.log"; do
    [ -s "$f" ] && { echo "--- $f"; tail -n 20 "$f"; }
  done
  exit 1
}

rm -rf "$root"
mkdir -p "$root/daemon"
cp "$bin/quarnel.exe" "$bin/quarnel_fixture.exe" "$root/"
printf '@echo zookeeper says hello\r\n@echo zookeeper complains 1>&2\r\n@no-such-java -version\r\n' \
  >"$root/zookeeper.bat"
cat >"$root/daemon/zookeeper_cfg.json" <<'JSON'
{"exe_path": "%work_dir%/zookeeper.bat"}
JSON
cat >"$root/daemon/kafka_cfg.json" <<'JSON'
{"exe_path": "%work_dir%/quarnel_fixture.exe",
 "args": ["text", "kafka is up", "ctrlc", "%work_dir%/events.txt", "0", "hang"]}
JSON

# Lines of file $1 that match $2; 0 while the file is missing.
count() {
  local n
  n=$(grep -c -- "$2" "$1" 2>/dev/null)
  echo "${n:-0}"
}
zk_ended_twice() { [ "$(count "$zk" '^\[quarnel\] .* ended: exit status 9009, ran ')" -ge 2 ]; }
kafka_up() { [ "$(count "$kafka" '^kafka is up')" -ge 1 ]; }

cd "$root" || fail "no $root"
start_run
within 60 zk_ended_twice || { kill_run; fail "zookeeper_cfg.log has no two ends"; }
within 30 kafka_up || { kill_run; fail "kafka_cfg.log has not the child's line"; }
stop_run || fail "exit status $?"

# ZooKeeper's runs: start line, its lines, cmd.exe's complaint, end line; again and again.
first_end=$(grep -n ' ended: ' "$zk" | head -n 1 | cut -d: -f1)
run=$(head -n "$first_end" "$zk" | tr -d '\r')
head -n 1 <<<"$run" | grep -q '^\[quarnel\] [0-9TZ:.+-]* started pid [0-9]*: "C:/quarnel output/zookeeper.bat"$' \
  || fail "no start line first"
grep -q '^zookeeper says hello$' <<<"$run" || fail "standard output missing"
grep -q '^zookeeper complains *$' <<<"$run" || fail "standard error missing"
grep -q 'no-such-java' <<<"$run" || fail "cmd.exe's complaint missing"
tail -n 1 <<<"$run" | grep -q ' ended: exit status 9009, ran [0-9]*\.[0-9][0-9][0-9] s$' \
  || fail "the end line is not the last"
# Each relaunch comes a second after the end: every "started" line that follows an "ended" line
# is at least 1.000 s later (the times are cut to the millisecond, never rounded up).
relaunch_gaps() {
  local kind time ms ended=
  while read -r kind time; do
    ms=$(date -d "$time" +%s%3N) || return 1
    [ "$kind" = started ] && [ -n "$ended" ] && echo $((ms - ended))
    ended=
    [ "$kind" = ended ] && ended=$ms
  done < <(tr -d '\r' <"$1" | sed -n -E 's/^\[quarnel\] ([^ ]+) (started|ended)[: ].*/\2 \1/p')
}
gaps=$(relaunch_gaps "$zk") || fail "a marked line's time cannot be read"
[ -n "$gaps" ] || fail "zookeeper_cfg.log shows no relaunch"
for gap in $gaps; do
  [ "$gap" -ge 1000 ] || fail "a relaunch came $gap ms after the end: $(tr '\n' ' ' <<<"$gaps")"
done
# Kafka's one run, ended by the stop's Ctrl+C.
[ "$(count "$kafka" ' started pid ')" -eq 1 ] || fail "kafka_cfg.log: not one start"
stop_lines=$(tail -n 3 "$kafka" | sed 's/^\[quarnel\] [0-9TZ:.+-]* /[quarnel] /')
expected_stop='[quarnel] stopping: sent Ctrl+C
[quarnel] ended: exit status 130, ran S
[quarnel] stopped: its tree ended by itself MS ms after Ctrl+C'
[ "$(sed -E 's/ran [0-9]+\.[0-9]{3} s$/ran S/; s/itself [0-9]+ ms/itself MS ms/' <<<"$stop_lines")" \
  = "$expected_stop" ] || fail "kafka_cfg.log does not end with the stop's lines and its end line"
[ "$(count "$kafka" zookeeper)" -eq 0 ] || fail "zookeeper's output in kafka_cfg.log"
[ "$(count "$log/quarnel-err.log" '"error":"exit status 9009"')" -ge 2 ] \
  || fail "the error log lost its c.cmd.Wait records"
rm -rf "$root"
echo "PASS: each child's output in its own file between marked start and end lines"
