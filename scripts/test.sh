#!/usr/bin/env bash
# Builds vantrel in BUILD_DIR (default: build) and runs the whole test suite, the UART tests
# last (skipped, with the reason, where their emulated machine cannot run).
# Further arguments go to CMake, e.g. -DVANTREL_SANITIZE=ON.
# VANTREL_LEAVE_OUT=LABEL leaves the cases with that ctest label out of the run (CI runs the
# cases labelled waits in its plain build only); the count's line says how many.
# Each ctest run writes a JUnit report in BUILD_DIR; the last line counts what ran. The
# reasons of the skips and the count come whether tests failed or not; the script then exits
# non-zero when a test failed or none ran.
set -euo pipefail
cd "$(dirname "$0")/.."
uart=""
build=${1:-build}
shift || true
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_WERROR=ON -DBUILD_TESTING=ON \
  -DVANTREL_BENCH=ON "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/junit-*.xml
# The UART tests boot emulated machines, which would load the machine under the others'
# timing; they run after them. A build without them (the sanitizer builds) skips that run.
status=0
leave_out=${VANTREL_LEAVE_OUT:-}
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -LE "^(uart${leave_out:+|$leave_out})\$" \
  --output-junit "$PWD/$build/junit-main.xml" || status=$?
if grep -q '^ *Test *#' <<<"$(ctest --test-dir "$build" -N -L uart)"; then
  ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -L uart \
    --output-junit "$PWD/$build/junit-uart.xml" || status=$?
  log="$build/Testing/Temporary/LastTest.log"
  if grep -q "the test machine cannot run here" "$log" 2>/dev/null; then
    uart="UART tests were SKIPPED: $(grep -o 'the test machine cannot run here: .*' "$log" | sort -u | paste -sd ';' -)"
  fi
else
  uart="the UART tests are not built here (they link statically, which the sanitizers cannot;"
  uart+=" the portable build does not ask the serial drivers they try)"
fi
# Why tests were skipped, then the count, which says plainly what did not run.
bash scripts/skip-reasons.sh "$build" "$build"/junit-*.xml || status=$?
bash scripts/junit-count.sh "$build" "$build"/junit-*.xml || status=$?
if [ -n "${uart:-}" ]; then echo "$build: $uart"; fi
if [ -n "$leave_out" ]; then
  left=$(ctest --test-dir "$build" -N -L "^($leave_out)\$" | sed -n 's/^Total Tests: //p')
  echo "$build: ${left:-0} tests labelled $leave_out left out of this run, as asked"
fi
if ((status != 0)); then echo "$build: FAILED (ctest's output above names the failed tests)"; fi
exit "$status"
