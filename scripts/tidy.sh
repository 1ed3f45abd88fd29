#!/usr/bin/env bash
# The static-analysis gate: runs clang-tidy-16 with the checks of .clang-tidy, a file per core
# at a time, over the sources of a build's compile_commands.json. Shows what it finds and exits
# non-zero on any warning. Two passes, each run by scripts/test.sh once its preset is built:
#   scripts/tidy.sh [BUILD_DIR]            the host pass (default build/host): every source of
#                                          src/ and fuzz/ that the host build compiles
#   scripts/tidy.sh --windows [BUILD_DIR]  the Windows pass (default build/windows): the sources
#                                          that only the windows preset compiles, the *_win.cpp
#                                          files of src/ and apps/ (the entry point)
# The host build compiles the portable code and the *_posix.cpp stand-ins in place of the
# *_win.cpp files, so the Windows pass checks those alone, and the gate's time stays small. It
# parses them as MinGW-w64 does, for its target (x86_64-w64-mingw32) with its libstdc++ and
# Windows headers (the search list of x86_64-w64-mingw32-g++-posix), and leaves out
# misc-misplaced-const, which flags every const HANDLE (HANDLE is a pointer typedef, so the
# const is the pointer's, which is what such a parameter means).
# What neither pass sees: tests/ and bench/: GoogleTest's and Google Benchmark's macros give
# every test body a high cognitive complexity and names of their own (BM_Name), and their
# sources take longer to analyse than all of src/; the sanitizer presets run them instead.
set -uo pipefail
cd "$(dirname "$0")/.."
pass=host
if [ "${1:-}" = --windows ]; then
  pass=windows
  shift
fi
build=${1:-build/$pass}
if [ ! -f "$build/compile_commands.json" ]; then
  echo "no $build/compile_commands.json: build the $pass preset first" >&2
  exit 2
fi
# The commands of those sources, one per source: a source built into several targets (the fuzz
# targets' replay main) is checked once.
db=$(mktemp -d)
trap 'rm -rf "$db"' EXIT
mapfile -t files < <(python3 - "$build/compile_commands.json" "$PWD" "$db" "$pass" <<'END'
import json, os, sys
root, pass_, chosen = sys.argv[2], sys.argv[4], {}
def wanted(rel):
    top = rel.split(os.sep)[0]
    if pass_ == "host":
        return top in ("src", "fuzz")
    return top == "apps" or (top == "src" and rel.endswith("_win.cpp"))
for e in json.load(open(sys.argv[1])):
    path = os.path.join(e["directory"], e["file"])
    if wanted(os.path.relpath(path, root)):
        chosen.setdefault(path, e)
json.dump(list(chosen.values()), open(os.path.join(sys.argv[3], "compile_commands.json"), "w"))
for path in sorted(chosen):
    print(os.path.relpath(path, root))
END
)
if [ ${#files[@]} -eq 0 ]; then
  echo "no sources for the $pass pass in $build/compile_commands.json" >&2
  exit 2
fi
if [ $pass = host ]; then
  # The host build is made by g++: its own headers (libbacktrace's backtrace.h) come after
  # clang's, which stay first.
  args=("--extra-arg=-idirafter$(g++ -print-file-name=include)")
else
  # clang takes MinGW's search list in place of its own, in the order clang gives its own: the
  # C++ library's directories (those before GCC's own include directory), then clang's builtin
  # headers, then the rest (GCC's, whose intrinsics clang cannot parse, and Windows').
  gxx=x86_64-w64-mingw32-g++-posix
  gcc_include=$(realpath "$($gxx -print-file-name=include)")
  args=(--extra-arg=--target=x86_64-w64-mingw32 --extra-arg=-nostdinc++
    --extra-arg=-nostdlibinc --checks=-misc-misplaced-const)
  order=-isystem
  while read -r dir; do
    dir=$(realpath "$dir")
    [ "$dir" = "$gcc_include" ] && order=-idirafter
    args+=("--extra-arg=$order$dir")
  done < <($gxx -E -x c++ - -v </dev/null 2>&1 \
    | sed -n '/^#include <...> search starts here:$/,/^End of search list\.$/{/^ /p}')
  if [ $order != -idirafter ]; then
    echo "no $gcc_include in the search list of $gxx" >&2
    exit 2
  fi
fi
export TIDY_DB=$db
start=$(date +%s)
# Each file's findings are shown at once when it has any; the count of the warnings each file
# suppressed (system headers, checks not enabled) is left out.
printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "$(nproc)" bash -c '
  out=$(clang-tidy-16 -p "$TIDY_DB" -quiet "$@" 2>&1)
  status=$?
  out=$(grep -v -E "^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$" <<<"$out")
  [ -n "$out" ] && printf "%s\n" "$out"
  exit $((status != 0))' tidy "${args[@]}"
status=$?
echo "clang-tidy ($pass): ${#files[@]} files in $(($(date +%s) - start)) s"
exit $((status != 0))
