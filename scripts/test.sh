#!/usr/bin/env bash
# Builds vantrel in BUILD_DIR (default: build) and runs the whole test suite.
# Further arguments go to CMake, e.g. -DVANTREL_SANITIZE=ON.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_WERROR=ON -DBUILD_TESTING=ON \
  -DVANTREL_BENCH=ON "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
