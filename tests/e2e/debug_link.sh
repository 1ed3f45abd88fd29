#!/usr/bin/env bash
# quarnel.exe as the build leaves it for operators: no debug section of its own, its DWARF in
# quarnel.exe.debug beside it, which its .gnu_debuglink names. Copied together elsewhere (as
# unpacked from the packages), addr2line turns a record's frame "quarnel.exe+0x<offset>" into
# the function and its source line through that link, as README shows.
#   debug_link.sh BIN_DIR OBJCOPY OBJDUMP NM ADDR2LINE
set -u
bin=$1 objcopy=$2 objdump=$3 nm=$4 addr2line=$5
fail() { echo "FAIL: $*"; exit 1; }
sections() { "$objdump" -h "$1" | awk '$1 ~ /^[0-9]+$/ { print $2 }'; }

[ -f "$bin/quarnel.exe.debug" ] || fail "no $bin/quarnel.exe.debug"
found=$(sections "$bin/quarnel.exe" | grep '^\.debug_')
[ -z "$found" ] || fail "quarnel.exe keeps debug sections:" $found
for s in .debug_info .debug_line .debug_abbrev; do
  sections "$bin/quarnel.exe.debug" | grep -qxF -- "$s" || fail "quarnel.exe.debug has no $s"
done

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$bin/quarnel.exe" "$bin/quarnel.exe.debug" "$dir/"
cp "$bin/quarnel.exe" "$dir/probe.exe"  # objcopy rewrites the file it dumps from
"$objcopy" --dump-section .gnu_debuglink="$dir/link" "$dir/probe.exe"
[ -f "$dir/link" ] || fail "quarnel.exe has no .gnu_debuglink"
[ "$(head -c 18 "$dir/link" | tr '\0' '|')" = "quarnel.exe.debug|" ] \
  || fail "the debug link names '$(head -c 18 "$dir/link" | tr -d '\0')'"

# A frame inside main, as a record writes it: the offset from the image's base.
base=$("$objdump" -p "$dir/quarnel.exe" | awk '$1 == "ImageBase" { print $2 }')
main=$("$nm" "$dir/quarnel.exe" | awk '$2 == "T" && $3 == "main" { print $1 }')
[ -n "$base" ] && [ -n "$main" ] || fail "no image base ('$base') or main ('$main')"
frame=$(printf 'quarnel.exe+0x%x' $((0x$main - 0x$base + 8)))
address=$(printf '0x%x' $((0x$base + ${frame#quarnel.exe+})))
out=$(cd "$dir" && "$addr2line" -f -C -e quarnel.exe "$address")
[ "$(sed -n 1p <<<"$out")" = main ] || fail "$frame ($address) is not in main: $out"
sed -n 2p <<<"$out" | grep -Eq '/apps/quarnel/main\.cpp:[1-9][0-9]*' \
  || fail "$frame ($address) has no source line: $out"
echo "PASS: quarnel.exe stripped; $frame is $(tr '\n' ' ' <<<"$out")through quarnel.exe.debug"
