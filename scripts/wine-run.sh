#!/usr/bin/env bash
# Runs one Windows program under Wine, in the private prefix given by --prefix
# (the build tree's own; never ~/.wine). The first use of a prefix creates it;
# a persistent wineserver is kept up so later programs start quickly.
# `scripts/wine-run.sh --prefix DIR --stop` ends that prefix's wineserver.
set -u
if [ "${1:-}" != "--prefix" ] || [ -z "${2:-}" ]; then
  echo "usage: wine-run.sh --prefix DIR (--stop | PROGRAM [ARGS...])" >&2
  exit 2
fi
export WINEPREFIX="$(realpath -m "$2")"
shift 2
export WINEDEBUG=-all
# No Mono or Gecko installer dialogs while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="
export DISPLAY=
if [ "${1:-}" = "--stop" ]; then
  [ -d "$WINEPREFIX" ] && wineserver -k >/dev/null 2>&1
  exit 0
fi
mkdir -p "$(dirname "$WINEPREFIX")"
(
  flock 9
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i </dev/null >/dev/null 2>&1 9>&-
    wineserver -w 9>&-
  fi
  # Keep the server up, and start Wine's own background processes (services.exe and the
  # rest) with their output on /dev/null: started by the first program instead, they would
  # inherit its standard output and hold the caller's pipe open for ever.
  wineserver -p </dev/null >/dev/null 2>&1 9>&-
  wine cmd /c exit 0 </dev/null >/dev/null 2>&1 9>&-
) 9>"$WINEPREFIX.lock"
exec wine "$@"
