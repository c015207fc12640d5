#!/usr/bin/env bash
# Builds vantrel in BUILD_DIR (default: build) and runs the whole test suite, the UART tests
# last (skipped, with the reason, where their emulated machine cannot run).
# Further arguments go to CMake, e.g. -DVANTREL_SANITIZE=ON.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_WERROR=ON -DBUILD_TESTING=ON \
  -DVANTREL_BENCH=ON "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
# The UART tests boot emulated machines, which would load the machine under the others'
# timing; they run after them.
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -LE uart
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -L uart
log="$build/Testing/Temporary/LastTest.log"
if grep -q "the test machine cannot run here" "$log" 2>/dev/null; then
  echo "UART tests SKIPPED: $(grep -m1 -o 'the test machine cannot run here: .*' "$log")"
fi
