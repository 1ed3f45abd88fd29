#!/usr/bin/env bash
# The layout that acl_win_tests reads, in the prefix's C:\quarnel-acl-layout: a file and a
# directory of ordinary modes, and a file and a directory that others may write (chmod o+w),
# which Wine shows as an entry that gives Everyone write.
#   world_writable_layout.sh up|down PREFIX
set -eu
root="$2/drive_c/quarnel-acl-layout"
rm -rf "$root"
[ "$1" = down ] && exit 0
mkdir -p "$root/plain" "$root/open"
printf '@echo plain\r\n' >"$root/plain.bat"
printf '@echo open\r\n' >"$root/open.bat"
printf '@echo inside\r\n' >"$root/open/inside.bat"
chmod 0644 "$root/plain.bat" "$root/open.bat" "$root/open/inside.bat"
chmod 0755 "$root" "$root/plain" "$root/open"
chmod o+w "$root/open.bat" "$root/open"
