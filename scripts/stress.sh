#!/usr/bin/env bash
# Runs the whole test suite again and again to find tests that fail by chance: N runs
# (default 20) in parallel on all cores, then N2 runs (default N) pinned to two cores, as a
# small CI machine would be. Prints the failures per test. Not part of CI.
# With --load, every processor is kept busy by other work (one busy loop per processor, at
# the suite's own priority) for as long as the runs go on, as on a machine shared with
# other builds.
#
#   bash scripts/stress.sh [--load] [N] [BUILD_DIR] [N2]
set -uo pipefail
cd "$(dirname "$0")/.."
load=0
if [ "${1:-}" = "--load" ]; then
  load=1
  shift
fi
runs=${1:-20}
build=${2:-build}
runs_two=${3:-$runs}
if [ ! -f "$build/CTestTestfile.cmake" ]; then
  bash scripts/test.sh "$build" >/dev/null || { echo "the build or a first run failed" >&2; exit 1; }
fi

busy=()
stop_load() {
  if ((${#busy[@]})); then kill "${busy[@]}" 2>/dev/null; wait "${busy[@]}" 2>/dev/null; fi
  busy=()
}
trap stop_load EXIT
if ((load)); then
  for ((i = 0; i < $(nproc); i++)); do
    (while :; do :; done) &
    busy+=($!)
  done
  echo "${#busy[@]} busy loops keep every processor loaded"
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
