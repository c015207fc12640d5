#!/usr/bin/env bash
# Runs the whole test suite again and again to find tests that fail by chance: N runs
# (default 20) in parallel on all cores, then N2 runs (default N) pinned to two cores, as a
# small CI machine would be. Prints the failures per test. Not part of CI.
#
#   bash scripts/stress.sh [N] [BUILD_DIR] [N2]
set -uo pipefail
cd "$(dirname "$0")/.."
runs=${1:-20}
build=${2:-build}
runs_two=${3:-$runs}
if [ ! -f "$build/CTestTestfile.cmake" ]; then
  bash scripts/test.sh "$build" >/dev/null || { echo "the build or a first run failed" >&2; exit 1; }
fi

declare -A failed=()
total_failed_runs=0
stress() {
  local label=$1 count=$2; shift 2
  local bad=0 jobs
  jobs=$("$@" nproc)  # the cores that the runs may use
  for ((i = 1; i <= count; i++)); do
    local run_failed=0
    # As scripts/test.sh runs them: the UART tests after the others.
    for labels in "-LE uart" "-L uart"; do
      # shellcheck disable=SC2086
      if ! "$@" ctest --test-dir "$build" -j "$jobs" --timeout 240 $labels >/dev/null 2>&1; then
        run_failed=1
        while IFS=: read -r _ name; do
          failed["$label: $name"]=$((${failed["$label: $name"]:-0} + 1))
        done <"$build/Testing/Temporary/LastTestsFailed.log"
      fi
    done
    bad=$((bad + run_failed))
  done
  echo "$label: $count runs, $bad with a failure"
  total_failed_runs=$((total_failed_runs + bad))
}

stress "all $(nproc) cores" "$runs" env
stress "2 cores" "$runs_two" taskset -c 0,1

if ((${#failed[@]})); then
  echo "failures per test:"
  for key in "${!failed[@]}"; do printf '  %3d  %s\n' "${failed[$key]}" "$key"; done | sort -rn
fi
((total_failed_runs == 0))
