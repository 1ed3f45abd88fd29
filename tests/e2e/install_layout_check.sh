#!/usr/bin/env bash
# "quarnel.exe install" checks who can change what the service runs as LocalSystem: in a
# layout whose Kafka scripts include one that others may write (chmod o+w), that script is one
# warning on standard error and one warn record in quarnel-info.log; standard output stays
# empty and the exit status 0. A console run makes the same check before its first start: the
# warning is a marked line in the output file of the first definition whose scripts' directory
# holds it (zookeeper_cfg's here; each path is checked and told once), and a record. With
# ordinary modes the same layout gives no warning.
#   install_layout_check.sh WINE_RUN PREFIX BIN_DIR
set -u
. "$(dirname "$0")/e2e_lib.sh"
wine_run=$1 prefix=$2 bin=$3
root="$prefix/drive_c/quarnel-acl-install"   # C:\quarnel-acl-install
scripts="$root/kafka/bin/windows"
info="$root/daemon/log/quarnel-info.log"
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
fail() {
  echo "FAIL: $*"
  echo "--- standard output"; cat "$out"
  echo "--- standard error"; cat "$err"
  [ -s "$info" ] && { echo "--- $info"; cat "$info"; }
  w "$root/quarnel.exe" uninstall >/dev/null 2>&1
  rm -rf "$root"
  exit 1
}
w() { WINEDEBUG=-all "$wine_run" --prefix "$prefix" "$@" </dev/null; }
install() {
  w "$root/quarnel.exe" install >"$out" 2>"$err"
  status=$?
  w "$root/quarnel.exe" uninstall >/dev/null 2>&1
  [ $status -eq 0 ] || fail "install exited with status $status"
  [ ! -s "$out" ] || fail "install wrote to standard output"
}

rm -rf "$root"
mkdir -p "$root/daemon" "$scripts"
cp "$bin/quarnel.exe" "$root/"
for s in kafka-server-start kafka-server-stop kafka-run-class zookeeper-server-start \
         zookeeper-server-stop; do
  printf '@echo %s\r\n' "$s" >"$scripts/$s.bat"
done
cat >"$root/daemon/zookeeper_cfg.json" <<'JSON'
{"work_dir": "C:\\quarnel-acl-install\\kafka",
 "exe_path": "bin\\windows\\zookeeper-server-start"}
JSON
cat >"$root/daemon/kafka_cfg.json" <<'JSON'
{"work_dir": "C:\\quarnel-acl-install\\kafka",
 "exe_path": "C:\\quarnel-acl-install\\kafka\\bin\\windows\\kafka-server-start.bat",
 "custom_stop_cmds": ["C:\\quarnel-acl-install\\kafka\\bin\\windows\\kafka-server-stop.bat"]}
JSON
w "$root/quarnel.exe" uninstall >/dev/null 2>&1

# A script that the programs call, world-writable.
chmod o+w "$scripts/kafka-run-class.bat"
install
expected='warning: C:\quarnel-acl-install\kafka\bin\windows\kafka-run-class.bat can be changed by Everyone (modify): it runs as LocalSystem'
[ "$(tr -d '\r' <"$err")" = "$expected" ] || fail "standard error is not the one warning"
records=$(grep -c '"msg":"acl"' "$info" 2>/dev/null)
[ "${records:-0}" -eq 1 ] || fail "not one acl record in quarnel-info.log"
grep -qF '"level":"warn"' "$info" || fail "the record is not of level warn"
grep -qF '"path":"C:\\quarnel-acl-install\\kafka\\bin\\windows\\kafka-run-class.bat","changedBy":"Everyone (modify)"' \
  "$info" || fail "the record does not name the path and who can change it"

# A console run checks the same before its first start, and says so in zookeeper_cfg.log.
rm -f "$info"
zk_log="$root/daemon/log/zookeeper_cfg.log"
warned() { grep -qF "$expected" "$zk_log" 2>/dev/null && grep -qF '"msg":"acl"' "$info" 2>/dev/null; }
start_run
within 60 warned || { kill_run; fail "a console run did not warn in zookeeper_cfg.log"; }
stop_run
[ "$(grep -c '"msg":"acl"' "$info")" -eq 1 ] || fail "not one acl record of the console run"
line=$(grep -F "$expected" "$zk_log" | head -n 1 | tr -d '\r')
[[ "$line" == "[quarnel] "*" $expected" ]] || fail "the warning is not a marked line: $line"
grep -qF 'kafka-run-class' "$root/daemon/log/kafka_cfg.log" \
  && fail "the warning went into kafka_cfg.log too: a path is told once"

# Ordinary modes: nothing to say.
chmod o-w "$scripts/kafka-run-class.bat"
rm -f "$info"
install
[ ! -s "$err" ] || fail "install warned about a layout of ordinary modes"
[ ! -s "$info" ] || fail "install logged about a layout of ordinary modes"
rm -rf "$root"
echo "PASS: install warns of the one world-writable script, and of nothing in a layout of ordinary modes"
