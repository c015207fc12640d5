#!/usr/bin/env bash
# Builds the Windows build in BUILD_DIR (default: build-windows) with mingw-w64 and runs its
# tests under Wine: the in-process tests of the neutral units, then the tests of a COM port
# on a pseudo-terminal (tests/wine/), whose Linux side is built in BUILD_DIR/host.
# Further arguments go to the Windows build's CMake.
# The Wine prefix is the build's own (BUILD_DIR/wine-prefix, made on the first run); one
# wineserver serves the whole run, its output in BUILD_DIR/wineserver.log, and ends with it.
# Each ctest run writes a JUnit report in BUILD_DIR; the last line counts what ran, and the
# script exits non-zero when a test failed or none ran.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-windows}
shift || true
for tool in x86_64-w64-mingw32-g++-posix wine wineserver; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "test-windows: $tool is missing (Debian: apt-get install g++-mingw-w64-x86-64-posix wine wine64)" >&2
    exit 2
  fi
done
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVANTREL_WERROR=ON -DBUILD_TESTING=ON "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
cmake -S . -B "$build/host" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_WERROR=ON -DBUILD_TESTING=ON \
  -DVANTREL_BENCH=OFF -DVANTREL_WINDOWS_BUILD="$PWD/$build" >/dev/null
cmake --build "$build/host" --target vantrel_wine_tests -j "$(nproc)"

# A wineserver that stays for the run: without it each program under Wine starts one of its
# own, which costs a test seconds.
export WINEPREFIX=$PWD/$build/wine-prefix WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
wineserver -p >"$build/wineserver.log" 2>&1
trap 'wineserver -k >>"$build/wineserver.log" 2>&1 || true' EXIT
wine cmd /c exit >>"$build/wineserver.log" 2>&1

rm -f "$build"/junit-*.xml
status=0
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --output-junit "$PWD/$build/junit-unit.xml" ||
  status=$?
ctest --test-dir "$build/host" --output-on-failure -j "$(nproc)" -L wine \
  --output-junit "$PWD/$build/junit-wine.xml" || status=$?
bash scripts/skip-reasons.sh "$build" "$build"/junit-*.xml || status=$?
bash scripts/junit-count.sh "$build" "$build"/junit-*.xml || status=$?
if ((status != 0)); then echo "$build: FAILED (ctest's output above names the failed tests)"; fi
exit "$status"
