#!/usr/bin/env bash
# Randomised fault runs of a fetch: COUNT seeds (default 1000) from FIRST (default 1), in
# parallel on all cores. Each seed draws a file, its cut into blocks, the destination's state
# and one fault, and checks what every run must keep. Prints the seeds that broke a promise;
# one reproduces alone with VANTREL_FAULT_SEEDS=SEED:1 BUILD_DIR/tests/vantrel_fault_runs.
#
#   bash scripts/fault-run.sh [COUNT] [FIRST] [BUILD_DIR]
set -uo pipefail
cd "$(dirname "$0")/.."
count=${1:-1000}
first=${2:-1}
build=${3:-build}
binary="$build/tests/vantrel_fault_runs"
[ -x "$binary" ] || { echo "no $binary: build with scripts/test.sh first" >&2; exit 1; }
jobs=$(nproc)
chunk=$(((count + jobs - 1) / jobs))
logs=$(mktemp -d)
for ((start = first; start < first + count; start += chunk)); do
  n=$((first + count - start < chunk ? first + count - start : chunk))
  VANTREL_FAULT_SEEDS="$start:$n" "$binary" --gtest_brief=1 >"$logs/$start.log" 2>&1 &
done
wait
failed=$(grep -ho 'FAILED  *\] FaultRun/FaultRun.KeepsEveryPromise/Seed[0-9]*' "$logs"/*.log |
  grep -o '[0-9]*$' | sort -n | tr '\n' ' ')
broken=$(echo "$failed" | wc -w)
echo "$count runs from seed $first: $broken broke a promise${failed:+ (seeds $failed)}"
[ "$broken" -eq 0 ] && rm -rf "$logs" || echo "logs in $logs"
[ "$broken" -eq 0 ]
