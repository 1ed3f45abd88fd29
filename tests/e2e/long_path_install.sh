#!/usr/bin/env bash
# "quarnel.exe install" from a directory whose path is longer than MAX_PATH (started from the
# shell: Wine's CreateProcessW refuses such paths): the registered command line holds the whole
# path, bare, and " run". Then uninstall removes the service again.
#   long_path_install.sh WINE_RUN PREFIX BIN_DIR
set -u
wine_run=$1 prefix=$2 bin=$3
segment=$(printf 'l%.0s' $(seq 60))
rel="quarnel-long/$segment/$segment/$segment/$segment/$segment"
root="$prefix/drive_c/$rel"
win_exe="C:\\${rel//\//\\}\\quarnel.exe"
fail() { echo "FAIL: $*"; exit 1; }
w() { "$wine_run" --prefix "$prefix" "$@" </dev/null 2>&1; }

rm -rf "$prefix/drive_c/quarnel-long"
mkdir -p "$root"
cp "$bin/quarnel.exe" "$root/"
[ ${#win_exe} -gt 260 ] || fail "path too short: ${#win_exe}"
w "$root/quarnel.exe" uninstall >/dev/null
out=$(w "$root/quarnel.exe" install) || fail "install: $out"
[ -z "$out" ] || fail "install printed: $out"
query=$(w reg query 'HKLM\SYSTEM\CurrentControlSet\Services\quarneld' /v ImagePath)
query_status=$?
image=$(printf '%s\n' "$query" | tr -d '\r' | sed -n 's/^ *ImagePath *REG_SZ *//p')
w "$root/quarnel.exe" uninstall >/dev/null
rm -rf "$prefix/drive_c/quarnel-long"
[ "$image" = "$win_exe run" ] \
  || fail "ImagePath is '$image', want '$win_exe run'; reg query (status $query_status) printed: $query"
echo "PASS: a ${#win_exe}-character path registered whole"
