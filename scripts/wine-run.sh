#!/usr/bin/env bash
# Runs one Windows program under Wine, in the private prefix given by --prefix
# (the build tree's own; never ~/.wine). The first use of a prefix creates it;
# a persistent wineserver is kept up so later programs start quickly.
# `scripts/wine-run.sh --prefix DIR --stop` ends every process of that prefix (see stop_prefix).
#
# The program's exit status is passed on. Its standard output and error reach the caller through
# relays of this script, as they are written: every Wine process holds the Unix standard
# error of the Wine process that started it, whatever its Windows handles say, so a process left
# running would otherwise keep the caller waiting for the end of its streams. The relays end with
# the program, and so does the run, whatever the program left behind.
#
# The wineserver is watched while the program runs: when it ends (a crash of Wine's own), the
# program's connection to it is gone, and the program either exits with status 0 at once or hangs
# for ever. Either way its result means nothing, so the program is ended, the server's last
# output is shown, and the program runs once more on a new server; a second loss fails the run
# with status 125.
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
server_log="$WINEPREFIX.server.log"

# Whether process $1 runs: a zombie, not reaped yet, does not.
alive() {
  local stat
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

# The running processes of this prefix: Wine's own programs (the loader, whatever Windows program
# it runs or has not yet got to run, and the wineserver) whose environment names the prefix, which
# every process that Wine starts inherits. Other programs that carry the variable (a shell, this
# script) are not Wine's and are left alone.
prefix_pids() {
  local file pid exe
  for file in $(grep -lzxF "WINEPREFIX=$WINEPREFIX" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${file#/proc/}
    pid=${pid%/environ}
    exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || continue
    exe=${exe% (deleted)}
    case "${exe##*/}" in
      wine | wine64 | wine-preloader | wine64-preloader | wineserver | wineserver64) ;;
      *) continue ;;
    esac
    alive "$pid" && echo "$pid"
  done
}

# The command line of process $1, as one line (Wine pads a Windows program's with spaces).
command_line() {
  local line
  line=$(tr '\0' ' ' 2>/dev/null <"/proc/$1/cmdline")
  echo "${line%"${line##*[! ]}"}"
}

# Whether process $1 is one of Wine's own, which no test started: the wineserver and the programs
# that Wine runs of its own accord (services, devices, plug and play, RPC, the desktop, a
# console's host).
wine_own() {
  local exe image sys='c:\windows\system32\'
  exe=$(readlink "/proc/$1/exe" 2>/dev/null)
  case "${exe##*/}" in wineserver*) return 0 ;; esac
  image=$(command_line "$1")
  image=${image%% *}
  case "${image,,}" in
    "$sys"services.exe | "$sys"winedevice.exe | "$sys"plugplay.exe | "$sys"svchost.exe | \
      "$sys"rpcss.exe | "$sys"explorer.exe | "$sys"conhost.exe) return 0 ;;
  esac
  return 1
}

# Ends every process of the prefix. What tests left running is named first, with its command
# line, on standard error and in DIR.leftovers.log (which scripts/test.sh shows; none, no file):
# a leftover is a fault of the test that left it. Then the wineserver ends with the Windows
# processes it knows, and whatever is left, such as a process that Wine only half made (its
# parent ended inside CreateProcessW) and that no wineserver knows, is ended by its pid. Fails
# only when a process of the prefix could not be ended.
stop_prefix() {
  local leftovers="$WINEPREFIX.leftovers.log" report="" pid pids
  for pid in $(prefix_pids); do
    wine_own "$pid" || report+="  pid $pid: $(command_line "$pid")"$'\n'
  done
  rm -f "$leftovers"
  if [ -n "$report" ]; then
    {
      echo "wine-run: processes of $WINEPREFIX that were left running, now ended:"
      printf '%s' "$report"
    } | tee "$leftovers" >&2
  fi
  timeout 60 wineserver -k >/dev/null 2>&1
  for _ in $(seq 50); do
    pids=$(prefix_pids)
    [ -z "$pids" ] && return 0
    kill -KILL $pids 2>/dev/null
    sleep 0.1
  done
  echo "wine-run: could not end these processes of $WINEPREFIX:" >&2
  for pid in $pids; do echo "  pid $pid: $(command_line "$pid")" >&2; done
  return 1
}

if [ "${1:-}" = "--stop" ]; then
  [ -d "$WINEPREFIX" ] || exit 0
  stop_prefix
  exit
fi

# Brings the prefix and its persistent server up (once; under a lock, as tests start in parallel).
up() {
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      wineboot -i </dev/null >/dev/null 2>&1 9>&-
      wineserver -w 9>&-
    fi
    # Keep the server up, and start Wine's own background processes (services.exe and the
    # rest) with their output off the caller's and off this script's descriptors: started by the
    # first program instead, they would inherit its standard output and hold it open for ever.
    # The server's own messages (a crash report among them) go to the log beside the prefix.
    wineserver -p </dev/null >>"$server_log" 2>&1 9>&-
    wine cmd /c exit 0 </dev/null >/dev/null 2>&1 9>&-
  ) 9>"$WINEPREFIX.lock" 3<&- 4>&- 5>&-
}

