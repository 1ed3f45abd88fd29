#!/usr/bin/env bash
# Checks that every tracked C++ file is clang-format clean, then builds every preset (host with
# ASan+UBSan, host-tsan, windows under Wine) and runs all of their tests through ctest; once the
# host preset is built, clang-tidy checks its sources, and once the windows preset is built, the
# sources that only it compiles (scripts/tidy.sh). Warnings are errors.
# Installs what it needs first.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh || exit 1
mkdir -p build
presets=(${QUARNEL_PRESETS:-host host-tsan windows})
failed=()
echo "=== format"
if ! git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror; then
  echo "not clang-format clean: run clang-format -i on the files above"
  failed+=(format)
fi
for preset in "${presets[@]}"; do
  echo "=== preset $preset"
  # What the Windows tests leave running is named and ended by the stop of their Wine prefix at
  # the end of the run, and shown here: a leftover is a fault of the test that left it.
  leftovers="build/$preset/wineprefix.leftovers.log"
  rm -f "$leftovers"
  if cmake --preset "$preset" -DQUARNEL_WERROR=ON >"build/$preset.configure.log" 2>&1 \
      || { cat "build/$preset.configure.log"; false; }; then
    rm -f "build/$preset.configure.log"
    passed=1
    if cmake --build --preset "$preset"; then
      if [ "$preset" = host ]; then
        echo "=== clang-tidy"
        scripts/tidy.sh "build/$preset" || failed+=(clang-tidy)
      elif [ "$preset" = windows ]; then
        echo "=== clang-tidy-windows"
        scripts/tidy.sh --windows "build/$preset" || failed+=(clang-tidy-windows)
      fi
      ctest --preset "$preset"
      passed=$?
    fi
    [ -s "$leftovers" ] && { echo "=== left running by the tests of $preset"; cat "$leftovers"; }
    [ $passed -eq 0 ] && continue
  fi
  failed+=("$preset")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED presets: ${failed[*]}"
  exit 1
fi
echo "all presets passed: ${presets[*]}"
