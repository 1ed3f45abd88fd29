#!/usr/bin/env bash
# Builds quarnel.exe (the windows preset's, stripped) and writes what operators download:
#   build/quarnel-<version>-windows-x64.zip        quarnel.exe, README.md, examples/kafka (and
#                                                  examples/kafka-kraft where it exists)
#   build/quarnel-<version>-windows-x64-debug.zip  quarnel.exe.debug, for addr2line (README)
# The version is the project's, as CMake configured it. Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
mkdir -p build
cmake --preset windows >build/windows.configure.log 2>&1 || { cat build/windows.configure.log; exit 1; }
rm -f build/windows.configure.log
cmake --build --preset windows --target quarnel
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/windows/CMakeCache.txt)
[ -n "$version" ] || { echo "package: no project version in build/windows/CMakeCache.txt" >&2; exit 1; }
name="quarnel-$version-windows-x64"
bin=build/windows/bin

stage=$(mktemp -d build/package.XXXXXX)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/main/examples" "$stage/debug"
cp "$bin/quarnel.exe" README.md "$stage/main/"
for example in kafka kafka-kraft; do
  if [ -d "examples/$example" ]; then cp -R "examples/$example" "$stage/main/examples/"; fi
done
cp "$bin/quarnel.exe.debug" "$stage/debug/"

# The files sit at the top of each archive: unpacked into the install directory, quarnel.exe
# lands where README's "Files" puts it.
for part in main debug; do
  zip_name="$name.zip"
  [ "$part" = debug ] && zip_name="$name-debug.zip"
  rm -f "build/$zip_name"
  (cd "$stage/$part" && zip -q -X -r "../../$zip_name" .)
  echo "package: build/$zip_name"
  zip -sf "build/$zip_name" | sed 's/^/  /'
done