# The process id of this prefix's wineserver, or nothing.
server_pid() {
  local p comm
  for p in /proc/[0-9]*; do
    read -r comm 2>/dev/null <"$p/comm" || continue
    case "$comm" in wineserver*) ;; *) continue ;; esac
    if alive "${p#/proc/}" && { tr '\0' '\n' <"$p/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
      echo "${p#/proc/}"
      return
    fi
  done
}

# From a terminal (scripts/run.sh, a developer's shell) the program runs in the foreground, so
# that the terminal's Ctrl+C reaches it. Only when its output goes to the terminal too: ctest,
# started from a terminal, gives its tests the terminal as standard input.
if [ -t 0 ] && [ -t 1 ]; then
  up
  exec wine "$@"
fi

# The ids of the running processes in process group $1.
group_members() {
  local p
  for p in $(pgrep -g "$1"); do
    alive "$p" && echo "$p"
  done
}

# Otherwise the program runs in a process group of its own, which its Windows children share;
# what of that group is still running when the program ends is given five seconds, then ended and
# reported. (A child that Wine starts detached in a new process group gets a session of its own:
# it is not waited for, and only the prefix's stop ends it.) A SIGTERM or SIGINT here is passed
# on to the program; a SIGINT may also be sent to its process directly (the child of this script
# named after the executable).

# Copies its standard input to its standard output as it arrives, until the input ends or the
# process given (this script) has ended; then it copies what the pipe still holds, without waiting
# for more (a process that the program left behind may hold the pipe open for ever), and ends.
relay='
use Fcntl qw(F_GETFL F_SETFL O_NONBLOCK);
my $script = shift;
my $buf;
sub put {
  my $off = 0;
  while ($off < length $buf) {
    my $n = syswrite STDOUT, $buf, length($buf) - $off, $off;
    if (defined $n) { $off += $n; next }
    exit 1 unless $!{EINTR} || $!{EAGAIN};
    my $w = ""; vec($w, 1, 1) = 1; select undef, $w, undef, 0.1;
  }
}
while (getppid() == $script) {
  my $r = ""; vec($r, 0, 1) = 1;
  next if select($r, undef, undef, 0.1) < 1;
  my $n = sysread STDIN, $buf, 65536;
  next if !defined $n && $!{EINTR};
  exit 0 unless $n;
  put;
}
fcntl STDIN, F_SETFL, fcntl(STDIN, F_GETFL, 0) | O_NONBLOCK;
for (1 .. 64) { last unless sysread STDIN, $buf, 65536; put }
'
# The relays of the program's standard output and error, written to through fds 4 and 5; this
# script's own messages go through the second one too, after what the program wrote. When both
# are one stream (ctest's), one relay keeps the order of what is written to either. They end with
# this script. A SIGINT is not for them.
exec 4> >(trap '' INT; exec perl -e "$relay" $$ 3<&-)
if [ /dev/fd/1 -ef /dev/fd/2 ]; then
  exec 5>&4
else
  exec 5> >(trap '' INT; exec perl -e "$relay" $$ >&2 3<&- 4>&-)
fi

child=
trap '[ -n "$child" ] && kill -TERM "$child" 2>/dev/null' TERM
trap '[ -n "$child" ] && kill -INT "$child" 2>/dev/null' INT
# The program's standard input, kept aside (a background job's own would be /dev/null); the null
# device when there is none.
{ exec 3<&0; } 2>/dev/null || exec 3</dev/null
for attempt in 1 2; do
  up
  server=$(server_pid)
  setsid wine "$@" <&3 >&4 2>&5 3<&- 4>&- 5>&- &
  child=$!
  lost=
  while kill -0 "$child" 2>/dev/null; do
    if [ -n "$server" ] && ! alive "$server"; then
      lost=1
      kill -KILL "$child" 2>/dev/null
      break
    fi
    sleep 0.1
  done
  # A trapped signal interrupts wait; wait again until the program has really ended.
  while :; do
    wait "$child" 2>/dev/null
    rc=$?
    kill -0 "$child" 2>/dev/null || break
  done
  # A server that ended just before the program did may have taken the program's result along.
  if [ -z "$lost" ] && [ -n "$server" ] && ! alive "$server"; then lost=1; fi
  # A child that was just terminated may take a moment to go.
  for _ in $(seq 50); do
    left=$(group_members "$child")
    [ -z "$left" ] || [ -n "$lost" ] && break
    sleep 0.1
  done
  [ -n "$left" ] && kill -KILL $left 2>/dev/null
  if [ -z "$lost" ]; then
    [ "$rc" -ne 0 ] && echo "wine-run: $1 exited with status $rc" >&5
    if [ -n "$left" ]; then
      echo "wine-run: $1 left processes running; ended them: $(echo $left)" >&5
      [ "$rc" -eq 0 ] && rc=1
    fi
    exit "$rc"
  fi
  child=
  {
    echo "wine-run: the wineserver of $WINEPREFIX (pid $server) ended while $1 ran (attempt $attempt)"
    echo "wine-run: its last output ($server_log):"
    tail -n 20 "$server_log" 2>/dev/null | sed 's/^/  /'
  } >&5
done
exit 125
