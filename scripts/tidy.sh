#!/usr/bin/env bash
# The static-analysis gate: runs clang-tidy-16 with the checks of .clang-tidy, a file per core
# at a time, over every source of src/ and fuzz/ that a host build compiles (its
# compile_commands.json; default build/host, which scripts/test.sh builds first). Shows what
# it finds and exits non-zero on any warning.
#   scripts/tidy.sh [BUILD_DIR]
# What it does not see:
# - the *_win.cpp files and apps/ (the entry point), built only by the windows preset: the host
#   build compiles the portable code and the *_posix.cpp stand-ins in their place;
# - tests/ and bench/: GoogleTest's and Google Benchmark's macros give every test body a high
#   cognitive complexity and names of their own (BM_Name), and their sources take longer to
#   analyse than all of src/; the sanitizer presets run them instead.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/host}
if [ ! -f "$build/compile_commands.json" ]; then
  echo "no $build/compile_commands.json: build the host preset first" >&2
  exit 2
fi
# The commands of those sources, one per source: a source built into several targets (the fuzz
# targets' replay main) is checked once.
db=$(mktemp -d)
trap 'rm -rf "$db"' EXIT
mapfile -t files < <(python3 - "$build/compile_commands.json" "$PWD" "$db" <<'END'
import json, os, sys
root, chosen = sys.argv[2], {}
for e in json.load(open(sys.argv[1])):
    path = os.path.join(e["directory"], e["file"])
    if os.path.relpath(path, root).split(os.sep)[0] in ("src", "fuzz"):
        chosen.setdefault(path, e)
json.dump(list(chosen.values()), open(os.path.join(sys.argv[3], "compile_commands.json"), "w"))
for path in sorted(chosen):
    print(os.path.relpath(path, root))
END
)
if [ ${#files[@]} -eq 0 ]; then
  echo "no sources of src/ or fuzz/ in $build/compile_commands.json" >&2
  exit 2
fi
# The host build is made by g++: its own headers (libbacktrace's backtrace.h) come after
# clang's, which stay first.
export TIDY_DB=$db TIDY_GCC_INCLUDE=$(g++ -print-file-name=include)
start=$(date +%s)
# Each file's findings are shown at once when it has any; the count of the warnings each file
# suppressed (system headers, checks not enabled) is left out.
printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "$(nproc)" bash -c '
  out=$(clang-tidy-16 -p "$TIDY_DB" -quiet --extra-arg="-idirafter$TIDY_GCC_INCLUDE" "$1" 2>&1)
  status=$?
  out=$(grep -v -E "^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$" <<<"$out")
  [ -n "$out" ] && printf "%s\n" "$out"
  exit $((status != 0))' tidy
status=$?
echo "clang-tidy: ${#files[@]} files in $(($(date +%s) - start)) s"
exit $((status != 0))
